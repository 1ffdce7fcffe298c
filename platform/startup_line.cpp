// The start-up line stored inside the executable, and the tool-side search
// and rewrite of it in a file image.
//
// The store is a volatile object with a constant initialiser: the compiler
// must emit its bytes once, in a data section, exactly as initialised, and
// must read them back at run time, so a line written into the file later is
// what the program sees. The marker's bytes are spelt out only in that
// initialiser; everything else (the search here, tests, tools) takes them
// from the store at run time, so an image holds one copy of them.
#include <cstring>

#include "platform/platform.h"

namespace {

struct StartupLineStore {
  uint8_t marker[kStartupLineMarkerBytes];
  char line[kStartupLineBytes];
};

constexpr StartupLineStore StartupLineStoreMake() {
  StartupLineStore store{};
  constexpr uint8_t kMarker[kStartupLineMarkerBytes] = {0xA5, 'V', 'e', 'x', 'o', 'S', 't', 'a',
                                                        'r',  't', 'L', 'i', 'n', 'e', 0x5A, 0xC3};
  for (size_t i = 0; i < kStartupLineMarkerBytes; ++i) store.marker[i] = kMarker[i];
  for (size_t i = 0; i < kStartupLineBytes; ++i) store.line[i] = '~';
  return store;
}

[[gnu::used]] constinit volatile StartupLineStore gStartupLineStore = StartupLineStoreMake();

// The line proper: at most 511 characters, ending at the first '~' or zero.
size_t StartupLineLength(const char* line) {
  size_t n = 0;
  while (n < kStartupLineBytes - 1 && line[n] != '~' && line[n] != '\0') ++n;
  return n;
}

size_t CopyCut(const char* line, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  size_t n = StartupLineLength(line);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(out, line, n);
  out[n] = '\0';
  return n;
}

}  // namespace

size_t StartupLineLoad(char* out, size_t capacity) {
  char line[kStartupLineBytes];
  for (size_t i = 0; i < kStartupLineBytes; ++i) line[i] = gStartupLineStore.line[i];
  return CopyCut(line, out, capacity);
}

void StartupLineMarker(uint8_t out[kStartupLineMarkerBytes]) {
  for (size_t i = 0; i < kStartupLineMarkerBytes; ++i) out[i] = gStartupLineStore.marker[i];
}

StartupLineStatus StartupLineFind(const uint8_t* image, size_t size, size_t* lineOffset) {
  uint8_t marker[kStartupLineMarkerBytes];
  StartupLineMarker(marker);
  const size_t whole = kStartupLineMarkerBytes + kStartupLineBytes;
  if (image == nullptr || size < whole) return StartupLineStatus::NoMarker;
  size_t found = 0;
  size_t at = 0;
  // Markers are counted wherever they start, so a second copy is refused even
  // when it lies too close to the end to carry a line.
  const uint8_t* p = image;
  const uint8_t* end = image + size;
  while (static_cast<size_t>(end - p) >= kStartupLineMarkerBytes) {
    const void* hit = std::memchr(p, marker[0], static_cast<size_t>(end - p) - kStartupLineMarkerBytes + 1);
    if (hit == nullptr) break;
    p = static_cast<const uint8_t*>(hit);
    if (std::memcmp(p, marker, kStartupLineMarkerBytes) == 0) {
      if (++found > 1) return StartupLineStatus::SeveralMarkers;
      at = static_cast<size_t>(p - image);
    }
    ++p;
  }
  if (found == 0 || size - at < whole) return StartupLineStatus::NoMarker;
  if (lineOffset != nullptr) *lineOffset = at + kStartupLineMarkerBytes;
  return StartupLineStatus::Ok;
}

StartupLineStatus StartupLineRead(const uint8_t* image, size_t size, char* out, size_t capacity) {
  size_t offset = 0;
  StartupLineStatus status = StartupLineFind(image, size, &offset);
  if (status != StartupLineStatus::Ok) return status;
  CopyCut(reinterpret_cast<const char*>(image + offset), out, capacity);
  return StartupLineStatus::Ok;
}

StartupLineStatus StartupLineRewrite(uint8_t* image, size_t size, const char* line) {
  if (line == nullptr) line = "";
  size_t n = std::strlen(line);
  if (n > kStartupLineBytes - 1) return StartupLineStatus::LineTooLong;
  if (std::memchr(line, '~', n) != nullptr) return StartupLineStatus::LineHoldsTilde;
  size_t offset = 0;
  StartupLineStatus status = StartupLineFind(image, size, &offset);
  if (status != StartupLineStatus::Ok) return status;
  std::memcpy(image + offset, line, n);
  std::memset(image + offset + n, '~', kStartupLineBytes - n);
  return StartupLineStatus::Ok;
}

const char* StartupLineStatusText(StartupLineStatus status) {
  switch (status) {
    case StartupLineStatus::Ok: return "ok";
    case StartupLineStatus::NoMarker: return "the file holds no start-up line";
    case StartupLineStatus::SeveralMarkers: return "the file holds more than one start-up line";
    case StartupLineStatus::LineTooLong: return "the start-up line is longer than 511 characters";
    case StartupLineStatus::LineHoldsTilde: return "the start-up line holds a '~'";
  }
  return "unknown start-up line status";
}
