// UTF-8 <-> UTF-16 for the Win32 back-ends: the rest of the program speaks
// UTF-8, Windows' wide-character calls speak UTF-16. Internal to platform/.
#pragma once

#include <windows.h>

#include <string>

// Converts a zero-terminated UTF-8 string; empty (and *ok false) when it is
// not valid UTF-8.
inline std::wstring Win32Wide(const char* text, bool* ok = nullptr) {
  if (ok != nullptr) *ok = false;
  if (text == nullptr) return {};
  if (text[0] == '\0') {
    if (ok != nullptr) *ok = true;
    return {};
  }
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n) - 1);
  if (ok != nullptr) *ok = true;
  return wide;
}

// Converts a UTF-16 string of `length` units (-1: zero-terminated) to UTF-8.
inline std::string Win32Utf8(const wchar_t* text, int length = -1) {
  if (text == nullptr || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length < 0) out.resize(static_cast<size_t>(n) - 1);
  return out;
}
