// The player application. This part: the command text (start-up line,
// command line and quick-play profile string), its switches, the settings
// they produce, and the movie names that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/display.h"

// ------------------------------------------------------------ command text

// The command text buffer, shared by the whole player; never overrun.
inline constexpr size_t kCommandTextBytes = 1024;
// A movie name taken from the command text. As large as the text itself, so
// no name is ever cut (a cut path would open a different file).
inline constexpr size_t kMovieNameBytes = kCommandTextBytes;
// The quick-play string read from the profile, terminating zero included.
inline constexpr size_t kQuickPlayBytes = 256;
inline constexpr const char* kProfileSection = "Pellio Video Tools";
inline constexpr const char* kQuickPlayKey = "VexoQuickPlay";

// What the switches set. Fields left at their defaults when a switch is
// absent. screenWidth and screenHeight hold the display's size, which the
// caller fills in before parsing; /D replaces them.
struct PlayerSettings {
  int32_t loopCount = 1;            // /L: 0 = endlessly
  int32_t parentWindow = 0;         // /#
  int32_t rateNumerator = -1;       // /F: both -1 = the movie's rate,
  int32_t rateDenominator = -1;     //     both 0 = as fast as possible
  int32_t trackId = 0;              // /T: 0 = not given
  int32_t readSpeed = 0;            // /M: simulated bytes per second, 0 = off
  int32_t readBufferSize = -1;      // /E: -1 = the engine chooses
  int32_t disabledControls = 0;     // /U: PlayerControl bits
  int32_t topMost = 0;              // /I value / 100
  int32_t windowStyle = 0;          // /I value % 100; /R forces 2
  int32_t useWaveOut = 0;           // /Z
  int32_t showSummary = 0;          // /S
  int32_t showStatistics = 0;       // /Q
  int32_t keepPlayingUnfocused = 0; // /J
  int32_t fillScreen = 0;           // /R
  int32_t hideCursor = 0;           // /C
  int32_t windowX = -3000;          // /X: -3000 = centred
  int32_t windowY = -3000;          // /Y
  int32_t widthNumerator = 0;       // /W
  int32_t widthDenominator = 0;
  int32_t heightNumerator = 0;      // /H
  int32_t heightDenominator = 0;
  int32_t screenWidth = 0;          // display size; /D replaces it
  int32_t screenHeight = 0;
  uint32_t blitFlags = 0;           // /B in the low bits, 0x800000 with /D
  uint32_t openFlags = 0;           // MovieOpenFlags for every open
  // The display-mode request of /D (width, height, depth code), for the
  // display buffer; all 0 when there is none.
  int32_t displayModeWidth = 0;
  int32_t displayModeHeight = 0;
  int32_t displayModeDepth = 0;

  friend bool operator==(const PlayerSettings&, const PlayerSettings&) = default;
};

// The controls /U can disable, one bit each (the help's numbers).
enum PlayerControl : int32_t {
  kControlPause = 1,  // Space, Enter (and the view keys f, m, 9, 0)
  kControlSkip = 2,   // '.', Left, Right
  kControlQuit = 4,   // Esc, q
};

// The character codes of the keys that type no printable character.
inline constexpr int32_t kKeyEnter = 13;
inline constexpr int32_t kKeyEscape = 27;

// The blit flag /D adds.
inline constexpr uint32_t kBlitDisplayModeSet = BlitChangeMode;

// Empties text (kCommandTextBytes) and copies the start-up line stored in
// the executable into it (at most 511 characters, cut at the first '~').
void LoadStartupLine(char* text);
// Appends piece to text when it fits whole within kCommandTextBytes; false,
// with text unchanged, when it does not.
bool CommandTextAppend(char* text, const char* piece);
// Applies the /-x cancellations: each /-x removes every earlier switch
// with letter x (and its argument) and itself; a trailing /- is cut off.
void CancelSwitches(char* text);
// Fills settings from the switches in text and removes each recognised one;
// a /! appends the profile's quick-play string first. False when that
// string did not fit in the text (it is then not appended).
bool ParseSwitches(char* text, PlayerSettings& settings);
// True when the parsed text cannot be played: a '/' is left (an unknown,
// repeated or malformed switch) or, trimmed, it is empty.
bool CommandTextNeedsHelp(const char* text);

enum class CommandTextOutcome {
  Play,      // text holds one or more movie names
  ShowHelp,  // show the help and exit with code 1
};
// Builds and parses the command text from its pieces: the start-up line,
// then the command line with no blank between, cancellations, switches.
// ShowHelp when CommandTextNeedsHelp, or when the pieces do not fit in
// kCommandTextBytes (a cut text could change a switch's value).
CommandTextOutcome CommandTextBuild(char* text, PlayerSettings& settings, const char* startupLine,
                                    const char* commandLine);

// Builds the command line from argv[1..argc-1], so that POSIX paths survive
// the switch syntax. An argument is switch text, copied as it stands, when it
// begins with '/' followed by the end, '-', '!', '#', or one ASCII letter not
// followed by another letter ("/L2", "/f29.97", "/r", "/-c"), or '/', a
// letter and more text without a further '/' when no file of that name (or
// that name with ".vxm") opens ("/Lx", which then brings the help); every
// other argument, and every argument after a "--", is a movie name, written
// with its blanks, '/', '"' and escape bytes encoded so that neither the
// switch scanner nor the name splitter sees them (TakeMovieName decodes
// them). "--help", "-h" and "/?" (before any "--") ask for the help. Arguments are joined
// by one blank; empty ones are dropped. Returns false when the line does not fit
// in capacity (out then holds an empty line).
bool CommandLineFromArgs(char* out, size_t capacity, int argc, const char* const* argv);
// True when the argument is switch text under the rule above.
bool CommandArgIsSwitchText(const char* arg);

// The whole start-up: the stored line, then the command line from argv.
CommandTextOutcome PlayerReadCommandText(char* text, PlayerSettings& settings, int argc, const char* const* argv);

// Removes the first movie name from the front of text and stores it, trimmed
// and decoded, in name (kMovieNameBytes); leaves the rest, trimmed, in text.
// An empty text gives an empty name.
void TakeMovieName(char* name, char* text);
// True when a '.' occurs in the name after its last ':', '\' or '/'.
bool HasExtension(const char* name);

// Where a movie name says the movie is.
enum class MovieNameKind {
  ThisProgram,   // ":N": N bytes into this program's own file
  FileAtOffset,  // "FILE|N": N bytes into FILE (N decimal digits)
  File,          // any other name: a movie file, ".vxm" added when the name has no extension
};
struct MovieNameForm {
  MovieNameKind kind;
  std::string path;   // the file to open (empty for ThisProgram)
  int64_t offset;     // where the movie starts in it
  const char* error;  // null, or the open's text for a name that cannot be used
};
// The form of a movie name (kMovieNameBytes at most), without touching any file.
MovieNameForm MovieNameParse(const char* name);
// The open's text when this program's own file cannot be opened.
inline constexpr const char* kTextExeOpenFailed = "Error opening EXE file.";

// The per-open values the engine takes for the next open whose flags ask
// for them; -1 = not handed over.
struct PendingOpenValues {
  int32_t rateNumerator = -1;
  int32_t rateDenominator = -1;
  int32_t trackId = -1;
  int32_t readSpeed = -1;
  int32_t readBufferSize = -1;

  friend bool operator==(const PendingOpenValues&, const PendingOpenValues&) = default;
};
// The values SetPendingOpenValues hands over for these settings.
PendingOpenValues PendingOpenValuesFrom(const PlayerSettings& settings);
// Before each open: hands the engine the rate when both parts are not -1,
// the track when nonzero, the read speed when nonzero, the read buffer size
// when not -1.
void SetPendingOpenValues(const PlayerSettings& settings);

// =================================================================
// The player itself: main procedure, window and loop, presentation step,
// statistics line, playback summary, help and version check.
// =================================================================

struct MovieSummary;
struct MovieRealtime;
struct DisplayWindow;

// The program's entry: plays what the command text names in one window,
// then the closing card. Returns the exit code: 0 after playback, 1 after
// the help, an error, or the version check's request to close. Uses the
// installed platform services (display, desktop, files, clock, sound).
int PlayerMain(int argc, const char* const* argv);

// Observation points for scripted runs: pass runs at the start of every loop
// pass (a script can push events or move the clock there); presented after
// every presentation step with the movie's size and the frame presented.
struct PlayerHooks {
  void (*pass)(void* context);
  void (*presented)(void* context, uint32_t width, uint32_t height, int32_t frame);
  void* context;
};
// Installs hooks (null removes them).
void PlayerSetHooks(const PlayerHooks* hooks);

// The site root of the version check and the closing card's page; empty
// (the build's default) means no prompt and no page.
void PlayerSetSiteRoot(const char* root);
const char* PlayerSiteRoot();

// One display dimension from a requested rational size n/d, the movie's size
// s and the screen's; adds the stretch bits (bit * 8 whole enlargement,
// bit * 2 whole reduction, bit * 4 fractional enlargement, bit fractional
// reduction) to *flags.
int32_t ResolveDisplaySize(int32_t n, int32_t d, uint32_t s, uint32_t* flags, uint32_t bit, int32_t screen);

// The statistics line for a realtime record (at least 160 bytes of text).
void FormatStatisticsLine(char* text, const MovieRealtime& rt);
// The 100-character sizing template of the statistics line.
extern const char kStatisticsTemplate[];

// value / 10 and value % 10 as "%u.%01u" (at least 24 bytes of text).
void FormatTenths(char* text, uint64_t value);
// The duration phrase: "1 millisecond", "2 seconds", "1 minute 0 seconds",
// "2 hours 0 minutes".
void FormatDuration(char* text, uint32_t milliseconds);
// The playback summary text (at least 2048 bytes) from a summary record and
// the blit buffer's style name and display; false, with text empty, when no
// frame was played.
bool FormatPlaybackSummary(char* text, const MovieSummary& summary, const char* styleName, int32_t screenWidth,
                           int32_t screenHeight, int32_t screenBits);

// The project's version, from the build ("vexoplay --version").
const char* PlayerVersion();
// The help text, and the help box (no owner, information icon). The box
// shows the text followed, on Linux, by what each blitting style uses there.
extern const char kPlayerHelpText[];
std::string PlayerHelpText();
// What blitting style 1-10 really uses on this system ("" where the style's
// own name says it, or for other values).
const char* PlayerStyleUse(uint32_t style);
void ShowHelp();
// What the version check asks of the player.
enum class VersionCheckAction {
  Continue,  // play on
  Close,     // the user chose to check and the page was opened: close and exit with 1
};
// Offers to look for a newer version at most once a week once the program is
// a month past its date (the box is owned by window).
VersionCheckAction CheckForNewVersion(DisplayWindow* window);
// The month-ago and week-ago texts the check compares with (16 bytes each).
void VersionCheckDates(int year, int month, int day, char* monthAgo, char* weekAgo);

// The closing card: a one-frame movie compiled into the program.
extern const uint8_t kClosingCard[];
extern const size_t kClosingCardBytes;
