// Command text: a stored start-up line and an argument vector taken from the
// input (pieces separated by zero bytes), through the argv adapter, the
// cancellations, the switches (with a quick-play string from the profile)
// and the movie names. When the start-up line is empty and every argument is
// a movie name, the names must come back exactly as they were given.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "player/player.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

constexpr size_t kMaxArgs = 64;

// A text buffer of exactly the size the player gives it.
std::unique_ptr<char[]> TextBuffer(size_t bytes) {
  std::unique_ptr<char[]> b(new char[bytes]);
  b[0] = '\0';
  return b;
}

void UseQuickPlayProfile() {
  static const std::string path = [] {
    const std::string p = FuzzScratchPath("command-profile.ini");
    const char text[] = "[Pellio Video Tools]\nVexoQuickPlay=/L2 /S /f29.97\n";
    FuzzWriteFile(p, reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    return p;
  }();
  ProfileSetPath(path.c_str());
}

}  // namespace

int FuzzCommand(const uint8_t* data, size_t size) {
  // Pieces: the start-up line, then the arguments.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size && pieces.size() <= kMaxArgs + 1; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(char(data[i]));
    }
  }
  std::string startupLine = pieces[0].substr(0, kStartupLineBytes - 1);  // as stored: 511 at most
  std::vector<const char*> argv = {"vexoplay"};
  for (size_t i = 1; i < pieces.size(); ++i) argv.push_back(pieces[i].c_str());
  const int argc = int(argv.size());
  UseQuickPlayProfile();

  auto line = TextBuffer(kCommandTextBytes);
  const bool fits = CommandLineFromArgs(line.get(), kCommandTextBytes, argc, argv.data());
  FuzzCheck(std::strlen(line.get()) < kCommandTextBytes, "command: argv line inside its buffer");
  FuzzCheck(fits || line[0] == '\0', "command: a line that does not fit is empty");

  auto text = TextBuffer(kCommandTextBytes);
  PlayerSettings settings;
  const CommandTextOutcome outcome = CommandTextBuild(text.get(), settings, startupLine.c_str(), line.get());
  FuzzCheck(std::strlen(text.get()) < kCommandTextBytes, "command: text inside its buffer");
  PendingOpenValuesFrom(settings);

  std::vector<std::string> names;
  if (outcome == CommandTextOutcome::Play) {
    auto name = TextBuffer(kMovieNameBytes);
    for (size_t rounds = 0; text[0] != '\0'; ++rounds) {
      const size_t before = std::strlen(text.get());
      TakeMovieName(name.get(), text.get());
      FuzzCheck(std::strlen(text.get()) < before, "command: every name shortens the text");
      if (std::strlen(text.get()) >= before || rounds > kCommandTextBytes) break;
      names.emplace_back(name.get());
      HasExtension(name.get());
    }
  }

  // Names only: every non-empty argument (past a first "--") is one name.
  bool namesOnly = startupLine.empty() && fits;
  std::vector<std::string> expected;
  bool afterDashes = false;
  for (int i = 1; i < argc && namesOnly; ++i) {
    const std::string arg = argv[i];
    if (arg.empty()) continue;
    if (!afterDashes && arg == "--") {
      afterDashes = true;
      continue;
    }
    if (!afterDashes && (arg == "--help" || arg == "-h" || arg == "/?" || CommandArgIsSwitchText(arg.c_str())))
      namesOnly = false;
    expected.push_back(arg);
  }
  if (namesOnly && !expected.empty()) {
    FuzzCheck(outcome == CommandTextOutcome::Play, "command: names alone are played");
    FuzzCheck(names == expected, "command: movie names survive the command text unchanged");
  }
  ProfileSetPath(nullptr);
  return 0;
}
