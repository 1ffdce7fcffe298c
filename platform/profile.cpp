// The per-user profile (an INI-style file) and the local date.
//
// Reads never fail loudly: whatever goes wrong, the caller gets its default.
// Writes never lose the rest of the file: the whole new file is written to a
// temporary file in the same directory and renamed over the old one, which
// is atomic on POSIX file systems, and an old file that cannot be read is
// never replaced.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/profile_names.h"

namespace {

// A profile larger than this is not ours; treat it as unreadable.
constexpr size_t kProfileMaxBytes = 1 << 20;

// Guards the override and the hook, and in ProfileWriteString the whole read-modify-write, so two
// writers in this process never rewrite the file from the same old contents.
std::mutex gProfileMutex;
std::string gProfilePathOverride;  // empty: the per-user location
ProfileWriteHook gProfileWriteHook = nullptr;

// ASCII-only folding: bytes a..z move up by 32 onto A..Z, so "Volume" equals "VOLUME", while bytes
// above 127 must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Caller holds gProfileMutex. Order: the override, then $XDG_CONFIG_HOME only when absolute, then
// $HOME, then the password entry's home; an empty result makes reads return defaults and writes
// fail.
std::string ProfilePathLocked() {
  if (!gProfilePathOverride.empty()) return gProfilePathOverride;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/vexoplay/profile.ini";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] != '\0') {
    base = home;
  } else {
    struct passwd entry;
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
      base = result->pw_dir;
    }
  }
  if (base.empty()) return {};
  return base + "/.config/vexoplay/profile.ini";
}

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file; Missing only when it does not exist.
ReadResult ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Only ENOENT counts as Missing, letting a writer create the file; any other error is Failed,
  // which keeps ProfileWriteString from replacing a file it could not read.
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  char chunk[4096];
  ReadResult result = ReadResult::Ok;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A file of exactly kProfileMaxBytes passes, since the final zero-byte read adds nothing; one
    // byte more fails the whole read.
    if (n < 0 || contents->size() + static_cast<size_t>(n) > kProfileMaxBytes) {
      result = ReadResult::Failed;
      break;
    }
    if (n == 0) break;
    contents->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (result != ReadResult::Ok) contents->clear();
  return result;
}

// The lines are views into contents, which must outlive them; "a\r\n\nb\n" gives "a", "", "b",
// with no empty line after the last newline.
std::vector<std::string_view> SplitLines(std::string_view contents) {
  std::vector<std::string_view> lines;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    contents.remove_prefix(end + 1);
  }
  return lines;
}

// "[name]" gives name; anything else is not a section header.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  // Text after the closing ']' is ignored, so "[Audio] ; note" names Audio.
  if (line.size() < 2 || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
  // Only the first '=' splits, so "Path = a=b" gives key "Path" and value "a=b".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

// The value's line in section, or -1.
long FindKey(const std::vector<std::string_view>& lines, std::string_view section, std::string_view key,
             long* sectionStart, long* sectionEnd) {
  *sectionStart = -1;
  *sectionEnd = -1;
  // Only the first section with a matching name is searched, and its first matching key wins.
  // sectionEnd is one past the section's last non-blank line, so blank lines before the next
  // header stay after any key added there.
  bool inside = false;
  long found = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionName(lines[i], &name)) {
      if (inside) break;
      if (EqualNoCase(name, section)) {
        inside = true;
        *sectionStart = static_cast<long>(i);
        *sectionEnd = static_cast<long>(i) + 1;
      }
      continue;
    }
    if (!inside) continue;
    if (!Trim(lines[i]).empty()) *sectionEnd = static_cast<long>(i) + 1;
    std::string_view k, v;
    if (found < 0 && KeyValue(lines[i], &k, &v) && EqualNoCase(k, key)) found = static_cast<long>(i);
  }
  return found;
}

// Creates every missing directory on the way to path's parent.
bool MakeParentDirectories(const std::string& path) {
  // For "/h/.config/vexoplay/profile.ini" the loop makes "/h", "/h/.config", then
  // "/h/.config/vexoplay"; starting at 1 skips the empty prefix before a leading '/'.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = path.substr(0, slash);
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // A plain file of that name also gives EEXIST, so this checks that a directory is really there.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& contents, bool existed, mode_t mode) {
  if (!MakeParentDirectories(path)) return false;
  // Beside the target, so rename stays within one file system; mkostemp replaces the X's in place.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, contents);
  // An existing file's permission bits carry over (type bits masked off); a new profile keeps the
  // temporary's mode.
  if (ok && existed) ok = ::fchmod(fd, mode & 07777) == 0;
  // Data reaches the disk before the name points at it, so a crash leaves either the old file or
  // the whole new one.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // The hook sees the finished temporary and may veto; a veto or any earlier failure unlinks it
  // and leaves the old file untouched.
  if (ok && gProfileWriteHook != nullptr) ok = gProfileWriteHook(temporary.c_str());
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // Failure here is not reported: the rename has already happened.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}


}  // namespace

size_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* out,
                        size_t capacity) {
  std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  if (section == nullptr || key == nullptr) return ProfileCopyOut(fallback, out, capacity);
  std::string path, contents;
  {
    std::lock_guard<std::mutex> lock(gProfileMutex);
    path = ProfilePathLocked();
  }
  // Read outside the lock; since writers rename whole files into place, this sees the old file or
  // the new one.
  if (path.empty() || ReadWholeFile(path, &contents) != ReadResult::Ok) {
    return ProfileCopyOut(fallback, out, capacity);
  }
  std::vector<std::string_view> lines = SplitLines(contents);
  long start, end;
  long at = FindKey(lines, section, key, &start, &end);
  if (at < 0) return ProfileCopyOut(fallback, out, capacity);
  std::string_view k, v;
  KeyValue(lines[static_cast<size_t>(at)], &k, &v);
  return ProfileCopyOut(v, out, capacity);
}

bool ProfileWriteString(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return false;
  if (!ValidName(section, true) || !ValidName(key, false)) return false;
  if (value != nullptr && HoldsLineBreak(value)) return false;

  std::lock_guard<std::mutex> lock(gProfileMutex);
  std::string path = ProfilePathLocked();
  if (path.empty()) return false;
  std::string contents;
  ReadResult read = ReadWholeFile(path, &contents);
  if (read == ReadResult::Failed) return false;
  mode_t mode = 0600;
  if (read == ReadResult::Ok) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode;
  }

  std::vector<std::string_view> lines = SplitLines(contents);
  long start, end;
  long at = FindKey(lines, section, key, &start, &end);
  // The key is written as the caller spells it, so a line "volume=3" rewritten through "Volume"
  // changes case.
  std::string newLine = value != nullptr ? std::string(key) + "=" + value : std::string();
  // Removing an absent key writes nothing and creates no file.
  if (value == nullptr && at < 0) return true;  // nothing to remove

  // Every kept line ends in '\n', so a rewrite also turns CRLF ends into LF.
  std::string result;
  auto emit = [&result](std::string_view line) {
    result.append(line.data(), line.size());
    result.push_back('\n');
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<long>(i) == at) {
      if (value != nullptr) emit(newLine);
      continue;
    }
    // Later copies of the key in the same section (a hand-edited file) go
    // too, so that what was written or removed is what the next read sees.
    std::string_view k, v;
    if (at >= 0 && static_cast<long>(i) > at && static_cast<long>(i) < end && KeyValue(lines[i], &k, &v) &&
        EqualNoCase(k, key)) {
      continue;
    }
    emit(lines[i]);
    // A new key goes after the section's last non-blank line.
    if (at < 0 && start >= 0 && static_cast<long>(i) + 1 == end) emit(newLine);
  }
  // A missing section is appended after a blank line, unless one already ends the file: "a=1\n"
  // becomes "a=1\n\n[s]\nk=v\n".
  if (at < 0 && start < 0) {
    if (!result.empty() && !result.ends_with("\n\n")) result.push_back('\n');
    result.push_back('[');
    result += section;
    result += "]\n";
    emit(newLine);
  }
  return ReplaceFile(path, result, read == ReadResult::Ok, mode);
}

void ProfileSetPath(const char* path) {
  std::lock_guard<std::mutex> lock(gProfileMutex);
  // Null or empty returns to the per-user location.
  gProfilePathOverride = path != nullptr ? path : "";
}

size_t ProfilePath(char* out, size_t capacity) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gProfileMutex);
    path = ProfilePathLocked();
  }
  return ProfileCopyPath(path, out, capacity);
}

// The hook runs with gProfileMutex held, so it must not call back into these functions; returning
// false abandons the write.
void ProfileSetWriteHook(ProfileWriteHook hook) {
  std::lock_guard<std::mutex> lock(gProfileMutex);
  gProfileWriteHook = hook;
}
