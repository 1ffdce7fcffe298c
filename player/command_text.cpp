// The command text: putting it together, cancellations, the switch scanner,
// the rational grammar, the argv adapter and the movie names.
//
// Every byte is looked at as unsigned: "blank" means code 32 or below, and
// bytes of UTF-8 names (0x80 and up) are ordinary characters, never blanks.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "movie/playback.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

unsigned Code(char c) { return static_cast<unsigned char>(c); }
bool IsBlank(char c) { return Code(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Removes text[from, to).
void Erase(char* text, size_t from, size_t to) {
  std::memmove(text + from, text + to, std::strlen(text + to) + 1);
}

// Removes blanks at both ends, in place.
void TrimInPlace(char* text) {
  size_t start = 0;
  while (text[start] != '\0' && IsBlank(text[start])) ++start;
  size_t end = std::strlen(text);
  while (end > start && IsBlank(text[end - 1])) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
}

// ---------------------------------------------------------------- values

// Numbers beyond 32 bits do not fit their switch: the switch stays in the
// text and brings up the help, rather than wrapping into a different value.
constexpr int64_t kInt32Max = 2147483647;
// Bound for the parts of a rational while it is built; keeps every product
// of two parts within 64 bits.
constexpr int64_t kPartMax = 1000000000000000000 / 10;  // 10^17

// Reads a number switch's value at s: digits, or '-' and digits. Returns the
// characters consumed, 0 when it does not fit.
size_t ReadNumber(const char* s, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' && IsDigit(s[1])) {
    negative = true;
    i = 1;
  }
  if (!IsDigit(s[i])) return 0;
  int64_t v = 0;
  bool tooLarge = false;
  for (; IsDigit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > kInt32Max + 1) {
      tooLarge = true;
      v = kInt32Max + 1;
    }
  }
  if (tooLarge || (!negative && v > kInt32Max)) return 0;
  *value = static_cast<int32_t>(negative ? -v : v);
  return i;
}

int64_t Gcd(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Divides both by their greatest common divisor; a zero in either leaves the
// pair unchanged.
void Reduce(int64_t* numerator, int64_t* denominator) {
  if (*numerator == 0 || *denominator == 0) return;
  int64_t g = Gcd(*numerator, *denominator);
  *numerator /= g;
  *denominator /= g;
}

// Unsigned decimal "digits[.digits]" at s[*i] (a digit is there) as a
// reduced pair, the fraction digits moved into the numerator. False when a
// part grows past kPartMax.
bool ReadDecimal(const char* s, size_t* i, int64_t* numerator, int64_t* denominator) {
  int64_t n = 0;
  int64_t d = 1;
  bool fits = true;
  for (; IsDigit(s[*i]); ++*i) {
    n = n * 10 + (s[*i] - '0');
    if (n > kPartMax) {
      fits = false;
      n = kPartMax;
    }
  }
  if (s[*i] == '.') {
    for (++*i; IsDigit(s[*i]); ++*i) {
      n = n * 10 + (s[*i] - '0');
      d *= 10;
      if (n > kPartMax || d > kPartMax) {
        fits = false;
        n = d = kPartMax;
      }
    }
  }
  Reduce(&n, &d);
  *numerator = n;
  *denominator = d;
  return fits;
}

// Reads a rational switch's value at s:
//   ['-'] digits ['.' digits] [';' [digits ['.' digits]]]
// "a;b" is a divided by b. Returns the characters consumed, 0 when it does
// not fit (no digit where the value starts, or a part beyond 32 bits).
size_t ReadRational(const char* s, int32_t* numerator, int32_t* denominator) {
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' && IsDigit(s[1])) {
    negative = true;
    i = 1;
  }
  if (!IsDigit(s[i])) return 0;
  int64_t n, d;
  bool fits = ReadDecimal(s, &i, &n, &d);
  if (s[i] == ';') {
    ++i;
    if (IsDigit(s[i])) {
      int64_t c, scale;
      fits = ReadDecimal(s, &i, &c, &scale) && fits;
      // Each part is at most 10^17, so a product may pass 64 bits: refuse
      // rather than wrap.
      if (fits && (__builtin_mul_overflow(n, scale, &n) || __builtin_mul_overflow(d, c, &d))) fits = false;
      if (fits) Reduce(&n, &d);
    }
  }
  if (!fits || n > kInt32Max || d > kInt32Max) return 0;
  if (negative) n = -n;
  if (d == 0) d = 1;
  *numerator = static_cast<int32_t>(n);
  *denominator = static_cast<int32_t>(d);
  return i;
}

// ---------------------------------------------------------------- scanner

enum class SwitchKind { Flag, Number, Rational };

struct SwitchValue {
  int32_t number = 0;
  int32_t numerator = 0;
  int32_t denominator = 0;
};

// Takes the first "/letter" from the start of text that fits kind, removes
// it and stores its value. False (text unchanged) when none fits.
bool TakeSwitch(char* text, char letter, SwitchKind kind, SwitchValue* value) {
  for (size_t p = 0; text[p] != '\0'; ++p) {
    if (text[p] != '/' || text[p + 1] == '\0' || Upper(text[p + 1]) != letter) continue;
    const char* arg = text + p + 2;
    size_t used = 0;
    switch (kind) {
      case SwitchKind::Flag:
        if (Code(arg[0]) >= Code('0')) continue;
        break;
      case SwitchKind::Number:
        used = ReadNumber(arg, &value->number);
        if (used == 0) continue;
        break;
      case SwitchKind::Rational:
        used = ReadRational(arg, &value->numerator, &value->denominator);
        if (used == 0) continue;
        break;
    }
    Erase(text, p, p + 2 + used);
    return true;
  }
  return false;
}

bool TakeFlag(char* text, char letter) {
  SwitchValue unused;
  return TakeSwitch(text, letter, SwitchKind::Flag, &unused);
}

int32_t TakeNumber(char* text, char letter, int32_t absent) {
  SwitchValue v;
  return TakeSwitch(text, letter, SwitchKind::Number, &v) ? v.number : absent;
}

// The resolution table of /D, r = 1..13, and its depth codes, d = 0..6.
struct Resolution {
  int32_t width, height;
};
constexpr Resolution kDisplayResolutions[13] = {
    {320, 200}, {320, 240}, {320, 400}, {400, 300},  {480, 360},   {512, 384},   {640, 400},
    {640, 480}, {800, 600}, {960, 720}, {1024, 768}, {1152, 864}, {1280, 1024},
};
// 1 = at least high colour (16, 32, then 24 bits), 2 = try true colour
// (32, 24, then 16), 3 = true colour only (32, then 24).
constexpr int32_t kDisplayDepthCodes[7] = {16, 24, 32, 8, 1, 2, 3};

// ---------------------------------------------------------------- names

// Bytes of a movie name that the command text cannot carry as they are
// (blanks, '/', '"', and the escape byte itself) travel as the escape byte
// and two upper-case hex digits.
constexpr char kNameEscape = 0x7F;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool NameByteNeedsEscape(char c) { return IsBlank(c) || c == '/' || c == '"' || c == kNameEscape; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes escapes in place; an escape byte not followed by two hex digits is
// kept as it stands.
void DecodeName(char* name) {
  size_t out = 0;
  for (size_t in = 0; name[in] != '\0';) {
    if (name[in] == kNameEscape && name[in + 1] != '\0' && HexValue(name[in + 1]) >= 0 &&
        HexValue(name[in + 2]) >= 0) {
      name[out++] = static_cast<char>(HexValue(name[in + 1]) * 16 + HexValue(name[in + 2]));
      in += 3;
    } else {
      name[out++] = name[in++];
    }
  }
  name[out] = '\0';
}

}  // namespace

// ---------------------------------------------------------------- building

void LoadStartupLine(char* text) {
  text[0] = '\0';
  StartupLineLoad(text, kCommandTextBytes);
}

bool CommandTextAppend(char* text, const char* piece) {
  size_t have = std::strlen(text);
  size_t add = std::strlen(piece);
  if (add > kCommandTextBytes - 1 - have) return false;
  std::memcpy(text + have, piece, add + 1);
  return true;
}

void CancelSwitches(char* text) {
  size_t p = 0;
  for (;;) {
    const char* pair = std::strstr(text + p, "/-");
    if (pair == nullptr) return;
    p = static_cast<size_t>(pair - text);
    if (text[p + 2] == '\0') {
      text[p] = '\0';
      return;
    }
    char x = Upper(text[p + 2]);
    // Earlier switches with letter x, each up to the end of its argument
    // (the next blank or '/'), which never reaches past the pair itself.
    for (size_t q = 0; q < p;) {
      if (text[q] == '/' && Upper(text[q + 1]) == x) {
        size_t end = q + 2;
        while (text[end] != '\0' && !IsBlank(text[end]) && text[end] != '/') ++end;
        if (end > p) end = p;
        Erase(text, q, end);
        p -= end - q;
      } else {
        ++q;
      }
    }
    Erase(text, p, p + 3);
  }
}

bool ParseSwitches(char* text, PlayerSettings& s) {
  bool fitted = true;
  if (TakeFlag(text, '!')) {
    char quickPlay[kQuickPlayBytes];
    ProfileGetString(kProfileSection, kQuickPlayKey, "", quickPlay, sizeof quickPlay);
    fitted = CommandTextAppend(text, quickPlay);
  }

  int32_t loops = TakeNumber(text, 'L', -1);
  if (loops == -1) loops = TakeFlag(text, 'L') ? 0 : 1;
  s.loopCount = loops;

  s.parentWindow = TakeNumber(text, '#', 0);

  SwitchValue rate;
  if (TakeSwitch(text, 'F', SwitchKind::Rational, &rate)) {
    s.rateNumerator = rate.numerator;
    s.rateDenominator = rate.denominator;
  } else if (TakeFlag(text, 'F')) {
    s.rateNumerator = 0;
    s.rateDenominator = 0;
  } else {
    s.rateNumerator = -1;
    s.rateDenominator = -1;
  }
  if (s.rateNumerator != -1 && s.rateDenominator != -1) s.openFlags |= OpenRateOverride;

  s.trackId = TakeNumber(text, 'T', 0);
  if (s.trackId != 0) s.openFlags |= OpenSelectTrack;
  s.readSpeed = TakeNumber(text, 'M', 0);
  if (s.readSpeed != 0) s.openFlags |= OpenSimulateRate;
  s.readBufferSize = TakeNumber(text, 'E', -1);
  if (s.readBufferSize != -1) s.openFlags |= OpenReadBufferSize;

  s.disabledControls = TakeNumber(text, 'U', 0);
  int32_t style = TakeNumber(text, 'I', 0);
  s.topMost = style / 100;
  s.windowStyle = style % 100;

  s.useWaveOut = TakeFlag(text, 'Z');
  s.showSummary = TakeFlag(text, 'S');
  s.showStatistics = TakeFlag(text, 'Q');
  s.keepPlayingUnfocused = TakeFlag(text, 'J');
  s.fillScreen = TakeFlag(text, 'R');
  if (s.fillScreen) s.windowStyle = 2;
  s.hideCursor = TakeFlag(text, 'C');

  if (TakeFlag(text, 'N')) s.openFlags |= OpenNeverSkip;
  if (TakeFlag(text, 'G')) s.openFlags |= OpenNoPrefill;
  if (TakeFlag(text, 'P')) s.openFlags |= OpenPreload;
  if (TakeFlag(text, 'K')) s.openFlags |= OpenNoReadThread;

  int32_t displayOptions = TakeNumber(text, 'A', 0);
  if (displayOptions / 100 == 1) s.openFlags |= OpenGrayscale;
  // A negative mode would spill into the flags above the 3-bit field; it
  // counts as 0 (the movie's own mode).
  int32_t mode = displayOptions % 100;
  if (mode < 0) mode = 0;
  if (mode > int32_t(ScaleForceNone)) mode = ScaleForceNone;
  s.openFlags |= static_cast<uint32_t>(mode) << kOpenScaleShift;

  s.windowX = TakeNumber(text, 'X', -3000);
  s.windowY = TakeNumber(text, 'Y', -3000);

  SwitchValue size;
  if (TakeSwitch(text, 'W', SwitchKind::Rational, &size)) {
    s.widthNumerator = size.numerator;
    s.widthDenominator = size.denominator;
  } else {
    s.widthNumerator = s.widthDenominator = 0;
  }
  if (TakeSwitch(text, 'H', SwitchKind::Rational, &size)) {
    s.heightNumerator = size.numerator;
    s.heightDenominator = size.denominator;
  } else {
    s.heightNumerator = s.heightDenominator = 0;
  }

  // Values outside the tables (resolution part not 1..13, depth part not
  // 0..6, negative values) are consumed and act as no /D at all.
  int32_t displayMode = TakeNumber(text, 'D', 0);
  int32_t r = displayMode % 100;
  int32_t d = displayMode / 100;
  if (displayMode > 0 && r >= 1 && r <= 13 && d >= 0 && d <= 6) {
    s.blitFlags |= kBlitDisplayModeSet;
    s.screenWidth = kDisplayResolutions[r - 1].width;
    s.screenHeight = kDisplayResolutions[r - 1].height;
    s.displayModeWidth = s.screenWidth;
    s.displayModeHeight = s.screenHeight;
    s.displayModeDepth = kDisplayDepthCodes[d];
  }

  s.blitFlags |= static_cast<uint32_t>(TakeNumber(text, 'B', 0));
  return fitted;
}

bool CommandTextNeedsHelp(const char* text) {
  if (std::strchr(text, '/') != nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!IsBlank(*p)) return false;
  }
  return true;
}

CommandTextOutcome CommandTextBuild(char* text, PlayerSettings& settings, const char* startupLine,
                                    const char* commandLine) {
  text[0] = '\0';
  if (!CommandTextAppend(text, startupLine != nullptr ? startupLine : "") ||
      !CommandTextAppend(text, commandLine != nullptr ? commandLine : "")) {
    return CommandTextOutcome::ShowHelp;
  }
  CancelSwitches(text);
  if (!ParseSwitches(text, settings)) return CommandTextOutcome::ShowHelp;
  return CommandTextNeedsHelp(text) ? CommandTextOutcome::ShowHelp : CommandTextOutcome::Play;
}

// ---------------------------------------------------------------- argv

namespace {

// True when a file of this name, or of this name with ".vxm", can be opened.
bool MovieNameExists(const char* name) {
  char withExtension[kMovieNameBytes];
  std::snprintf(withExtension, sizeof withExtension, "%s.vxm", name);
  for (const char* candidate : {name, static_cast<const char*>(withExtension)}) {
    const PlatformFile f = FileOpen(candidate);
    if (f != kFileInvalid) {
      FileClose(f);
      return true;
    }
  }
  return false;
}

}  // namespace

bool CommandArgIsSwitchText(const char* arg) {
  if (arg == nullptr || arg[0] != '/') return false;
  char c = arg[1];
  if (c == '\0' || c == '-' || c == '!' || c == '#') return true;
  if (!IsLetter(c)) return false;
  if (!IsLetter(arg[2])) return true;
  // "/Lx": a switch that does not fit its kind (and so brings the help),
  // unless it names a file below the root.
  return std::strchr(arg + 2, '/') == nullptr && !MovieNameExists(arg);
}

bool CommandLineFromArgs(char* out, size_t capacity, int argc, const char* const* argv) {
  if (out == nullptr || capacity == 0) return false;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 >= capacity) return false;
    out[n++] = c;
    return true;
  };
  bool namesOnly = false;
  bool fits = true;
  for (int i = 1; i < argc && fits; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] == '\0') continue;
    if (!namesOnly && std::strcmp(arg, "--") == 0) {
      namesOnly = true;
      continue;
    }
    // The usual POSIX ways of asking for help become a switch no one takes,
    // which brings up the help.
    bool asksHelp = !namesOnly && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
                                   std::strcmp(arg, "/?") == 0);
    if (asksHelp) arg = "/?";
    if (n > 0) fits = put(' ');
    bool asSwitches = asksHelp || (!namesOnly && CommandArgIsSwitchText(arg));
    for (const char* p = arg; *p != '\0' && fits; ++p) {
      if (!asSwitches && NameByteNeedsEscape(*p)) {
        fits = put(kNameEscape) && put(kHexDigits[Code(*p) >> 4]) && put(kHexDigits[Code(*p) & 15]);
      } else {
        fits = put(*p);
      }
    }
  }
  out[fits ? n : 0] = '\0';
  return fits;
}

CommandTextOutcome PlayerReadCommandText(char* text, PlayerSettings& settings, int argc, const char* const* argv) {
  char startupLine[kStartupLineBytes];
  StartupLineLoad(startupLine, sizeof startupLine);
  char commandLine[kCommandTextBytes];
  if (!CommandLineFromArgs(commandLine, sizeof commandLine, argc, argv)) {
    text[0] = '\0';
    return CommandTextOutcome::ShowHelp;
  }
  return CommandTextBuild(text, settings, startupLine, commandLine);
}

// ---------------------------------------------------------------- names

void TakeMovieName(char* name, char* text) {
  size_t p = 0;
  while (text[p] != '\0' && IsBlank(text[p])) ++p;
  size_t nameStart, nameEnd, rest;
  const char* close = text[p] == '"' ? std::strchr(text + p + 1, '"') : nullptr;
  if (close != nullptr) {
    nameStart = p + 1;
    nameEnd = static_cast<size_t>(close - text);
    rest = nameEnd + 1;
  } else if (text[p] == '"') {
    nameStart = p;
    nameEnd = rest = std::strlen(text);
  } else {
    nameStart = p;
    nameEnd = p;
    while (text[nameEnd] != '\0' && !IsBlank(text[nameEnd])) ++nameEnd;
    rest = nameEnd;
  }
  // The name is never longer than the text, and kMovieNameBytes is the
  // text's size, so nothing is cut.
  size_t length = nameEnd - nameStart;
  std::memcpy(name, text + nameStart, length);
  name[length] = '\0';
  TrimInPlace(name);
  DecodeName(name);
  Erase(text, 0, rest);
  TrimInPlace(text);
}

bool HasExtension(const char* name) {
  const char* start = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ':' || *p == '\\' || *p == '/') start = p + 1;
  }
  return std::strchr(start, '.') != nullptr;
}

PendingOpenValues PendingOpenValuesFrom(const PlayerSettings& s) {
  PendingOpenValues v;
  if (s.rateNumerator != -1 && s.rateDenominator != -1) {
    v.rateNumerator = s.rateNumerator;
    v.rateDenominator = s.rateDenominator;
  }
  if (s.trackId != 0) v.trackId = s.trackId;
  if (s.readSpeed != 0) v.readSpeed = s.readSpeed;
  if (s.readBufferSize != -1) v.readBufferSize = s.readBufferSize;
  return v;
}

namespace {

// A decimal byte offset: digits only, below 2^63.
bool ParseOffset(const char* text, int64_t* offset) {
  if (*text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || v > (uint64_t(INT64_MAX) - 9) / 10) return false;
    v = v * 10 + uint64_t(*text - '0');
  }
  *offset = int64_t(v);
  return true;
}

}  // namespace

MovieNameForm MovieNameParse(const char* name) {
  MovieNameForm form{MovieNameKind::File, name, 0, nullptr};
  if (name[0] == ':') {
    form.kind = MovieNameKind::ThisProgram;
    form.path.clear();
    if (!ParseOffset(name + 1, &form.offset)) form.error = kTextExeOpenFailed;
    return form;
  }
  // A '|' followed by anything but digits is part of the file's name.
  const char* bar = std::strrchr(name, '|');
  if (bar != nullptr && ParseOffset(bar + 1, &form.offset)) {
    form.kind = MovieNameKind::FileAtOffset;
    form.path.assign(name, size_t(bar - name));
    return form;
  }
  if (!HasExtension(name)) {
    // The name with its extension must still fit the name buffer.
    if (std::strlen(name) + 4 >= kMovieNameBytes) {
      form.error = kTextOpenFailed;
    } else {
      form.path += ".vxm";
    }
  }
  return form;
}
