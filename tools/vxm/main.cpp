// vxm: the VXM toolkit. Dispatches to the registered commands, and holds
// what the commands share (messages, inputs, progress).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/vxm/command.h"

#ifndef VEXO_VERSION
// The version string used when the build does not define VEXO_VERSION; VxmVersion returns
// whichever string is in effect.
#define VEXO_VERSION "0"
#endif

// A function-local static is built on its first call, so command objects defined at namespace
// scope in other files can register during static initialization, whatever order those files are
// initialized in.
std::vector<const VxmCommand*>& VxmCommands() {
  static std::vector<const VxmCommand*> commands;
  return commands;
}

// Each command adds itself to the registry by storing `this`, so a command object must live as
// long as the registry is read. Registration order follows static initialization, which is why
// PrintUsage sorts.
VxmCommand::VxmCommand(const char* n, const char* s, int (*r)(const std::vector<std::string>&))
    : name(n), synopsis(s), run(r) {
  VxmCommands().push_back(this);
}

const char* VxmVersion() { return VEXO_VERSION; }

// Returns 1 so a command can end with `return VxmFail(...)` and exit with a failure code.
int VxmFail(const char* command, const std::string& message) {
  std::fprintf(stderr, "vxm %s: %s\n", command, message.c_str());
  return 1;
}

// Shows only the first line of the usage text. For example, a usage of "vxm x IN OUT\n  -q ..."
// prints "vxm x IN OUT" followed by the --help hint. A usage with no newline is printed whole.
int VxmUsageError(const char* command, const std::string& message, const char* usage) {
  const char* end = std::strchr(usage, '\n');
  const std::string first(usage, end != nullptr ? size_t(end - usage) : std::strlen(usage));
  std::fprintf(stderr, "vxm %s: %s\n%s   (vxm %s --help: all options)\n", command, message.c_str(), first.c_str(),
               command);
  return 1;
}

// A "--" ends the scan, so `vxm x -- --help` treats "--help" as an operand and returns false.
bool VxmAsksHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// `bytes` is cleared first, so it holds nothing from earlier calls, even on failure. The path "-"
// reads standard input, which is never closed here.
bool VxmReadInput(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem) {
  bytes->clear();
  const bool standardInput = path == "-";
  FILE* in = standardInput ? stdin : nullptr;
  if (!standardInput) {
    if (const char* why = PlatformPathProblem(path.c_str())) {
      *problem = path + ": " + why;
      return false;
    }
    in = PlatformFileOpenRead(path.c_str());
    if (in == nullptr) {
      *problem = VxmOpenProblem(path);
      return false;
    }
  }
  // The stop request is checked after each 64 KiB chunk, so a long read can be interrupted. An
  // interrupted read is then reported as a failure rather than returned as a short success.
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    bytes->insert(bytes->end(), chunk, chunk + n);
    if (PlatformStopRequested() != 0) break;
  }
  // fread returns 0 both at end of file and on error, so ferror is what tells the two apart.
  const bool failed = std::ferror(in) != 0 || PlatformStopRequested() != 0;
  if (!standardInput) std::fclose(in);
  if (failed) {
    *problem = (standardInput ? std::string("standard input") : path) + ": cannot be read to its end";
    return false;
  }
  return true;
}

// Falls back to "cannot be read" when the platform gives no reason.
std::string VxmOpenProblem(const std::string& path) {
  const char* why = PlatformPathProblem(path.c_str());
  return path + ": " + (why != nullptr ? why : "cannot be read");
}

// Progress is drawn only when stderr is a terminal, so redirected output gets no carriage-return
// lines.
bool VxmProgressWanted() { return isatty(fileno(stderr)) != 0; }

// The leading \r redraws over the same line. For example, done 45, total 90 and seconds 3 give 15
// fps, 15 of 30 bar cells filled, and (90 - 45) / 15 = 3 s, printed as "0:03 left". The bar
// fraction is clamped to 1 when done exceeds total.
void VxmProgress(uint64_t done, uint64_t total, double seconds) {
  if (!VxmProgressWanted()) return;
  const double fps = seconds > 0 ? double(done) / seconds : 0;
  char line[160];
  if (total > 0) {
    const int width = 30;
    const int filled = int(width * std::min(1.0, double(done) / double(total)));
    const double left = fps > 0 ? (double(total) - double(done)) / fps : 0;
    std::snprintf(line, sizeof line, "\r[%.*s%*s] %llu/%llu frames  %.1f fps  %d:%02d left ", filled,
                  "##############################", width - filled, "", (unsigned long long)done,
                  (unsigned long long)total, fps, int(left) / 60, int(left) % 60);
  } else {
    // With no known total, only the count and the rate are shown.
    std::snprintf(line, sizeof line, "\r%llu frames  %.1f fps ", (unsigned long long)done, fps);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
}

void VxmProgressEnd() {
  if (VxmProgressWanted()) std::fputs("\n", stderr);
}

// Frame numbers start at 1. Counting stops at the first frame whose extent cannot be had or ends
// past `available`. For example, extents (0, 100) and (100, 50) with 120 bytes available give 1.
uint32_t VxmCompleteFrames(const vxm_movie* movie, uint64_t available) {
  uint32_t complete = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
  while (vxm_frame_extent(movie, complete + 1, &offset, &size) == VXM_OK && offset + size <= available) ++complete;
  return complete;
}

// The file is closed only if Open got as far as opening one.
VxmInputMovie::~VxmInputMovie() {
  vxm_movie_free(movie);
  if (file_ != kFileInvalid) FileClose(file_);
}

namespace {

// Returns 0 at or past the end, and fewer than `size` bytes near it.
int64_t MemoryReadAt(void* opaque, uint64_t offset, void* buffer, size_t size) {
  const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(opaque);
  if (offset >= bytes.size()) return 0;
  const size_t n = std::min<uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return int64_t(n);
}

int64_t MemorySize(void* opaque) { return int64_t(static_cast<const std::vector<uint8_t>*>(opaque)->size()); }

}  // namespace

// Standard input is read whole into memory_ and served through callbacks; a named file is handed
// over as a descriptor after seeking. Either way, `available` counts the bytes from `offset`
// onward, for VxmCompleteFrames. On failure the movie stays allocated and is freed by the
// destructor.
bool VxmInputMovie::Open(const char* command, const std::string& name, uint64_t offset,
                         const vxm_open_params& params) {
  std::string problem;
  movie = vxm_movie_new();
  if (movie == nullptr) {
    std::fprintf(stderr, "Out of memory.\n");
    return false;
  }
  int code = VXM_OK;
  if (name == "-") {
    if (!VxmReadInput(name, &memory_, &problem)) {
      VxmFail(command, problem);
      return false;
    }
    if (offset > memory_.size()) {
      VxmFail(command, "standard input is shorter than --offset");
      return false;
    }
    // The check above keeps offset within memory_; an offset equal to its size leaves it empty.
    memory_.erase(memory_.begin(), memory_.begin() + long(offset));
    available = memory_.size();
    // Read through callbacks, so that a movie cut short still opens.
    const vxm_io io{MemoryReadAt, MemorySize, nullptr, &memory_};
    code = vxm_open_io(movie, &io, &params);
  } else {
    file_ = FileOpen(name.c_str());
    if (file_ == kFileInvalid || FileSeek(file_, int64_t(offset), SeekFrom::Begin) != int64_t(offset)) {
      std::fprintf(stderr, "%s\n", "Error opening file.");
      VxmFail(command, VxmOpenProblem(name));
      return false;
    }
    const int64_t size = FileSize(file_);
    // A file shorter than the offset gives 0 instead of a wrapped value.
    available = size > int64_t(offset) ? uint64_t(size) - offset : 0;
    code = vxm_open_descriptor(movie, intptr_t(file_), &params);
  }
  if (code != VXM_OK) {
    std::fprintf(stderr, "%s\n", vxm_movie_error(movie));
    return false;
  }
  return true;
}

static void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: vxm COMMAND [ARGS...]\n\nCommands:\n");
  // By name: the order in which the commands register themselves depends on
  // the linker, and the help must read the same on every system.
  std::vector<const VxmCommand*> commands = VxmCommands();
  std::sort(commands.begin(), commands.end(),
            [](const VxmCommand* a, const VxmCommand* b) { return std::strcmp(a->name, b->name) < 0; });
  for (const VxmCommand* c : commands) std::fprintf(out, "  %s\n", c->synopsis);
  std::fprintf(out,
               "\nvxm COMMAND --help describes a command; vxm --version prints the version.\n"
               "A file name \"-\" is standard input or output; reports go to stderr then.\n");
}

// args[0] is the program, args[1] the command, and the rest is passed to the command.
int main(int argc, char** argv) {
  // Before any library (SDL's sound) would take the signals for itself.
  PlatformCatchStopSignals();
  // UTF-8 on every system (Windows hands its arguments over as UTF-16).
  const std::vector<std::string> args = PlatformArguments(argc, argv);
  if (args.size() < 2) {
    std::fprintf(stderr, "vxm: a command is needed\nusage: vxm COMMAND [ARGS...]   (vxm --help: the commands)\n");
    return 1;
  }
  if (args[1] == "--help" || args[1] == "-h" || args[1] == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (args[1] == "--version") {
    std::printf("vxm %s\n", VxmVersion());
    return 0;
  }
  for (const VxmCommand* c : VxmCommands()) {
    if (args[1] == c->name) {
      const int code = c->run(std::vector<std::string>(args.begin() + 2, args.end()));
      PlatformEndByStopSignal();
      return code;
    }
  }
  std::fprintf(stderr, "vxm: unknown command '%s'\nusage: vxm COMMAND [ARGS...]   (vxm --help: the commands)\n",
               args[1].c_str());
  return 1;
}
