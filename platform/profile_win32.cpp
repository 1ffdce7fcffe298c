// The per-user profile on Windows: the user's win.ini through
// GetProfileStringA/WriteProfileStringA, where the player's section has
// always lived; a file set by a test goes through the private-profile calls
// instead. The names are refused exactly as the file store refuses them.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/profile_names.h"

namespace {

std::mutex gProfileMutex;
std::string gProfilePathOverride;  // empty: win.ini
ProfileWriteHook gProfileWriteHook = nullptr;

std::string WinIniPath() {
  char folder[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(folder, n) + "\\win.ini";
}

}  // namespace

size_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* out,
                        size_t capacity) {
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  if (section == nullptr || key == nullptr) return ProfileCopyOut(fallback, out, capacity);
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gProfileMutex);
    path = gProfilePathOverride;
  }
  // The calls cut a value at the buffer's end without saying so; a buffer
  // one larger than the longest line they read tells a whole value apart.
  std::vector<char> value(65536);
  const DWORD n = path.empty()
                      ? GetProfileStringA(section, key, fallback, value.data(), static_cast<DWORD>(value.size()))
                      : GetPrivateProfileStringA(section, key, fallback, value.data(),
                                                 static_cast<DWORD>(value.size()), path.c_str());
  return ProfileCopyOut(std::string_view(value.data(), n), out, capacity);
}

bool ProfileWriteString(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return false;
  if (!ValidName(section, true) || !ValidName(key, false)) return false;
  if (value != nullptr && HoldsLineBreak(value)) return false;
  std::lock_guard<std::mutex> lock(gProfileMutex);
  const std::string& path = gProfilePathOverride;
  if (gProfileWriteHook != nullptr && !gProfileWriteHook(path.empty() ? WinIniPath().c_str() : path.c_str()))
    return false;
  const auto write = [&](const char* v) {
    return path.empty() ? WriteProfileStringA(section, key, v)
                        : WritePrivateProfileStringA(section, key, v, path.c_str());
  };
  // No value holds a line break, so this default says the key is absent.
  const auto present = [&] {
    char probe[2];
    const DWORD n = path.empty() ? GetProfileStringA(section, key, "\n", probe, sizeof probe)
                                 : GetPrivateProfileStringA(section, key, "\n", probe, sizeof probe, path.c_str());
    return !(n == 1 && probe[0] == '\n');
  };
  BOOL ok = write(value);
  // A removal takes every copy of the key in the section, as the file store
  // does: the calls remove the first one only, and the next would be read.
  for (int copies = 0; ok != FALSE && value == nullptr && copies < 4096 && present(); ++copies) ok = write(nullptr);
  return ok != FALSE;
}

void ProfileSetPath(const char* path) {
  std::lock_guard<std::mutex> lock(gProfileMutex);
  gProfilePathOverride = path != nullptr ? path : "";
}

size_t ProfilePath(char* out, size_t capacity) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gProfileMutex);
    path = gProfilePathOverride.empty() ? WinIniPath() : gProfilePathOverride;
  }
  return ProfileCopyPath(path, out, capacity);
}

void ProfileSetWriteHook(ProfileWriteHook hook) {
  std::lock_guard<std::mutex> lock(gProfileMutex);
  gProfileWriteHook = hook;
}
