#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "movie/playback.h"
#include "platform/testing.h"
#include "platform/platform.h"
#include "player/player.h"
#include "tests/fixtures/scratch_dir.h"

// Every field, so a failing case shows what differs.
void PrintTo(const PlayerSettings& s, std::ostream* os) {
  *os << "{loop " << s.loopCount << " parent " << s.parentWindow << " rate " << s.rateNumerator << "/"
      << s.rateDenominator << " track " << s.trackId << " speed " << s.readSpeed << " buffer " << s.readBufferSize
      << " controls " << s.disabledControls << " top " << s.topMost << " style " << s.windowStyle << " Z"
      << s.useWaveOut << " S" << s.showSummary << " Q" << s.showStatistics << " J" << s.keepPlayingUnfocused
      << " R" << s.fillScreen << " C" << s.hideCursor << " at " << s.windowX << "," << s.windowY << " w "
      << s.widthNumerator << "/" << s.widthDenominator << " h " << s.heightNumerator << "/"
      << s.heightDenominator << " screen " << s.screenWidth << "x" << s.screenHeight << " blit 0x" << std::hex
      << s.blitFlags << " open 0x" << s.openFlags << std::dec << " mode " << s.displayModeWidth << "x"
      << s.displayModeHeight << "@" << s.displayModeDepth << "}";
}

namespace {

using Change = std::function<void(PlayerSettings&)>;

// Settings as the player starts them: the display's size filled in.
PlayerSettings StartSettings() {
  PlayerSettings s;
  s.screenWidth = 1920;
  s.screenHeight = 1080;
  return s;
}

struct SwitchCase {
  const char* startupLine;
  const char* commandLine;
  Change expect;          // applied to StartSettings()
  const char* remaining;  // the text after parsing, trimmed
  CommandTextOutcome outcome;
};

std::string Trimmed(const char* text) {
  std::string s = text;
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

constexpr auto kPlay = CommandTextOutcome::Play;
constexpr auto kHelp = CommandTextOutcome::ShowHelp;
const Change kDefaults = [](PlayerSettings&) {};

TEST(ParseSwitches, TableOfSwitches) {
  const SwitchCase cases[] = {
      {"", "m", kDefaults, "m", kPlay},
      // Looping: bare /L is endless, /L0 too, /L1 and nothing play once.
      {"", "/L m", [](PlayerSettings& s) { s.loopCount = 0; }, "m", kPlay},
      {"", "/L0 m", [](PlayerSettings& s) { s.loopCount = 0; }, "m", kPlay},
      {"", "/L1 m", kDefaults, "m", kPlay},
      {"", "/l3 m", [](PlayerSettings& s) { s.loopCount = 3; }, "m", kPlay},
      {"", "m /L12", [](PlayerSettings& s) { s.loopCount = 12; }, "m", kPlay},
      // Frame rate: bare, decimal, divided, negative, zero denominator.
      {"", "/F m", [](PlayerSettings& s) { s.rateNumerator = s.rateDenominator = 0; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F29.97 m", [](PlayerSettings& s) { s.rateNumerator = 2997; s.rateDenominator = 100; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F30;1.001 m", [](PlayerSettings& s) { s.rateNumerator = 30000; s.rateDenominator = 1001; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/f12.50 m", [](PlayerSettings& s) { s.rateNumerator = 25; s.rateDenominator = 2; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F60;2 m", [](PlayerSettings& s) { s.rateNumerator = 30; s.rateDenominator = 1; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F-2.5 m", [](PlayerSettings& s) { s.rateNumerator = -5; s.rateDenominator = 2; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F30; m", [](PlayerSettings& s) { s.rateNumerator = 30; s.rateDenominator = 1; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F30;0 m", [](PlayerSettings& s) { s.rateNumerator = 30; s.rateDenominator = 1; s.openFlags = OpenRateOverride; }, "m", kPlay},
      {"", "/F0.0 m", [](PlayerSettings& s) { s.rateNumerator = 0; s.rateDenominator = 10; s.openFlags = OpenRateOverride; }, "m", kPlay},
      // Parts of -1 hand no rate over, so no override bit.
      {"", "/F-1 m", [](PlayerSettings& s) { s.rateNumerator = -1; s.rateDenominator = 1; }, "m", kPlay},
      // The first occurrence that fits is taken: the valued /F before the bare one.
      {"", "/F /F25 m", [](PlayerSettings& s) { s.rateNumerator = 25; s.rateDenominator = 1; s.openFlags = OpenRateOverride; }, "/F  m", kHelp},
      // Engine values and their open bits.
      {"", "/T0 m", kDefaults, "m", kPlay},
      {"", "/T7 /M150000 /E1048500 m", [](PlayerSettings& s) { s.trackId = 7; s.readSpeed = 150000; s.readBufferSize = 1048500; s.openFlags = OpenSelectTrack | OpenSimulateRate | OpenReadBufferSize; }, "m", kPlay},
      {"", "/E-1 /M0 m", kDefaults, "m", kPlay},
      {"", "/U5 /#4242 m", [](PlayerSettings& s) { s.disabledControls = 5; s.parentWindow = 4242; }, "m", kPlay},
      // Window style and on-top.
      {"", "/I101 m", [](PlayerSettings& s) { s.topMost = 1; s.windowStyle = 1; }, "m", kPlay},
      {"", "/I200 m", [](PlayerSettings& s) { s.topMost = 2; }, "m", kPlay},
      {"", "/I1 /R m", [](PlayerSettings& s) { s.windowStyle = 2; s.fillScreen = 1; }, "m", kPlay},
      // Flags; a flag fits before any code below '0'.
      {"", "/z/s/q/j/c m", [](PlayerSettings& s) { s.useWaveOut = s.showSummary = s.showStatistics = s.keepPlayingUnfocused = s.hideCursor = 1; }, "m", kPlay},
      {"", "/N /G /P /K m", [](PlayerSettings& s) { s.openFlags = OpenNeverSkip | OpenNoPrefill | OpenPreload | OpenNoReadThread; }, "m", kPlay},
      {"", "/c.m", [](PlayerSettings& s) { s.hideCursor = 1; }, ".m", kPlay},
      {"", "/cx m", kDefaults, "/cx m", kHelp},
      {"", "/c0 m", kDefaults, "/c0 m", kHelp},
      // Display options: grey only for exactly 1 hundred; modes above 7 are 7.
      {"", "/A105 m", [](PlayerSettings& s) { s.openFlags = OpenGrayscale | (5u << 28); }, "m", kPlay},
      {"", "/A205 m", [](PlayerSettings& s) { s.openFlags = 5u << 28; }, "m", kPlay},
      {"", "/A9 m", [](PlayerSettings& s) { s.openFlags = 7u << 28; }, "m", kPlay},
      {"", "/A-5 m", kDefaults, "m", kPlay},
      // Position and size.
      {"", "/X10 /y-20 m", [](PlayerSettings& s) { s.windowX = 10; s.windowY = -20; }, "m", kPlay},
      {"", "/w-2 /H480 m", [](PlayerSettings& s) { s.widthNumerator = -2; s.widthDenominator = 1; s.heightNumerator = 480; s.heightDenominator = 1; }, "m", kPlay},
      {"", "/W m", kDefaults, "/W m", kHelp},
      // Display modes: table entries, depth codes, values outside the tables.
      {"", "/D9 m", [](PlayerSettings& s) { s.blitFlags = 0x800000; s.screenWidth = s.displayModeWidth = 800; s.screenHeight = s.displayModeHeight = 600; s.displayModeDepth = 16; }, "m", kPlay},
      {"", "/D213 m", [](PlayerSettings& s) { s.blitFlags = 0x800000; s.screenWidth = s.displayModeWidth = 1280; s.screenHeight = s.displayModeHeight = 1024; s.displayModeDepth = 32; }, "m", kPlay},
      {"", "/D601 /B2 m", [](PlayerSettings& s) { s.blitFlags = 0x800002; s.screenWidth = s.displayModeWidth = 320; s.screenHeight = s.displayModeHeight = 200; s.displayModeDepth = 3; }, "m", kPlay},
      {"", "/D14 m", kDefaults, "m", kPlay},
      {"", "/D700 m", kDefaults, "m", kPlay},
      {"", "/D709 m", kDefaults, "m", kPlay},
      {"", "/D-9 m", kDefaults, "m", kPlay},
      {"", "/B10 m", [](PlayerSettings& s) { s.blitFlags = 10; }, "m", kPlay},
      // Failures: malformed, repeated, unknown, out of 32 bits, no name.
      {"", "/Lx m", kDefaults, "/Lx m", kHelp},
      {"", "/L2 /L3 m", [](PlayerSettings& s) { s.loopCount = 2; }, "/L3 m", kHelp},
      {"", "/V m", kDefaults, "/V m", kHelp},
      {"", "/X2147483648 m", kDefaults, "/X2147483648 m", kHelp},
      {"", "/X-2147483648 /Y2147483647 m", [](PlayerSettings& s) { s.windowX = INT32_MIN; s.windowY = INT32_MAX; }, "m", kPlay},
      {"", "/F1.00000000000000000001 m", kDefaults, "/F1.00000000000000000001 m", kHelp},
      {"", "/F2147483648 m", kDefaults, "/F2147483648 m", kHelp},
      {"", "/L2", [](PlayerSettings& s) { s.loopCount = 2; }, "", kHelp},
      {"", "", kDefaults, "", kHelp},
      // Switches stuck together and to names.
      {"", "/L2/f15 m", [](PlayerSettings& s) { s.loopCount = 2; s.rateNumerator = 15; s.rateDenominator = 1; s.openFlags = OpenRateOverride; }, "m", kPlay},
      // The start-up line and the command line meet with no blank between.
      {"/d9", "x.vxm", [](PlayerSettings& s) { s.blitFlags = 0x800000; s.screenWidth = s.displayModeWidth = 800; s.screenHeight = s.displayModeHeight = 600; s.displayModeDepth = 16; }, "x.vxm", kPlay},
      {":121344 /f30 /r /c /w0 /h0 /e1048500 /d9", "",
       [](PlayerSettings& s) {
         s.rateNumerator = 30; s.rateDenominator = 1; s.fillScreen = 1; s.windowStyle = 2; s.hideCursor = 1;
         s.widthDenominator = 1; s.heightDenominator = 1; s.readBufferSize = 1048500;
         s.openFlags = OpenRateOverride | OpenReadBufferSize; s.blitFlags = 0x800000;
         s.screenWidth = s.displayModeWidth = 800; s.screenHeight = s.displayModeHeight = 600; s.displayModeDepth = 16;
       },
       ":121344", kPlay},
      // Cancellations from the command line undo the start-up line.
      {":121344 /f30 /r /c ", "/-c /-r /-f /L", [](PlayerSettings& s) { s.loopCount = 0; }, ":121344", kPlay},
      {"/c ", "m /-", [](PlayerSettings& s) { s.hideCursor = 1; }, "m", kPlay},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(std::string("start-up \"") + c.startupLine + "\" command \"" + c.commandLine + "\"");
    char text[kCommandTextBytes];
    PlayerSettings settings = StartSettings();
    CommandTextOutcome outcome = CommandTextBuild(text, settings, c.startupLine, c.commandLine);
    PlayerSettings expected = StartSettings();
    c.expect(expected);
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(Trimmed(text), c.remaining);
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(ParseSwitches, DisplayModeTables) {
  // The resolutions r = 1..13 and depth codes d = 0..6 as the help lists them.
  const int32_t sizes[13][2] = {{320, 200}, {320, 240}, {320, 400}, {400, 300},  {480, 360},
                                {512, 384}, {640, 400}, {640, 480}, {800, 600},  {960, 720},
                                {1024, 768}, {1152, 864}, {1280, 1024}};
  const int32_t depths[7] = {16, 24, 32, 8, 1, 2, 3};
  for (int d = 0; d <= 7; ++d) {
    for (int r = 0; r <= 14; ++r) {
      std::string command = "/D" + std::to_string(d * 100 + r) + " m";
      char text[kCommandTextBytes];
      PlayerSettings settings = StartSettings();
      ASSERT_EQ(CommandTextBuild(text, settings, "", command.c_str()), kPlay) << command;
      bool inside = r >= 1 && r <= 13 && d <= 6;
      PlayerSettings expected = StartSettings();
      if (inside) {
        expected.blitFlags = kBlitDisplayModeSet;
        expected.screenWidth = expected.displayModeWidth = sizes[r - 1][0];
        expected.screenHeight = expected.displayModeHeight = sizes[r - 1][1];
        expected.displayModeDepth = depths[d];
      }
      EXPECT_EQ(settings, expected) << command;
    }
  }
}

TEST(CancelSwitches, RemovesEarlierSwitchesOfTheLetter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/r /c /-c m", "/r   m"},
      {"/C1 /c /-c m", "   m"},         // case and argument do not matter
      {"/c/-c", ""},                    // an argument ends at '/'
      {"/c1/r /-c m", "/r  m"},
      {"/-c /c", " /c"},                // later switches are not touched
      {"/e100/-e/e200", "/e200"},
      {"/d9x.vxm y /-d", " y "},        // the whole argument goes, name included
      {"/r /c /-r /-c x", "    x"},
      {"/f30 /-", "/f30 "},             // a trailing pair is cut off
      {"/-", ""},
      {"a /- b /-", "a b "},            // blank as the letter: removes nothing earlier
      {"no switches", "no switches"},
  };
  for (const Case& c : cases) {
    char text[kCommandTextBytes];
    std::strcpy(text, c.in);
    CancelSwitches(text);
    EXPECT_STREQ(text, c.out) << "in: " << c.in;
  }
}

TEST(CommandText, NeverPassesItsBuffer) {
  // Appending stops short of the last byte; nothing is partly appended.
  char text[kCommandTextBytes + 16];
  std::memset(text, 'G', sizeof text);  // guard bytes past the buffer
  std::string first(1000, 'a');
  std::strcpy(text, first.c_str());
  EXPECT_FALSE(CommandTextAppend(text, std::string(24, 'b').c_str()));
  EXPECT_EQ(std::strlen(text), 1000u);
  EXPECT_TRUE(CommandTextAppend(text, std::string(23, 'b').c_str()));
  EXPECT_EQ(std::strlen(text), kCommandTextBytes - 1);
  EXPECT_FALSE(CommandTextAppend(text, "c"));
  EXPECT_TRUE(CommandTextAppend(text, ""));
  for (size_t i = kCommandTextBytes; i < sizeof text; ++i) EXPECT_EQ(text[i], 'G');

  // A start-up line and command line that together pass the buffer are
  // refused whole rather than cut (a cut could turn /e1048500 into /e10).
  PlayerSettings settings = StartSettings();
  std::string line(511, ' ');
  std::string command = "/e1048500 " + std::string(502, 'm');  // 511 + 512 = 1023: fits
  EXPECT_EQ(CommandTextBuild(text, settings, line.c_str(), command.c_str()), kPlay);
  EXPECT_EQ(settings.readBufferSize, 1048500);
  command += "m";
  settings = StartSettings();
  EXPECT_EQ(CommandTextBuild(text, settings, line.c_str(), command.c_str()), kHelp);
}

// ---------------------------------------------------------------- profile

class QuickPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDirMake("vexo_quickplay_");
    ASSERT_FALSE(dir_.empty());
    ProfileSetPath((dir_ + "/profile.ini").c_str());
  }
  void TearDown() override {
    ProfileSetPath(nullptr);
    std::remove((dir_ + "/profile.ini").c_str());
    ScratchDirRemove(dir_);
  }
  std::string dir_;
};

TEST_F(QuickPlay, ProfileStringJoinsTheTextAfterCancellations) {
  struct Case {
    const char* quickPlay;  // null: no profile entry
    const char* startupLine;
    const char* commandLine;
    Change expect;
    const char* remaining;
    CommandTextOutcome outcome;
  } cases[] = {
      {"/q /L2", "", "/! m", [](PlayerSettings& s) { s.showStatistics = 1; s.loopCount = 2; }, "m", kPlay},
      // Joined with no blank: the name runs into the profile's first switch.
      {"/q", "", "m /!", [](PlayerSettings& s) { s.showStatistics = 1; }, "m", kPlay},
      {"2 /q", "", "m /L/!", [](PlayerSettings& s) { s.showStatistics = 1; s.loopCount = 2; }, "m", kPlay},
      // The profile may also name movies.
      {"/s other", "", "/!", [](PlayerSettings& s) { s.showSummary = 1; }, "other", kPlay},
      // Cancellations have already run: a /-c from the profile stays, and
      // so does the /c it would have cancelled.
      {"/-c", "/c ", "/! m", [](PlayerSettings& s) { s.hideCursor = 1; }, "m/-c", kHelp},
      {nullptr, "", "/! m", kDefaults, "m", kPlay},
      // Without /! the profile is not read.
      {"/q", "", "m", kDefaults, "m", kPlay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("profile \"") + (c.quickPlay ? c.quickPlay : "(none)") + "\" command \"" +
                 c.commandLine + "\"");
    ASSERT_TRUE(ProfileWriteString(kProfileSection, kQuickPlayKey, c.quickPlay));
    char text[kCommandTextBytes];
    PlayerSettings settings = StartSettings();
    CommandTextOutcome outcome = CommandTextBuild(text, settings, c.startupLine, c.commandLine);
    PlayerSettings expected = StartSettings();
    c.expect(expected);
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(Trimmed(text), c.remaining);
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(QuickPlay, ProfileStringThatDoesNotFitShowsHelp) {
  ASSERT_TRUE(ProfileWriteString(kProfileSection, kQuickPlayKey, "/q /s"));
  char text[kCommandTextBytes];
  PlayerSettings settings = StartSettings();
  // "/! " and 1018 names' bytes: 1019 bytes once "/!" is gone, and the five
  // of "/q /s" would make 1024, one more than the text holds.
  std::string command = "/! " + std::string(1018, 'm');
  EXPECT_EQ(CommandTextBuild(text, settings, "", command.c_str()), kHelp);
  EXPECT_EQ(std::strlen(text), 1019u);  // nothing appended
  EXPECT_EQ(settings.showSummary, 0);
  // One byte shorter and it fits.
  command.pop_back();
  settings = StartSettings();
  EXPECT_EQ(CommandTextBuild(text, settings, "", command.c_str()), kPlay);
  EXPECT_EQ(settings.showSummary, 1);
}

// ---------------------------------------------------------------- names

std::vector<std::string> TakeAllNames(char* text) {
  std::vector<std::string> names;
  for (int guard = 0; guard < 64; ++guard) {
    char name[kMovieNameBytes];
    TakeMovieName(name, text);
    if (name[0] == '\0' && text[0] == '\0') break;
    names.push_back(name);
  }
  return names;
}

TEST(TakeMovieName, SplitsQuotesAndTrims) {
  struct Case {
    const char* text;
    const char* name;
    const char* rest;
  } cases[] = {
      {"  movie  next one ", "movie", "next one"},
      {"\"My Movie.vxm\"  next", "My Movie.vxm", "next"},
      {"\" spaced \"rest", "spaced", "rest"},
      {"\"unterminated name ", "\"unterminated name", ""},
      {"\t:121344\tb", ":121344", "b"},
      {"a.vxm, b.vxm", "a.vxm,", "b.vxm"},  // commas do not separate names
      {"file.bin|4096 x", "file.bin|4096", "x"},
      {"", "", ""},
      {"   ", "", ""},
      {"\xC3\xA9t\xC3\xA9.vxm", "\xC3\xA9t\xC3\xA9.vxm", ""},  // bytes above 127 are not blanks
      // Escapes the argv adapter writes are decoded; stray escape bytes stay.
      {"\x7F" "2Fhome\x7F" "2FMy\x7F" "20Movies\x7F" "2Fa x", "/home/My Movies/a", "x"},
      {"a\x7Fzz \x7F" "2", "a\x7Fzz", "\x7F" "2"},
  };
  for (const auto& c : cases) {
    char text[kCommandTextBytes];
    std::strcpy(text, c.text);
    char name[kMovieNameBytes];
    std::memset(name, 'G', sizeof name);
    TakeMovieName(name, text);
    EXPECT_STREQ(name, c.name) << "text: " << c.text;
    EXPECT_STREQ(text, c.rest) << "text: " << c.text;
  }
}

TEST(TakeMovieName, LongestNameIsNotCut) {
  char text[kCommandTextBytes];
  std::string longName(kCommandTextBytes - 1, 'n');
  std::strcpy(text, longName.c_str());
  char name[kMovieNameBytes];
  TakeMovieName(name, text);
  EXPECT_EQ(std::string(name), longName);
  EXPECT_STREQ(text, "");
}

TEST(HasExtension, LooksAfterTheLastSeparator) {
  struct Case {
    const char* name;
    bool has;
  } cases[] = {
      {"movie", false},          {"movie.dat", true},       {"dir.v\\movie", false},
      {"dir.v/movie", false},    {"c:movie", false},        {"a.b:movie.x", true},
      {"/home/u/My.Movies/a", false}, {"./a", false},       {"../a.vxm", true},
      {".hidden", true},         {"", false},               {"trailing.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasExtension(c.name), c.has) << c.name;
}

TEST(MovieNameParse, FormsOfAMovieName) {
  const std::string longest(kMovieNameBytes - 5, 'a');  // with ".vxm" it just fits
  const std::string tooLong(kMovieNameBytes - 4, 'a');
  struct Case {
    std::string name;
    MovieNameKind kind;
    std::string path;
    int64_t offset;
    const char* error;
  } cases[] = {
      {":0", MovieNameKind::ThisProgram, "", 0, nullptr},
      {":123456", MovieNameKind::ThisProgram, "", 123456, nullptr},
      {":9223372036854775799", MovieNameKind::ThisProgram, "", 9223372036854775799, nullptr},
      {":9223372036854775808", MovieNameKind::ThisProgram, "", 0, kTextExeOpenFailed},  // past 2^63
      {":", MovieNameKind::ThisProgram, "", 0, kTextExeOpenFailed},
      {":12x", MovieNameKind::ThisProgram, "", 0, kTextExeOpenFailed},
      {":-1", MovieNameKind::ThisProgram, "", 0, kTextExeOpenFailed},
      {"clip.vxm|4096", MovieNameKind::FileAtOffset, "clip.vxm", 4096, nullptr},
      {"a|b|77", MovieNameKind::FileAtOffset, "a|b", 77, nullptr},  // the last bar
      {"player|0", MovieNameKind::FileAtOffset, "player", 0, nullptr},  // no extension added
      {"clip.vxm|", MovieNameKind::File, "clip.vxm|", 0, nullptr},  // no digits: part of the name
      {"clip|x1", MovieNameKind::File, "clip|x1.vxm", 0, nullptr},
      {"clip", MovieNameKind::File, "clip.vxm", 0, nullptr},
      {"dir.d/clip", MovieNameKind::File, "dir.d/clip.vxm", 0, nullptr},
      {"clip.dat", MovieNameKind::File, "clip.dat", 0, nullptr},
      {"c:clip", MovieNameKind::File, "c:clip.vxm", 0, nullptr},
      {longest, MovieNameKind::File, longest + ".vxm", 0, nullptr},
      {tooLong, MovieNameKind::File, tooLong, 0, "Error opening file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    const MovieNameForm form = MovieNameParse(c.name.c_str());
    EXPECT_EQ(form.kind, c.kind);
    EXPECT_EQ(form.path, c.path);
    EXPECT_EQ(form.offset, c.offset);
    EXPECT_STREQ(form.error, c.error);
  }
}

// ---------------------------------------------------------------- argv

TEST(CommandArgIsSwitchText, OneLetterFormsOnly) {
  struct Case {
    const char* arg;
    bool isSwitch;
  } cases[] = {
      {"/L2", true},   {"/f29.97", true}, {"/r", true},      {"/-c", true},     {"/-", true},
      {"/!", true},    {"/#77", true},    {"/", true},       {"/r/c", true},    {"/V", true},
      {"/x.vxm", true},  // a one-letter root name reads as a switch: write //x.vxm
      // A letter and more text without a further '/': switch text unless a
      // file has that name (below); a switch that does not fit brings the help.
      {"/Lx", true}, {"/rc", true}, {"/home/u/a.vxm", false},
      {"//x.vxm", false}, {"/2019/a", false}, {"./L2", false}, {"x/L2", false}, {"L2", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandArgIsSwitchText(c.arg), c.isSwitch) << c.arg;
}

TEST(CommandArgIsSwitchText, AFileOfThatNameStaysAName) {
  MemoryFiles files;
  files.add("/Lx", {1});
  files.add("/movie.vxm", {1});
  EXPECT_FALSE(CommandArgIsSwitchText("/Lx"));
  EXPECT_FALSE(CommandArgIsSwitchText("/movie"));  // played as /movie.vxm
  EXPECT_TRUE(CommandArgIsSwitchText("/Ly"));
}

TEST(CommandLineFromArgs, PathsSurviveTheSwitchSyntax) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    Change expect;
    std::vector<std::string> names;
    CommandTextOutcome outcome;
  } cases[] = {
      {{"/home/u/My Movies/a.vxm", "/L2", "/f15"},
       [](PlayerSettings& s) { s.loopCount = 2; s.rateNumerator = 15; s.rateDenominator = 1; s.openFlags = OpenRateOverride; },
       {"/home/u/My Movies/a.vxm"}, kPlay},
      // Slashes inside names never reach the scanner, even where they look
      // like switches.
      {{"/data/x2/L3/a b.vxm"}, kDefaults, {"/data/x2/L3/a b.vxm"}, kPlay},
      {{"My Movies/b", "../c d/e.vxm", "/r", "./f"}, [](PlayerSettings& s) { s.fillScreen = 1; s.windowStyle = 2; },
       {"My Movies/b", "../c d/e.vxm", "./f"}, kPlay},
      // Quotes, edge blanks, tabs, escape bytes and UTF-8 in names.
      {{"a\"b.vxm", " lead and trail ", "tab\there", "esc\x7F" "41", "\xC3\xA9t\xC3\xA9"}, kDefaults,
       {"a\"b.vxm", " lead and trail ", "tab\there", "esc\x7F" "41", "\xC3\xA9t\xC3\xA9"}, kPlay},
      // One argument may hold several switches.
      {{"/r /c", "m"}, [](PlayerSettings& s) { s.fillScreen = s.hideCursor = 1; s.windowStyle = 2; }, {"m"}, kPlay},
      // After "--" everything is a name; "//" also keeps a name one letter long.
      {{"/q", "--", "/x.vxm", "/L2"}, [](PlayerSettings& s) { s.showStatistics = 1; }, {"/x.vxm", "/L2"}, kPlay},
      {{"//x.vxm"}, kDefaults, {"//x.vxm"}, kPlay},
      // Empty arguments vanish.
      {{"", "m", ""}, kDefaults, {"m"}, kPlay},
      // Switch text that does not parse brings up the help.
      {{"/x.vxm"}, kDefaults, {}, kHelp},
      {{"/V", "m"}, kDefaults, {}, kHelp},
      {{"/"}, kDefaults, {}, kHelp},
      {{"m", "--help"}, kDefaults, {}, kHelp},
      {{"-h"}, kDefaults, {}, kHelp},
      {{"/?"}, kDefaults, {}, kHelp},
      {{"/Lx", "m"}, kDefaults, {}, kHelp},
      {{"--", "-h", "--help"}, kDefaults, {"-h", "--help"}, kPlay},
      {{}, kDefaults, {}, kHelp},
      {{"/L3"}, [](PlayerSettings& s) { s.loopCount = 3; }, {}, kHelp},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"vexoplay"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const char* a : c.args) trace += std::string("[") + a + "] ";
    SCOPED_TRACE(trace);
    char text[kCommandTextBytes];
    PlayerSettings settings = StartSettings();
    // This binary carries an empty start-up line.
    CommandTextOutcome outcome = PlayerReadCommandText(text, settings, static_cast<int>(argv.size()), argv.data());
    PlayerSettings expected = StartSettings();
    c.expect(expected);
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == kPlay) {
      EXPECT_EQ(TakeAllNames(text), c.names);
    }
  }
}

TEST(CommandLineFromArgs, JoinsTheStartupLineAsTheWindowsTextWould) {
  // A start-up line ending in a number switch runs into the first name;
  // a cancellation on the command line undoes the line's switch.
  const char* argv[] = {"vexoplay", "/home/u/a b.vxm", "/-c"};
  char line[kCommandTextBytes];
  ASSERT_TRUE(CommandLineFromArgs(line, sizeof line, 3, argv));
  char text[kCommandTextBytes];
  PlayerSettings settings = StartSettings();
  ASSERT_EQ(CommandTextBuild(text, settings, "/c /d9", line), kPlay);
  EXPECT_EQ(settings.hideCursor, 0);
  EXPECT_EQ(settings.displayModeWidth, 800);
  EXPECT_EQ(TakeAllNames(text), std::vector<std::string>{"/home/u/a b.vxm"});
}

TEST(CommandLineFromArgs, RefusesWhatDoesNotFit) {
  // Each blank of a name costs three bytes once encoded: 340 blanks take 1020.
  std::string spaces(340, ' ');
  struct Case {
    const char* last;
    bool fits;
  } cases[] = {
      {"ab", true},    // 1020 + " ab" = 1023, the most the line holds
      {"abc", false},  // one byte more
      {"a b", false},  // an escape is written whole or not at all
  };
  for (const auto& c : cases) {
    const char* argv[] = {"vexoplay", spaces.c_str(), c.last};
    char line[kCommandTextBytes + 16];
    std::memset(line, 'G', sizeof line);
    EXPECT_EQ(CommandLineFromArgs(line, kCommandTextBytes, 3, argv), c.fits) << c.last;
    EXPECT_EQ(std::strlen(line), c.fits ? kCommandTextBytes - 1 : 0u) << c.last;
    for (size_t i = kCommandTextBytes; i < sizeof line; ++i) ASSERT_EQ(line[i], 'G');
  }
  // The player then shows the help.
  const char* argv[] = {"vexoplay", spaces.c_str(), "abc"};
  char text[kCommandTextBytes];
  PlayerSettings settings = StartSettings();
  EXPECT_EQ(PlayerReadCommandText(text, settings, 3, argv), kHelp);
}

TEST(CommandText, RandomTextsStayInBoundsAndEnd) {
  // Seeded texts rich in the characters the scanner and the splitter look
  // at; ASan watches the buffers, the checks watch the invariants.
  std::mt19937 random(2024);
  const char alphabet[] = "//////--;;..\"\"  \t09123456789LFTMEUIZSQJRCNGPKAXYWHDB#!lfx:|\x7f\xc3\xa9";
  for (int round = 0; round < 5000; ++round) {
    std::string line, command;
    for (size_t n = random() % 40; n > 0; --n) line += alphabet[random() % (sizeof alphabet - 1)];
    for (size_t n = random() % 900; n > 0; --n) command += alphabet[random() % (sizeof alphabet - 1)];
    char text[kCommandTextBytes];
    PlayerSettings settings = StartSettings();
    CommandTextOutcome outcome = CommandTextBuild(text, settings, line.c_str(), command.c_str());
    ASSERT_LT(std::strlen(text), kCommandTextBytes);
    ASSERT_EQ(outcome == kHelp, CommandTextNeedsHelp(text) || line.size() + command.size() >= kCommandTextBytes);
    ASSERT_EQ(settings.openFlags & ~0x796A7000u, 0u);  // only the bits switches set
    int names = 0;
    while (text[0] != '\0') {
      size_t before = std::strlen(text);
      char name[kMovieNameBytes];
      TakeMovieName(name, text);
      ASSERT_LT(std::strlen(text), before);
      ASSERT_LE(std::strlen(name), before);
      ASSERT_LT(++names, 1000);
    }
  }
}

// ---------------------------------------------------------------- pending

TEST(PendingOpenValues, HandsOverOnlyWhatIsSet) {
  struct Case {
    Change settings;
    PendingOpenValues expected;
  } cases[] = {
      {kDefaults, {}},
      {[](PlayerSettings& s) { s.rateNumerator = 0; s.rateDenominator = 0; }, {0, 0, -1, -1, -1}},
      {[](PlayerSettings& s) { s.rateNumerator = -1; s.rateDenominator = 1; }, {}},
      {[](PlayerSettings& s) { s.rateNumerator = 30000; s.rateDenominator = 1001; s.trackId = 3; s.readSpeed = 9000; s.readBufferSize = 0; },
       {30000, 1001, 3, 9000, 0}},
  };
  for (const auto& c : cases) {
    PlayerSettings s = StartSettings();
    c.settings(s);
    EXPECT_EQ(PendingOpenValuesFrom(s), c.expected);
  }
}

}  // namespace
