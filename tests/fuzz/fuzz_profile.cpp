// Profile: any bytes as the per-user profile file, read for the two keys the
// player keeps, then one key rewritten and one removed. A write that
// succeeds changes only its key; a write that fails leaves the file exactly
// as it was (the user's other settings are never lost).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "player/player.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

constexpr const char* kDateKey = "LastVersionCheckDate";

std::string ReadBack(const std::string& path) {
  std::string s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) s.append(chunk, n);
  std::fclose(f);
  return s;
}

std::string Get(const char* key, size_t capacity = 256) {
  std::string out(capacity, '\xee');
  const size_t n = ProfileGetString(kProfileSection, key, "(none)", out.data(), capacity);
  FuzzCheck(n < capacity && out[n] == '\0' && std::strlen(out.c_str()) == n,
            "profile: a value is cut to its buffer and terminated");
  out.resize(std::min(n, capacity - 1));
  return out;
}

}  // namespace

int FuzzProfile(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("profile.ini");
  if (!FuzzWriteFile(path, data, size)) return 0;
  ProfileSetPath(path.c_str());

  const std::string quickPlay = Get(kQuickPlayKey);
  Get(kDateKey);
  const std::string shortValue = Get(kQuickPlayKey, 4);
  FuzzCheck(shortValue == quickPlay.substr(0, 3), "profile: a short buffer holds the value's start");

  const std::string before = ReadBack(path);
  if (ProfileWriteString(kProfileSection, kDateKey, "2031-12-24")) {
    FuzzCheck(Get(kDateKey) == "2031-12-24", "profile: a written value reads back");
    FuzzCheck(Get(kQuickPlayKey) == quickPlay, "profile: writing one key keeps the others");
    if (ProfileWriteString(kProfileSection, kDateKey, nullptr)) {
      FuzzCheck(Get(kDateKey) == "(none)", "profile: a removed key reads as missing");
      FuzzCheck(Get(kQuickPlayKey) == quickPlay, "profile: removing one key keeps the others");
    }
  } else {
    FuzzCheck(ReadBack(path) == before, "profile: a refused write leaves the file as it was");
  }
  ProfileSetPath(nullptr);
  return 0;
}
