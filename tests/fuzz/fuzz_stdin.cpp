// The toolkit's commands with standard input a pipe, run in this process:
// `vxm info -` and `vxm decode - --md5` on a movie, `vxm encode -` on Y4M
// pictures. A thread writes the input into the pipe in pieces of the size
// the input chooses (so the commands meet short reads) and may stop early
// (so they meet an early end).
//
// A movie through the pipe must give what the same bytes give as a file,
// whole or cut short (both read the frames that are complete).
// Pictures through the pipe must make the movie the same pictures make from
// a file, and a refusal must leave nothing written.
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "movie/movie.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

// tools/vxm/main.cpp's main, compiled under this name for the harness.
int VxmToolMain(int argc, char** argv);
// Where sanitizer reports go while the command's stderr is captured; absent
// in builds without sanitizers.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

constexpr uint32_t kMaxSide = 256;  // larger pictures only make the runs slower

struct ToolRun {
  int code = 0;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(int fd, const uint8_t* data, size_t size, size_t piece) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, std::min(piece, size - done));
    if (n <= 0) return;  // the command stopped reading (EPIPE)
    done += size_t(n);
  }
}

// Runs vxm with args; standard input is a pipe fed with input in pieces,
// standard output and error go to scratch files.
ToolRun RunVxm(std::vector<std::string> args, const uint8_t* input, size_t size, size_t piece) {
  static const int reportFd = [] {
    ::signal(SIGPIPE, SIG_IGN);
    // libFuzzer's timer signal would break the commands' reads off with
    // EINTR, which no signal does to a command on its own.
    struct sigaction alarm {};
    if (::sigaction(SIGALRM, nullptr, &alarm) == 0 && alarm.sa_handler != SIG_DFL && alarm.sa_handler != SIG_IGN) {
      alarm.sa_flags |= SA_RESTART;
      ::sigaction(SIGALRM, &alarm, nullptr);
    }
    const int fd = ::dup(2);
    if (__sanitizer_set_report_fd != nullptr) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(fd)));
    return fd;
  }();
  (void)reportFd;
  static const std::string outPath = FuzzScratchPath("vxm.out"), errPath = FuzzScratchPath("vxm.err");
  int p[2];
  if (::pipe(p) != 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedIn = ::dup(0), savedOut = ::dup(1), savedErr = ::dup(2);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  ::dup2(p[0], 0);
  ::close(p[0]);
  __fpurge(stdin);
  std::clearerr(stdin);
  // Nothing to write (a command that names its input, or an empty pipe):
  // the pipe ends at once, without a writer.
  const int writeEnd = p[1];
  std::thread writer;
  if (size == 0)
    ::close(writeEnd);
  else
    writer = std::thread([=] {
      WriteAll(writeEnd, input, size, piece);
      ::close(writeEnd);
    });

  std::vector<char*> argv;
  args.insert(args.begin(), "vxm");
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRun run;
  // A process runs one command; here the last one may have left values
  // pending for an open that never took them.
  FuzzResetEnginePending();
  run.code = VxmToolMain(int(args.size()), argv.data());

  std::fflush(stdout);
  std::fflush(stderr);
  // The read end goes: a writer still blocked on a full pipe gets EPIPE.
  ::dup2(savedIn, 0);
  if (writer.joinable()) writer.join();
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedIn);
  ::close(savedOut);
  ::close(savedErr);
  __fpurge(stdin);
  std::clearerr(stdin);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

// The lines after the first: info names its input there.
std::string AfterFirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

}  // namespace

int FuzzStdinMovie(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t choice = in.Take32();
  const size_t piece = 1 + (choice & 0xfff);
  size_t cut = in.left;
  if (choice & 0x1000) cut = std::min<size_t>(cut, choice >> 16);
  const uint8_t* movie = in.at;
  if (cut >= kMovieHeaderBytes) {
    const MovieHeader h = MovieHeaderDecode(movie);
    if (h.width > kMaxSide || h.height > kMaxSide) return 0;
  }
  static const std::string path = FuzzScratchPath("stdin.vxm");
  if (!FuzzWriteFile(path, movie, cut)) return 0;
  const bool info = (choice & 0x2000) != 0;
  const std::vector<std::string> piped = info ? std::vector<std::string>{"info", "-"}
                                              : std::vector<std::string>{"decode", "-", "--md5"};
  const std::vector<std::string> named = info ? std::vector<std::string>{"info", path}
                                              : std::vector<std::string>{"decode", path, "--md5"};
  const ToolRun a = RunVxm(piped, movie, cut, piece);
  FuzzCheck(a.code == 0 || !a.err.empty(), "stdin: a command that fails says why");
  const ToolRun b = RunVxm(named, nullptr, 0, 1);
  if (a.code != b.code) std::fprintf(stderr, "piped %d: %s\nnamed %d: %s\n", a.code, a.err.c_str(), b.code, b.err.c_str());
  FuzzCheck(a.code == b.code, "stdin: the same exit code as from a file");
  FuzzCheck(info ? AfterFirstLine(a.out) == AfterFirstLine(b.out) : a.out == b.out,
            "stdin: the same report as from a file");
  return 0;
}

int FuzzStdinY4m(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t choice = in.Take32();
  const size_t piece = 1 + (choice & 0xfff);
  size_t cut = in.left;
  if (choice & 0x1000) cut = std::min<size_t>(cut, choice >> 16);
  const uint8_t* pictures = in.at;
  // The encoder is the cost: small pictures only (the header is one line).
  const std::string head(reinterpret_cast<const char*>(pictures), std::min<size_t>(cut, 256));
  for (const char tag : {'W', 'H'}) {
    const size_t at = head.find(std::string(" ") + tag);
    if (at != std::string::npos && std::atol(head.c_str() + at + 2) > long(kMaxSide)) return 0;
  }
  static const std::string source = FuzzScratchPath("stdin.y4m"), fromPipe = FuzzScratchPath("pipe.vxm"),
                           fromFile = FuzzScratchPath("file.vxm");
  if (!FuzzWriteFile(source, pictures, cut)) return 0;
  std::remove(fromPipe.c_str());
  std::remove(fromFile.c_str());
  const std::vector<std::string> options = {"--quality", "40", "--key-interval", std::to_string(1 + (choice >> 28))};
  // The file is coded on one thread, the pipe on one or two: a thread
  // costs more than a tiny picture's chroma under the sanitizers, and the
  // two must give the same movie anyway.
  std::vector<std::string> piped = {"encode", "-", "-o", fromPipe, "--threads", choice & 0x2000 ? "2" : "1"},
                           named = {"encode", source, "-o", fromFile, "--threads", "1"};
  piped.insert(piped.end(), options.begin(), options.end());
  named.insert(named.end(), options.begin(), options.end());
  const ToolRun a = RunVxm(piped, pictures, cut, piece);
  const std::string movie = ReadFile(fromPipe);
  if (a.code != 0) {
    FuzzCheck(!a.err.empty(), "stdin: a refused encode says why");
    FuzzCheck(movie.empty(), "stdin: a refused encode writes nothing");
  } else {
    FuzzCheck(MovieMemoryCheck(movie.data(), movie.size()) == nullptr, "stdin: an encode writes a whole movie");
  }
  const ToolRun b = RunVxm(named, nullptr, 0, 1);
  FuzzCheck(a.code == b.code, "stdin: the same exit code as from a file");
  FuzzCheck(movie == ReadFile(fromFile), "stdin: the same movie as from a file");
  return 0;
}
