// What the profile accepts as section, key and value, shared by the file
// store (profile.cpp) and the Windows one (profile_win32.cpp) so that both
// refuse the same writes. Internal to platform/.
#pragma once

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
