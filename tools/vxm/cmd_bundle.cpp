// vxm bundle: a copy of the player with a movie appended and its start-up
// line rewritten to play that movie, so the copy plays it with no arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

const char kUsage[] =
    "usage: vxm bundle MOVIE.vxm -o OUT [--player PATH] [--switches TEXT]\n"
    "  Copies the player (default: vexoplay beside vxm), appends the movie and\n"
    "  sets the copy's start-up line to \":OFFSET SWITCHES\" (default switches\n"
    "  \"/r /c\": a black full-screen background and a hidden pointer).\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "vxm bundle: %s\n", message.c_str());
  return 1;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string DefaultPlayer() {
  char self[4096];
  if (PlatformExecutablePath(self, sizeof self) == 0) return "vexoplay";
  std::string path(self);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "vexoplay";
}

// The movie must open as the player would open it: the engine's own checks
// give the texts the player would show.
const char* CheckMovie(std::vector<uint8_t>& movie) {
  Movie* m = MovieOpen(movie.data(), OpenFromMemory | OpenNoReadThread);
  if (!m) return MovieGetLastError();
  MovieClose(m);
  return nullptr;
}

int RunBundle(const std::vector<std::string>& args) {
  std::string moviePath, output, player, switches = "/r /c";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((a == "-o" || a == "--player" || a == "--switches") && i + 1 >= args.size()) {
      return Fail(a + " needs a value\n" + kUsage);
    }
    if (a == "-o") {
      output = args[++i];
    } else if (a == "--player") {
      player = args[++i];
    } else if (a == "--switches") {
      switches = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Fail("unknown option " + a + "\n" + kUsage);
    } else if (moviePath.empty()) {
      moviePath = a;
    } else {
      return Fail("only one movie can be bundled\n" + std::string(kUsage));
    }
  }
  if (moviePath.empty() || output.empty()) return Fail(std::string("a movie and -o OUT are needed\n") + kUsage);
  if (player.empty()) player = DefaultPlayer();

  std::vector<uint8_t> image, movie;
  if (!ReadWhole(player, &image)) return Fail("cannot read the player " + player);
  if (!ReadWhole(moviePath, &movie)) return Fail(moviePath + ": Error opening file.");
  if (const char* problem = CheckMovie(movie)) return Fail(moviePath + ": " + problem);

  const size_t offset = image.size();
  std::string line(1, ':');
  line.append(std::to_string(offset));
  if (!switches.empty()) line.append(" ").append(switches);
  StartupLineStatus status = StartupLineRewrite(image.data(), image.size(), line.c_str());
  if (status != StartupLineStatus::Ok) return Fail(std::string(StartupLineStatusText(status)) + " (" + player + ")");
  image.insert(image.end(), movie.begin(), movie.end());

  // A temporary file beside the output, renamed over it when complete.
  std::string temporary = output;
  temporary.append(".tmp").append(std::to_string(getpid()));
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return Fail("cannot write " + temporary);
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || chmod(temporary.c_str(), 0755) != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::remove(temporary.c_str());
    return Fail("cannot write " + output);
  }
  std::printf("%s: player %zu bytes + movie %zu bytes, start-up line \"%s\"\n", output.c_str(), offset, movie.size(),
              line.c_str());
  return 0;
}

const VxmCommand kBundle("bundle", "bundle MOVIE.vxm -o OUT [--player PATH] [--switches TEXT]  a player that plays the movie",
                         RunBundle);

}  // namespace
