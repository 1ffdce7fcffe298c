// What the profile accepts as section, key and value, and how it hands
// values out, shared by the file store (profile.cpp) and the Windows one
// (profile_win32.cpp) so that both behave alike. Internal to platform/.
#pragma once

#include <cstring>
#include <string_view>

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline bool HoldsLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A name that would be misread in an INI file: blanks at either end, line
// breaks, ']' in a section, '=' in a key or '[' at its start.
inline bool ValidName(std::string_view s, bool isSection) {
  if (s.empty() || Trim(s).size() != s.size() || HoldsLineBreak(s)) return false;
  if (isSection) return s.find(']') == std::string_view::npos;
  return s.find('=') == std::string_view::npos && s.front() != '[';
}

// Copies a value as a C string; a zero byte inside the file's value ends it,
// so the length returned is always the length of the text written.
inline size_t ProfileCopyOut(std::string_view value, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  value = value.substr(0, value.find('\0'));
  size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

// The profile's path for ProfilePath: nothing when it is unknown or does not fit.
inline size_t ProfileCopyPath(std::string_view path, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  if (path.empty() || path.size() >= capacity) {
    out[0] = '\0';
    return 0;
  }
  return ProfileCopyOut(path, out, capacity);
}
