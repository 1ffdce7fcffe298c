// The vxm command table and what the commands share. Each command lives in
// its own cmd_*.cpp and adds itself with a static VxmCommand, so commands
// can be added without touching the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vxm/vxm.h"

struct VxmCommand {
  const char* name;
  const char* synopsis;  // one line for `vxm --help`
  int (*run)(const std::vector<std::string>& args);  // args after the name
  VxmCommand(const char* n, const char* s, int (*r)(const std::vector<std::string>&));
};

// All registered commands, in registration order.
std::vector<const VxmCommand*>& VxmCommands();

// "vxm COMMAND: message" on stderr; returns the exit code 1.
int VxmFail(const char* command, const std::string& message);
// A command line the command refuses: the problem in one line, then the
// first line of its usage and where the rest is. Returns 1.
int VxmUsageError(const char* command, const std::string& message, const char* usage);
// True when args ask for the help (--help or -h anywhere before "--").
bool VxmAsksHelp(const std::vector<std::string>& args);

// Reads a whole input: "-" is standard input, read to its end. False with
// the system's reason (or what is wrong) in problem.
bool VxmReadInput(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem);
// "PATH: reason" for an input that cannot be opened ("Error opening file."
// stays the player's text; this says which file and why).
std::string VxmOpenProblem(const std::string& path);

// Progress on a terminal, redrawn in place on stderr: a bar and the time
// left when the total is known (total 0: frames and speed only). Nothing
// when stderr is not a terminal; VxmProgressEnd ends the line.
bool VxmProgressWanted();
void VxmProgress(uint64_t done, uint64_t total, double seconds);
void VxmProgressEnd();

// Frames of a movie whose packets lie wholly within `available` bytes from
// the movie's start.
uint32_t VxmCompleteFrames(const vxm_movie* movie, uint64_t available);

// A movie a command reads through the library: a file from a byte offset on
// (also "FILE|N"), or standard input ("-") read whole, since a pipe cannot
// seek. A movie cut short opens; its missing frames fail to read.
class VxmInputMovie {
 public:
  VxmInputMovie() = default;
  VxmInputMovie(const VxmInputMovie&) = delete;
  VxmInputMovie& operator=(const VxmInputMovie&) = delete;
  ~VxmInputMovie();
  // Opens the movie; on failure writes what went wrong to stderr (the
  // engine's text as the player shows it, and for a file that cannot be
  // opened which one and why) and returns false.
  bool Open(const char* command, const std::string& name, uint64_t offset, const vxm_open_params& params);
  vxm_movie* movie = nullptr;
  uint64_t available = 0;  // bytes of the movie there are

 private:
  std::vector<uint8_t> memory_;
  PlatformFile file_ = kFileInvalid;
};

// The project's version, from the build.
const char* VxmVersion();
