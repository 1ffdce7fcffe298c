// vxm bundle: a copy of the player with a movie appended and its start-up
// line rewritten to play that movie, so the copy plays it with no arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "platform/platform.h"
#include "player/player.h"
#include "tools/vxm/command.h"

#ifndef VEXO_INSTALL_BINDIR
#define VEXO_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

const char kUsage[] =
    "usage: vxm bundle MOVIE.vxm|- -o OUT [--player PATH] [--switches TEXT]\n"
    "  Copies the player (default: vexoplay beside vxm, else in " VEXO_INSTALL_BINDIR "), appends the\n"
    "  movie and sets the copy's start-up line to \":OFFSET SWITCHES\" (default switches \"/r /c\": a\n"
    "  black full-screen background and a hidden pointer). Switches the player would refuse are an error.\n";

int Fail(const std::string& message) { return VxmFail("bundle", message); }

// The player beside vxm (the build's bin/ or an installed one), else the
// one in the install prefix.
std::string DefaultPlayer() {
  char self[4096];
  if (PlatformExecutablePath(self, sizeof self) != 0) {
    std::string path(self);
    const size_t slash = path.rfind('/');
    const std::string beside = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "vexoplay";
    if (PlatformPathProblem(beside.c_str()) == nullptr) return beside;
  }
  return std::string(VEXO_INSTALL_BINDIR) + "/vexoplay";
}

// The movie must open as the player would open it: the engine's own checks
// give the texts the player would show.
const char* CheckMovie(std::vector<uint8_t>& movie) {
  if (const char* refusal = MovieMemoryCheck(movie.data(), movie.size())) return refusal;
  Movie* m = MovieOpen(movie.data(), OpenFromMemory | OpenNoReadThread);
  if (!m) return MovieGetLastError();
  MovieClose(m);
  return nullptr;
}

// The start-up line as the player will read it, with no command line: what
// it would refuse (an unknown or repeated switch, a value that does not fit)
// shows the help instead of playing.
bool SwitchesPlay(const std::string& line) {
  char text[kCommandTextBytes];
  PlayerSettings settings{};
  return CommandTextBuild(text, settings, line.c_str(), "") == CommandTextOutcome::Play;
}

int RunBundle(const std::vector<std::string>& args) {
  if (VxmAsksHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string moviePath, output, player, switches = "/r /c";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-o" || a == "--player" || a == "--switches") && i + 1 >= args.size()) {
      return VxmUsageError("bundle", a + " needs a value", kUsage);
    }
    if (a == "-o") {
      output = args[++i];
    } else if (a == "--player") {
      player = args[++i];
    } else if (a == "--switches") {
      switches = args[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return VxmUsageError("bundle", "unknown option " + a, kUsage);
    } else if (moviePath.empty()) {
      moviePath = a;
    } else {
      return VxmUsageError("bundle", "only one movie can be bundled: " + a, kUsage);
    }
  }
  if (moviePath.empty() || output.empty()) return VxmUsageError("bundle", "a movie and -o OUT are needed", kUsage);
  if (player.empty()) player = DefaultPlayer();

  for (const std::string* input : {&moviePath, &player}) {
    if (*input != "-" && PlatformSameFile(input->c_str(), output.c_str()))
      return Fail("the output " + output + " is the input " + *input);
  }
  std::vector<uint8_t> image, movie;
  std::string problem;
  if (!VxmReadInput(player, &image, &problem)) return Fail("cannot read the player " + problem);
  if (!VxmReadInput(moviePath, &movie, &problem)) return Fail(problem);
  if (const char* refusal = CheckMovie(movie)) return Fail(moviePath + ": " + refusal);

  const size_t offset = image.size();
  std::string line(1, ':');
  line.append(std::to_string(offset));
  if (!switches.empty()) line.append(" ").append(switches);
  StartupLineStatus status = StartupLineRewrite(image.data(), image.size(), line.c_str());
  if (status != StartupLineStatus::Ok) return Fail(std::string(StartupLineStatusText(status)) + " (" + player + ")");
  if (!SwitchesPlay(line))
    return Fail("the player would refuse the switches \"" + switches + "\" and show its help instead");
  image.insert(image.end(), movie.begin(), movie.end());

  OutputFile out;
  out.SetMode(0777);  // an executable, under the umask
  if (!out.Open(output.c_str())) return Fail("cannot write " + output + ": " + out.Problem());
  out.Write(image.data(), image.size());
  if (!out.Commit()) return Fail("cannot write " + output + ": " + out.Problem());
  std::fprintf(output == "-" ? stderr : stdout, "%s: player %zu bytes + movie %zu bytes, start-up line \"%s\"\n",
               output.c_str(), offset, movie.size(), line.c_str());
  return 0;
}

const VxmCommand kBundle("bundle", "bundle MOVIE.vxm -o OUT [--player PATH] [--switches TEXT]  a player that plays the movie",
                         RunBundle);

}  // namespace
