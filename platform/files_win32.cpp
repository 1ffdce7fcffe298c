// Win32 back-end of the file service (the system back-end on Windows):
// names are UTF-8, opened through CreateFileW; sizes and offsets are 64-bit,
// so files over 2 GB read whole. Also the process's own path and arguments.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>

#include "platform/system_backends.h"
#include "platform/win32_text.h"

namespace {

HANDLE Handle(PlatformFile file) { return reinterpret_cast<HANDLE>(file); }

PlatformFile Win32Open(const char* path) {
  bool ok = false;
  const std::wstring wide = Win32Wide(path, &ok);
  if (!ok || wide.empty()) return kFileInvalid;
  // Sharing reads and writes lets a file another program still writes open,
  // as on POSIX.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kFileInvalid;
  return reinterpret_cast<PlatformFile>(h);
}

// One ReadFile moves at most 4 GB - 1; larger requests go in pieces.
int64_t ReadLoop(HANDLE h, void* buffer, size_t bytes, const uint64_t* offset) {
  size_t done = 0;
  while (done < bytes) {
    const DWORD ask = static_cast<DWORD>(bytes - done > 0x40000000u ? 0x40000000u : bytes - done);
    DWORD got = 0;
    OVERLAPPED at{};
    if (offset != nullptr) {
      const uint64_t where = *offset + done;
      at.Offset = static_cast<DWORD>(where);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    if (!ReadFile(h, static_cast<char*>(buffer) + done, ask, &got, offset != nullptr ? &at : nullptr)) {
      // Reading at or past the end of a file is an end, not an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t Win32Read(PlatformFile file, void* buffer, size_t bytes) {
  return ReadLoop(Handle(file), buffer, bytes, nullptr);
}

// A read with an OVERLAPPED offset on a synchronous handle moves the file
// pointer, so the position is put back afterwards.
int64_t Win32ReadAt(PlatformFile file, uint64_t offset, void* buffer, size_t bytes) {
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(Handle(file), zero, &position, FILE_CURRENT)) return -1;
  const int64_t n = ReadLoop(Handle(file), buffer, bytes, &offset);
  SetFilePointerEx(Handle(file), position, nullptr, FILE_BEGIN);
  return n;
}

int64_t Win32Seek(PlatformFile file, int64_t offset, SeekFrom from) {
  const DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(Handle(file), distance, &result, method)) return -1;
  return result.QuadPart;
}

int64_t Win32Size(PlatformFile file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(Handle(file), &size) ? size.QuadPart : -1;
}

void Win32Close(PlatformFile file) {
  if (file != kFileInvalid) CloseHandle(Handle(file));
}

}  // namespace

constexpr FileOps kSystemFileOps = {
    .open = Win32Open,
    .read = Win32Read,
    .readAt = Win32ReadAt,
    .seek = Win32Seek,
    .size = Win32Size,
    .close = Win32Close,
};

size_t PlatformExecutablePath(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = '\0';
  // Long paths need more than MAX_PATH; grow until the name fits.
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return 0;
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    if (wide.size() >= 32768) return 0;
    wide.resize(wide.size() * 2);
  }
  const std::string utf8 = Win32Utf8(wide.c_str(), static_cast<int>(wide.size()));
  if (utf8.empty() || utf8.size() >= capacity) return 0;
  utf8.copy(out, utf8.size());
  out[utf8.size()] = '\0';
  return utf8.size();
}

std::vector<std::string> PlatformArguments(int argc, char** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  for (int i = 0; i < count; ++i) args.push_back(Win32Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::FILE* PlatformFileOpenRead(const char* path) {
  bool ok = false;
  const std::wstring wide = path != nullptr ? Win32Wide(path, &ok) : std::wstring();
  if (!ok || wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return _wfopen(wide.c_str(), L"rb");
}
