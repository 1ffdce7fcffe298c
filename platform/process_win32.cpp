// Win32 back-ends of the stop requests, the path questions and the output
// file that is written whole or not at all. Files are C runtime descriptors
// opened by their UTF-16 names, so OutputFile keeps one shape on every
// system.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace {

// Last stop request as a signal number, 0 when none, as on POSIX.
std::atomic<int> gStopSignal{0};

// Console control events arrive on a thread of their own; they only note
// the request, as the POSIX signal handler does.
BOOL WINAPI NoteConsoleStop(DWORD event) {
  // Ctrl+C and Ctrl+Break count as SIGINT, closing the console and shutdown as SIGTERM, so callers
  // see the same numbers on every system; TRUE marks the event handled, FALSE passes other events
  // on.
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gStopSignal.store(SIGINT, std::memory_order_relaxed);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gStopSignal.store(SIGTERM, std::memory_order_relaxed);
      return TRUE;
    default:
      return FALSE;
  }
}

// Maps the common Win32 open errors to the matching errno text; any other error gets a fixed
// phrase.
const char* ProblemFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::strerror(EACCES);
    default:
      return "cannot be opened";
  }
}

bool WriteWhole(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    // _write takes an unsigned count and returns int, so data goes in pieces of at most 2^30
    // bytes.
    const unsigned piece = count > (1u << 30) ? (1u << 30) : unsigned(count);
    const int n = _write(fd, p, piece);
    // No retry here: any error or zero-byte write ends the write.
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
    if (count > 0 && PlatformStopRequested() != 0) {
      errno = EINTR;
      return false;
    }
  }
  return true;
}

// Converts the name with Win32Wide; a failed or empty conversion reports ENOENT. The permission
// flags matter only when _O_CREAT creates the file.
int OpenWide(const char* path, int flags) {
  bool ok = false;
  const std::wstring wide = Win32Wide(path, &ok);
  if (!ok || wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  return _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
}

bool RemoveWide(const char* path) {
  bool ok = false;
  const std::wstring wide = Win32Wide(path, &ok);
  // False when the name cannot be converted or DeleteFileW fails.
  return ok && DeleteFileW(wide.c_str()) != FALSE;
}

}  // namespace

void PlatformCatchStopSignals() {
  gStopSignal.store(0, std::memory_order_relaxed);
  // Adds the handler to the process's list of console handlers.
  SetConsoleCtrlHandler(&NoteConsoleStop, TRUE);
}

int PlatformStopRequested() { return gStopSignal.load(std::memory_order_relaxed); }

// Flushes stdio and ends with the Ctrl+C status whichever signal was noted.
void PlatformEndByStopSignal() {
  const int signal = PlatformStopRequested();
  if (signal == 0) return;
  std::fflush(nullptr);
  // A console program stopped by Ctrl+C ends with this status on Windows.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

const char* PlatformPathProblem(const char* path) {
  bool ok = false;
  const std::wstring wide = path != nullptr ? Win32Wide(path, &ok) : std::wstring();
  if (!ok || wide.empty()) return std::strerror(ENOENT);
  // Checking attributes first lets a directory report EISDIR instead of an open failure.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ProblemFromWin32(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::strerror(EISDIR);
  // Opening for read proves the file readable; the sharing flags let it open while other programs
  // hold it.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ProblemFromWin32(GetLastError());
  CloseHandle(file);
  return nullptr;
}

bool PlatformSameFile(const char* a, const char* b) {
  // The volume's serial number and the file index are Windows' device and inode.
  auto identify = [](const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    bool ok = false;
    const std::wstring wide = path != nullptr ? Win32Wide(path, &ok) : std::wstring();
    if (!ok || wide.empty()) return false;
    // Access 0 reads only metadata, and FILE_FLAG_BACKUP_SEMANTICS lets directories be opened too.
    HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(file, info) != FALSE;
    CloseHandle(file);
    return got;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identify(a, &ia) || !identify(b, &ib)) return false;
  // Volume serial and both halves of the file index must all match.
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// ------------------------------------------------------------ OutputFile

bool OutputFile::Open(const char* path) {
  // Closes any file still open, deleting its temporary.
  Abandon();
  ok_ = false;
  written_ = 0;
  // Reserves room for the temporary suffix, a dot and eight hex digits, plus the terminator.
  if (path == nullptr || std::strlen(path) + 16 > sizeof path_) {
    problem_ = std::strerror(ENAMETOOLONG);
    return false;
  }
  std::snprintf(path_, sizeof path_, "%s", path);
  temporary_[0] = '\0';
  if (std::strcmp(path, "-") == 0) {
    fd_ = _fileno(stdout);
    // Binary mode keeps the C runtime from turning "\n" into "\r\n".
    _setmode(fd_, _O_BINARY);
    ownsFd_ = false;
    direct_ = true;
  } else {
    bool nameOk = false;
    const std::wstring wide = Win32Wide(path, &nameOk);
    const DWORD attributes = nameOk ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      problem_ = std::strerror(EISDIR);
      return false;
    }
    ownsFd_ = true;
    // Devices (NUL, CON, COM1...) have no attributes of a file on disk.
    direct_ = nameOk && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES &&
              (_wcsicmp(wide.c_str(), L"NUL") == 0 || _wcsicmp(wide.c_str(), L"CON") == 0);
    if (direct_) {
      fd_ = OpenWide(path, _O_WRONLY | _O_BINARY);
    } else {
      // Tries up to 16 random 32-bit suffixes; _O_EXCL makes each attempt create a new file,
      // EEXIST moves on to another suffix, and any other error stops.
      std::random_device device;
      fd_ = -1;
      for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        std::snprintf(temporary_, sizeof temporary_, "%s.%08x", path, unsigned(device()));
        fd_ = OpenWide(temporary_, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY);
        if (fd_ < 0 && errno != EEXIST) break;
      }
    }
    if (fd_ < 0) {
      problem_ = std::strerror(errno);
      temporary_[0] = '\0';
      return false;
    }
  }
  const int64_t at = _lseeki64(fd_, 0, SEEK_CUR);
  // Direct outputs are never seekable here, so Patch is refused for standard output and devices.
  seekable_ = at >= 0 && !direct_;
  start_ = seekable_ ? uint64_t(at) : 0;
  ok_ = true;
  problem_ = "";
  return true;
}

void OutputFile::Write(const void* bytes, size_t count) {
  if (!ok_ || count == 0) return;
  ok_ = WriteWhole(fd_, bytes, count);
  if (!ok_) problem_ = std::strerror(errno);
  written_ += count;
}

// No gathering write here: the pieces are gathered and written once.
void OutputFile::WriteGather(const Piece* pieces, size_t count) {
  if (!ok_) return;
  // Copies every piece into one buffer, so memory use equals the total size, then writes it
  // through Write.
  std::vector<char> gathered;
  for (size_t i = 0; i < count; ++i)
    gathered.insert(gathered.end(), static_cast<const char*>(pieces[i].bytes),
                    static_cast<const char*>(pieces[i].bytes) + pieces[i].count);
  Write(gathered.data(), gathered.size());
}

bool OutputFile::Patch(uint64_t offset, const void* bytes, size_t count) {
  if (!ok_ || !seekable_) return false;
  // Saves the current end, seeks to start_ + offset, writes, then seeks back so later writes
  // continue at the end; any failing step fails the output.
  const int64_t end = _lseeki64(fd_, 0, SEEK_CUR);
  ok_ = end >= 0 && _lseeki64(fd_, int64_t(start_ + offset), SEEK_SET) >= 0 && WriteWhole(fd_, bytes, count) &&
        _lseeki64(fd_, end, SEEK_SET) >= 0;
  if (!ok_) problem_ = std::strerror(errno);
  return ok_;
}

bool OutputFile::Commit(bool (*beforeRename)(const char* temporary)) {
  if (fd_ < 0) return false;
  if (direct_) {
    if (ownsFd_ && _close(fd_) != 0 && ok_) {
      problem_ = std::strerror(errno);
      ok_ = false;
    }
    fd_ = -1;
    return ok_;
  }
  // _commit flushes the file's data to disk before the rename.
  if (ok_ && durable_ && _commit(fd_) != 0) {
    problem_ = std::strerror(errno);
    ok_ = false;
  }
  if (_close(fd_) != 0 && ok_) {
    problem_ = std::strerror(errno);
    ok_ = false;
  }
  fd_ = -1;
  // beforeRename sees the closed, complete temporary; returning false discards it.
  if (ok_ && beforeRename != nullptr && !beforeRename(temporary_)) ok_ = false;
  if (ok_) {
    bool fromOk = false, toOk = false;
    const std::wstring from = Win32Wide(temporary_, &fromOk), to = Win32Wide(path_, &toOk);
    // MOVEFILE_REPLACE_EXISTING lets the temporary replace the target; with durable_,
    // MOVEFILE_WRITE_THROUGH waits until the move is flushed.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable_ ? MOVEFILE_WRITE_THROUGH : 0);
    if (!fromOk || !toOk || MoveFileExW(from.c_str(), to.c_str(), flags) == FALSE) {
      problem_ = ProblemFromWin32(GetLastError());
      ok_ = false;
    }
  }
  if (!ok_) {
    // On any failure the temporary is deleted and the target left as it was.
    RemoveWide(temporary_);
    temporary_[0] = '\0';
    return false;
  }
  temporary_[0] = '\0';
  return true;
}

// Drops an unfinished output: closes an owned descriptor and deletes the temporary.
void OutputFile::Abandon() {
  if (fd_ < 0) return;
  if (ownsFd_) _close(fd_);
  fd_ = -1;
  ok_ = false;
  if (!direct_ && temporary_[0] != '\0') RemoveWide(temporary_);
  temporary_[0] = '\0';
}
