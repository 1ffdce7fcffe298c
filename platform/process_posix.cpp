// POSIX back-ends of the stop requests, the path questions and the output
// file that is written whole or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

// Number of the last stop signal caught, or 0 when none; the signal handler writes it and loops
// poll it through PlatformStopRequested.
std::atomic<int> gStopSignal{0};

// The handler does nothing but one atomic store.
void NoteStop(int signal) { gStopSignal.store(signal, std::memory_order_relaxed); }

// The permission bits a new file gets from mode under the process's umask.
unsigned MaskedMode(unsigned mode) {
  // The umask can only be read by setting it, so it is set to 0 and put back at once; mode 0666
  // under umask 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~unsigned(mask) & 07777u;
}

// Writes all count bytes, going on after short writes; returns false with errno set on failure.
bool WriteWhole(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    // An interrupted write is retried only while no stop is pending; with a stop pending it falls
    // through and fails with EINTR.
    if (n < 0 && errno == EINTR && PlatformStopRequested() == 0) continue;
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
    // A stop request cuts short a write that waits on a full pipe (the
    // signal ends a blocked write early with part of it done).
    if (count > 0 && PlatformStopRequested() != 0) {
      errno = EINTR;
      return false;
    }
  }
  return true;
}

}  // namespace

// Clears any earlier request, then routes SIGINT and SIGTERM to NoteStop.
void PlatformCatchStopSignals() {
  gStopSignal.store(0, std::memory_order_relaxed);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from a pipe that never ends returns, so its loop
  // sees the request.
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int PlatformStopRequested() { return gStopSignal.load(std::memory_order_relaxed); }

// Flushes every stdio stream, restores the default action and raises the signal again, so the
// parent sees the process ended by that signal; if it still runs, it exits with 128 plus the
// signal number, 130 for SIGINT.
void PlatformEndByStopSignal() {
  const int signal = PlatformStopRequested();
  if (signal == 0) return;
  std::fflush(nullptr);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  std::_Exit(128 + signal);
}

// Gives nullptr when the path opens for reading and is not a directory, otherwise the error text.
const char* PlatformPathProblem(const char* path) {
  if (path == nullptr || path[0] == '\0') return std::strerror(ENOENT);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  // A failed fstat counts as not a directory.
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return directory ? std::strerror(EISDIR) : nullptr;
}

// Two paths name the same file when device and inode match; false if either cannot be stat'ed.
bool PlatformSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (a == nullptr || b == nullptr || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ------------------------------------------------------------ OutputFile

bool OutputFile::Open(const char* path) {
  // Closes any file still open, deleting its temporary, before the members are reused.
  Abandon();
  ok_ = false;
  written_ = 0;
  // A name cut to fit would be another file.
  if (path == nullptr || std::strlen(path) + 8 > sizeof path_) {
    problem_ = std::strerror(ENAMETOOLONG);
    return false;
  }
  std::snprintf(path_, sizeof path_, "%s", path);
  temporary_[0] = '\0';
  // "-" writes straight to standard output, which Commit does not close.
  if (std::strcmp(path, "-") == 0) {
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    direct_ = true;
  } else {
    struct stat st;
    const bool exists = ::stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      problem_ = std::strerror(EISDIR);
      return false;
    }
    ownsFd_ = true;
    // An existing file that is not regular, such as a pipe or device, is written in place rather
    // than through a temporary and a rename.
    direct_ = exists && !S_ISREG(st.st_mode);
    if (direct_) {
      fd_ = ::open(path, O_WRONLY | O_CLOEXEC);
    } else {
      // mkostemp turns XXXXXX into a unique name and creates the file; being path plus a suffix,
      // it sits in the target's directory, so rename can replace the target.
      std::snprintf(temporary_, sizeof temporary_, "%s.XXXXXX", path);
      fd_ = ::mkostemp(temporary_, O_CLOEXEC);
      // At Commit the temporary gets the existing file's permission bits, or for a new file mode_
      // under the umask.
      finalMode_ = exists ? unsigned(st.st_mode) & 07777u : MaskedMode(mode_);
    }
    if (fd_ < 0) {
      problem_ = std::strerror(errno);
      temporary_[0] = '\0';
      return false;
    }
  }
  // Patch offsets count from where writing began: if standard output already stands at byte 100,
  // start_ is 100. A pipe cannot seek, so Patch is refused for it.
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  seekable_ = at >= 0;
  start_ = seekable_ ? uint64_t(at) : 0;
  ok_ = true;
  problem_ = "";
  return true;
}

void OutputFile::Write(const void* bytes, size_t count) {
  // After a failure further writes are dropped and problem_ keeps the first error.
  if (!ok_ || count == 0) return;
  ok_ = WriteWhole(fd_, bytes, count);
  if (!ok_) problem_ = std::strerror(errno);
  written_ += count;
}

// Empty pieces are left out, and written_ counts every byte before anything is written.
void OutputFile::WriteGather(const Piece* pieces, size_t count) {
  if (!ok_) return;
  std::vector<iovec> vectors;
  vectors.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (pieces[i].count != 0) {
      vectors.push_back({const_cast<void*>(pieces[i].bytes), pieces[i].count});
      written_ += pieces[i].count;
    }
  iovec* v = vectors.data();
  size_t left = vectors.size();
  while (left > 0) {
    // At most IOV_MAX vectors go to one writev call.
    const ssize_t n = ::writev(fd_, v, int(left < IOV_MAX ? left : IOV_MAX));
    if (n < 0 && errno == EINTR && PlatformStopRequested() == 0) continue;
    if (n <= 0) {
      problem_ = std::strerror(errno);
      ok_ = false;
      return;
    }
    // Past the pieces written whole, then into the one written in part.
    size_t done = size_t(n);
    // With pieces of 10, 20 and 30 bytes and 25 written, the first is skipped and the second
    // resumes at its byte 15 with 5 left.
    while (left > 0 && done >= v->iov_len) {
      done -= v->iov_len;
      ++v;
      --left;
    }
    if (left > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + done;
      v->iov_len -= done;
      if (PlatformStopRequested() != 0) {  // as Write: a stop cuts a blocked write short
        problem_ = std::strerror(EINTR);
        ok_ = false;
        return;
      }
    }
  }
}

// Overwrites bytes at start_ + offset with pwrite, leaving the write position at the end for later
// writes; a failure fails the whole output.
bool OutputFile::Patch(uint64_t offset, const void* bytes, size_t count) {
  if (!ok_ || !seekable_) return false;
  const char* p = static_cast<const char*>(bytes);
  uint64_t at = start_ + offset;
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, count, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      problem_ = std::strerror(errno);
      return ok_ = false;
    }
    p += n;
    at += uint64_t(n);
    count -= size_t(n);
  }
  return true;
}

// For a temporary: set its mode, optionally fsync, close, run beforeRename, rename over the
// target; any failure deletes the temporary and leaves the target as it was.
bool OutputFile::Commit(bool (*beforeRename)(const char* temporary)) {
  if (fd_ < 0) return false;
  if (direct_) {
    if (ownsFd_ && ::close(fd_) != 0 && ok_) {
      problem_ = std::strerror(errno);
      ok_ = false;
    }
    fd_ = -1;
    return ok_;
  }
  if (ok_ && ::fchmod(fd_, mode_t(finalMode_)) != 0) ok_ = false;
  if (ok_ && durable_ && ::fsync(fd_) != 0) ok_ = false;
  // Keeps an earlier write error as problem_ rather than overwriting it.
  if (!ok_ && problem_[0] == '\0') problem_ = std::strerror(errno);
  if (::close(fd_) != 0 && ok_) {
    problem_ = std::strerror(errno);
    ok_ = false;
  }
  fd_ = -1;
  // beforeRename sees the closed, complete temporary; returning false discards it.
  if (ok_ && beforeRename != nullptr && !beforeRename(temporary_)) ok_ = false;
  // rename replaces the target in one step, so readers see either the old file or the whole new
  // one.
  if (ok_ && ::rename(temporary_, path_) != 0) {
    problem_ = std::strerror(errno);
    ok_ = false;
  }
  if (!ok_) {
    ::unlink(temporary_);
    temporary_[0] = '\0';
    return false;
  }
  temporary_[0] = '\0';
  if (durable_) {
    // Makes the rename itself durable.
    char folder[sizeof path_];
    std::snprintf(folder, sizeof folder, "%s", path_);
    // Directory of path_: "out.bin" gives ".", "/out.bin" gives "/", "a/b/out.bin" gives "a/b".
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) std::snprintf(folder, sizeof folder, ".");
    else if (slash == folder) folder[1] = '\0';
    else *slash = '\0';
    const int dirFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Errors syncing the directory are ignored, since the rename has already succeeded.
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }
  return true;
}

// Drops an unfinished output: closes an owned descriptor and deletes the temporary; the target is
// not touched.
void OutputFile::Abandon() {
  if (fd_ < 0) return;
  if (ownsFd_) ::close(fd_);
  fd_ = -1;
  ok_ = false;
  if (!direct_ && temporary_[0] != '\0') ::unlink(temporary_);
  temporary_[0] = '\0';
}
