// Scripted runs of the whole player on the test back-ends: virtual clock,
// in-memory files, scripted display and desktop services. Each run records
// which frame of which movie was presented when, the boxes shown and the
// exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/display_testing.h"
#include "platform/sound_device.h"
#include "platform/testing.h"
#include "platform/ui_testing.h"
#include "player/player.h"
#include "tests/fixtures/vxm_builder.h"

namespace {

// Movies are told apart by their width: a 64, b 80, c 96; the card is 224.
std::string MovieLetter(uint32_t width) {
  switch (width) {
    case 64: return "a";
    case 80: return "b";
    case 96: return "c";
    case 224: return "card";
    default: return std::string(1, 'w').append(std::to_string(width));
  }
}

struct ScriptStep {
  uint32_t at;  // milliseconds after the run started
  DisplayEventKind kind;
  int32_t character;
};

struct Presented {
  std::string movie;
  int32_t frame;
  uint32_t at;
};

class PlayerRun : public ::testing::Test {
 protected:
  PlayerRun() {
    previousSound_ = PlatformSetSoundDevice(nullptr);
    // CTest runs cases in parallel processes: each gets a profile of its own.
    profilePath_ = ::testing::TempDir() + "player_run_profile." + std::to_string(::getpid()) + ".ini";
    std::remove(profilePath_.c_str());
    ProfileSetPath(profilePath_.c_str());
    PlayerSetSiteRoot("");
    // 3 frames of 64x48, 2 of 80x48, 4 of 96x48, all at 25 frames per second.
    files_.add("a.vxm", VxmSimpleMovie(3, 0, 64, 48));
    files_.add("b.vxm", VxmSimpleMovie(2, 0, 80, 48));
    files_.add("c.vxm", VxmSimpleMovie(4, 0, 96, 48));
    files_.add("junk.vxm", std::vector<uint8_t>(200, 'x'));
  }
  ~PlayerRun() override {
    PlayerSetHooks(nullptr);
    ProfileSetPath(nullptr);
    PlatformSetSoundDevice(previousSound_);
  }

  // Runs the player with these arguments (no background reading thread, so
  // that only the loop moves the virtual clock).
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "/k");
    args.insert(args.begin(), "vexoplay");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    start_ = clock_.now();
    PlayerHooks hooks = {&PlayerRun::Pass, &PlayerRun::OnPresented, this};
    PlayerSetHooks(&hooks);
    int code = PlayerMain(int(argv.size()), argv.data());
    end_ = clock_.now() - start_;
    return code;
  }

  // The presented frames with consecutive card frames folded into one.
  std::string Sequence() const {
    std::string out;
    std::string last;
    for (const Presented& p : presented_) {
      std::string item = p.movie;
      if (item != "card") item.append(std::to_string(p.frame));
      if (item == "card" && last == "card") continue;
      if (!out.empty()) out.push_back(' ');
      out.append(item);
      last = item;
    }
    return out;
  }

  uint32_t FirstPresentedAt(const std::string& movie) const {
    for (const Presented& p : presented_) {
      if (p.movie == movie) return p.at;
    }
    return UINT32_MAX;
  }

  static void Pass(void* context) {
    auto* self = static_cast<PlayerRun*>(context);
    const uint32_t now = self->clock_.now() - self->start_;
    if (now >= self->failLocksAt_) {
      self->failLocksAt_ = UINT32_MAX;
      self->display_.failLocks(1 << 30);
    }
    if (now >= self->raiseAt_) {
      self->raiseAt_ = UINT32_MAX;
      ::raise(SIGTERM);
    }
    while (self->next_ < self->script_.size() && self->script_[self->next_].at <= now) {
      const ScriptStep& s = self->script_[self->next_++];
      self->display_.pushEvent({s.kind, nullptr, s.character, 0});
    }
    // A run that never ends is a failure, not a hang.
    if (++self->passes_ == 2'000'000) {
      ADD_FAILURE() << "the player did not stop";
      self->display_.pushEvent({DisplayEventKind::Quit, nullptr, 0, 0});
    }
  }
  static void OnPresented(void* context, uint32_t width, uint32_t, int32_t frame) {
    auto* self = static_cast<PlayerRun*>(context);
    self->presented_.push_back({MovieLetter(width), frame, self->clock_.now() - self->start_});
  }

  std::vector<std::string> BoxCaptions() const {
    std::vector<std::string> out;
    for (auto& b : ui_.boxes) out.push_back(b.caption);
    return out;
  }

  VirtualClock clock_{5000};
  MemoryFiles files_;
  TestDisplay display_;
  TestUi ui_;
  std::vector<ScriptStep> script_;
  size_t next_ = 0;
  uint64_t passes_ = 0;
  std::vector<Presented> presented_;
  uint32_t start_ = 0, end_ = 0;
  std::string profilePath_;
  uint32_t raiseAt_ = UINT32_MAX;      // a SIGTERM arrives at this time of the run
  uint32_t failLocksAt_ = UINT32_MAX;  // every surface lock fails from this time on
  const SoundDeviceOps* previousSound_;
};

// ------------------------------------------------------------ loops, lists

struct LoopCase {
  std::vector<std::string> args;
  std::string sequence;
};

class PlayerLoops : public PlayerRun, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(PlayerLoops, PlaysTheFramesInOrderThenTheCard) {
  EXPECT_EQ(Run(GetParam().args), 0);
  EXPECT_EQ(Sequence(), GetParam().sequence);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(display_.count("windowDestroy"), 1);
  EXPECT_EQ(files_.openFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerLoops,
    ::testing::Values(
        LoopCase{{"a"}, "a1 a2 a3 card"}, LoopCase{{"/L1", "a.vxm"}, "a1 a2 a3 card"},
        LoopCase{{"/L3", "a"}, "a1 a2 a3 a1 a2 a3 a1 a2 a3 card"},
        LoopCase{{"a", "b"}, "a1 a2 a3 b1 b2 card"},
        LoopCase{{"/L2", "a", "b"}, "a1 a2 a3 b1 b2 a1 a2 a3 b1 b2 card"},
        LoopCase{{"/L2", "b", "a", "c"}, "b1 b2 a1 a2 a3 c1 c2 c3 c4 b1 b2 a1 a2 a3 c1 c2 c3 c4 card"},
        // An offset into a named file, no extension added.
        LoopCase{{"b.vxm|0"}, "b1 b2 card"}));

// ---------------------------------------------------------------- timing

// The summary's style line for the primary surface: the style's name, and
// on the SDL2 back-ends what it uses there.
std::string PrimaryStyleLine() {
  std::string line = "Blitting style: DirectDraw primary surface";
  const char* use = PlayerStyleUse(StylePrimary);
  if (use[0] != '\0') line.append(" (").append(use).append(")");
  return line;
}

TEST_F(PlayerRun, HoldsTheLastFrameAFrameTimeAndTheCardFor2250Milliseconds) {
  ASSERT_EQ(Run({"a"}), 0);
  ASSERT_EQ(Sequence(), "a1 a2 a3 card");
  // 25 frames per second: a frame every 40 ms, the last held 40 ms as well.
  const uint32_t first = presented_[0].at;
  EXPECT_NEAR(double(presented_[1].at - first), 40, 2);
  EXPECT_NEAR(double(presented_[2].at - first), 80, 2);
  const uint32_t card = FirstPresentedAt("card");
  EXPECT_NEAR(double(card - first), 120, 2);
  EXPECT_NEAR(double(end_ - card), 2250, 12);
  EXPECT_LE(clock_.longestSleepMs(), 10u);
}

// ------------------------------------------------------------------ keys

struct KeyCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<ScriptStep> script;
  std::string sequence;
};

class PlayerKeys : public PlayerRun, public ::testing::WithParamInterface<KeyCase> {};

constexpr DisplayEventKind kChar = DisplayEventKind::Character;

TEST_P(PlayerKeys, ActAsTheControlsSay) {
  script_ = GetParam().script;
  EXPECT_EQ(Run(GetParam().args), 0);
  EXPECT_EQ(Sequence(), GetParam().sequence);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerKeys,
    ::testing::Values(
        // '.' jumps to the next movie; with one movie under /L3 it ends all plays.
        KeyCase{"SkipInList", {"a", "b"}, {{50, kChar, '.'}}, "a1 a2 b1 b2 card"},
        KeyCase{"SkipEndsAllPlays", {"/L3", "a"}, {{50, kChar, '.'}}, "a1 a2 card"},
        KeyCase{"SkipInEndlessList", {"/L", "a", "b"}, {{50, kChar, '.'}, {180, kChar, 27}}, "a1 a2 b1 b2 a1 card"},
        KeyCase{"SkipDisabled", {"/U2", "a"}, {{50, kChar, '.'}}, "a1 a2 a3 card"},
        // Esc: the card at once; list and loops are dropped.
        KeyCase{"EscDuringPlay", {"/L", "a", "b"}, {{50, kChar, 27}}, "a1 a2 card"},
        KeyCase{"EscDisabled", {"/U4", "a"}, {{50, kChar, 27}}, "a1 a2 a3 card"},
        // Space pauses: nothing is presented until a second Space.
        KeyCase{"PauseAndResume", {"a"}, {{50, kChar, ' '}, {1000, kChar, ' '}}, "a1 a2 a3 card"},
        KeyCase{"PauseDisabled", {"/U1", "a"}, {{50, kChar, ' '}}, "a1 a2 a3 card"},
        // Other keys do nothing.
        KeyCase{"OtherKeys", {"a"}, {{10, kChar, 'x'}, {20, kChar, 'z'}, {30, kChar, 8}}, "a1 a2 a3 card"},
        // q quits as Esc does, without the card; /U4 disables it as it does Esc.
        KeyCase{"QuitWithoutCard", {"/L", "a", "b"}, {{50, kChar, 'q'}}, "a1 a2"},
        KeyCase{"QuitDisabled", {"/U4", "a"}, {{50, kChar, 'q'}}, "a1 a2 a3 card"},
        // f, m, 9 and 0 change how it is shown and heard, never what is played.
        KeyCase{"ViewKeys", {"a"}, {{10, kChar, 'f'}, {20, kChar, 'm'}, {30, kChar, '9'}, {40, kChar, '0'}},
                "a1 a2 a3 card"}),
    [](const ::testing::TestParamInfo<KeyCase>& c) { return std::string(c.param.name); });

constexpr DisplayEventKind kKey = DisplayEventKind::KeyDown;

// Right and Left: 10 s (250 frames at 25 per second) forward and back,
// decoded from the key frame before the target; /U2 disables them as it
// does the skip key, and they are clamped to the movie.
TEST_F(PlayerRun, LeftAndRightSeekTenSeconds) {
  std::vector<uint8_t> movie = VxmSimpleMovie(600, 0, 64, 48);
  files_.add("long.vxm", movie);
  script_ = {{100, kKey, kDisplayKeyRight}, {300, kKey, kDisplayKeyRight}, {500, kKey, kDisplayKeyLeft},
             {700, kChar, 27}};
  ASSERT_EQ(Run({"long"}), 0);
  std::vector<int32_t> jumps;
  for (size_t i = 1; i < presented_.size(); ++i) {
    if (presented_[i].movie == "a" && presented_[i].frame != presented_[i - 1].frame + 1)
      jumps.push_back(presented_[i].frame - presented_[i - 1].frame);
  }
  EXPECT_EQ(jumps, (std::vector<int32_t>{251, 251, -249})) << Sequence();

  presented_.clear();
  next_ = 0;
  script_ = {{50, kKey, kDisplayKeyRight}, {100, kKey, kDisplayKeyLeft}};
  ASSERT_EQ(Run({"/U2", "a"}), 0);
  EXPECT_EQ(Sequence(), "a1 a2 a3 card");
  presented_.clear();
  next_ = 0;
  script_ = {{50, kKey, kDisplayKeyRight}};
  ASSERT_EQ(Run({"a"}), 0);
  EXPECT_EQ(Sequence(), "a1 a2 a3 card");  // past the end: the last frame
}

TEST_F(PlayerRun, FCoversTheScreenAndRestoresTheWindow) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  script_ = {{100, kChar, 'f'}, {300, kChar, 'f'}, {500, kChar, 27}};
  ASSERT_EQ(Run({"/X100", "/Y200", "long"}), 0);
  std::vector<std::string> places;
  for (const std::string& line : display_.log())
    if (line.rfind("windowPlace", 0) == 0) places.push_back(line);
  ASSERT_GE(places.size(), 3u);
  EXPECT_EQ(places[0], "windowPlace 100,200 72x75");
  EXPECT_EQ(places[1], "windowPlace -4,-23 1032x795");  // as /R places it
  EXPECT_EQ(places[2], "windowPlace 100,200 72x75");
}

TEST_F(PlayerRun, AStopSignalEndsThePlayerWithoutSummary) {
#ifdef _WIN32
  GTEST_SKIP() << "a stop comes from the console's control handler on Windows; raise(SIGTERM) would end the process";
#endif
  files_.add("long.vxm", VxmSimpleMovie(500, 0, 64, 48));
  PlatformCatchStopSignals();
  raiseAt_ = 200;
  EXPECT_EQ(Run({"/s", "long"}), 0);
  EXPECT_EQ(PlatformStopRequested(), SIGTERM);
  EXPECT_LT(end_, 400u);
  EXPECT_TRUE(ui_.boxes.empty());  // no summary box waits for a click
  EXPECT_EQ(files_.openFiles(), 0);
  EXPECT_EQ(display_.liveObjects(), 0);
  PlatformCatchStopSignals();  // forgets the request for the cases after this one
  EXPECT_EQ(PlatformStopRequested(), 0);
}

// A user's move goes through the same alignment and clamping as the
// player's own: the picture written straight onto the screen stays on it
// and keeps updating.
TEST_F(PlayerRun, AUserMoveIsClampedSoThePictureStaysOnTheScreen) {
  files_.add("long.vxm", VxmSimpleMovie(20, 0, 64, 48));
  script_ = {{100, DisplayEventKind::Moved, 1000}};
  ASSERT_EQ(Run({"/S", "long"}), 0);
  std::vector<std::string> places;
  for (const std::string& line : display_.log())
    if (line.rfind("windowPlace", 0) == 0) places.push_back(line);
  ASSERT_GE(places.size(), 2u);
  // The client starts at 1000 + 4; the picture (64 wide) must end by 1024.
  EXPECT_EQ(places[1], "windowPlace 956,0 72x75");
  EXPECT_EQ(Sequence().substr(0, 8), "a1 a2 a3");
  EXPECT_EQ(presented_.size() >= 20u, true);
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_NE(ui_.boxes.back().text.find(PrimaryStyleLine()), std::string::npos);
}

// When the automatically chosen style that writes straight onto the screen
// can no longer copy (here every lock of the screen fails from 100 ms on),
// the next style of the automatic order takes over instead of freezing.
TEST_F(PlayerRun, WhenTheScreenRefusesCopiesTheNextStyleShowsThePicture) {
  files_.add("long.vxm", VxmSimpleMovie(20, 0, 64, 48));
  failLocksAt_ = 100;
  ASSERT_EQ(Run({"long"}), 0);
  EXPECT_EQ(display_.count("dibCreate 64x-48"), 1);
  EXPECT_EQ(presented_.size() >= 20u, true);
}

TEST_F(PlayerRun, WhilePausedEachEnterShowsExactlyOneFrame) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  script_ = {{50, kChar, ' '}, {500, kChar, 13}, {700, kChar, 13}, {900, kChar, 27}};
  ASSERT_EQ(Run({"long"}), 0);
  // a1, a2 before the pause; one frame per Enter; then Esc shows the card.
  EXPECT_EQ(Sequence(), "a1 a2 a3 a4 card");
  // Each frame comes within a frame time or two of its Enter.
  EXPECT_GE(presented_[2].at, 500u);
  EXPECT_LT(presented_[2].at, 600u);
  EXPECT_GE(presented_[3].at, 700u);
  EXPECT_LT(presented_[3].at, 800u);
}

TEST_F(PlayerRun, EscDuringTheCardClosesAtOnce) {
  script_ = {{500, kChar, 27}};
  ASSERT_EQ(Run({"a"}), 0);
  EXPECT_EQ(Sequence(), "a1 a2 a3 card");
  EXPECT_NEAR(double(end_), 500, 12);
}

TEST_F(PlayerRun, SkipDuringTheCardDoesNothing) {
  script_ = {{500, kChar, '.'}};
  ASSERT_EQ(Run({"a"}), 0);
  EXPECT_NEAR(double(end_ - FirstPresentedAt("card")), 2250, 12);
}

// Sleeps that do not last what was asked: a scripted clock over the
// fixture's virtual one. From the first sleep at or after stallAt, one sleep
// lasts stallMs more than asked; while the clock is below shortUntil, sleeps
// return after a millisecond at most. Each sleep is logged with the loop pass it came in.
struct UnevenSleeps {
  VirtualClock* clock;
  const uint64_t* passes;
  uint32_t stallAt = UINT32_MAX, stallMs = 0, shortUntil = 0;
  bool stalled = false;
  struct Sleep {
    uint64_t pass;
    uint32_t asked;
    bool stall;
  };
  std::vector<Sleep> log;

  static UnevenSleeps* active;
  static uint32_t Read() { return active->clock->now(); }
  static void Sleep(uint32_t ms) {
    UnevenSleeps& u = *active;
    const uint32_t now = u.clock->now();
    const bool stall = !u.stalled && now >= u.stallAt;
    u.stalled = u.stalled || stall;
    u.log.push_back({*u.passes, ms, stall});
    u.clock->advance(now < u.shortUntil ? std::min(ms, 1u) : ms + (stall ? u.stallMs : 0));
  }
};
UnevenSleeps* UnevenSleeps::active = nullptr;

class PlayerPacing : public PlayerRun {
 protected:
  PlayerPacing() {
    sleeps_.clock = &clock_;
    sleeps_.passes = &passes_;
    UnevenSleeps::active = &sleeps_;
    previousClock_ = PlatformSetClockOps(&kOps);
  }
  ~PlayerPacing() override {
    PlatformSetClockOps(previousClock_);
    UnevenSleeps::active = nullptr;
  }
  static constexpr ClockOps kOps = {
      .timerRead = &UnevenSleeps::Read,
      .sleep = &UnevenSleeps::Sleep,
};
  UnevenSleeps sleeps_;
  const ClockOps* previousClock_;
};

// While paused each pass adds 1 (the movie waits) and 5 (paused) to the
// pacing counter and sleeps it off. A sleep that overran leaves the counter
// that far below zero, but never below -100, so the loop runs sleepless for
// at most 17 passes after a stall however long it was.
struct StallCase {
  uint32_t stallMs;
  uint64_t passesToNextSleep;
};

class PlayerStalls : public PlayerPacing, public ::testing::WithParamInterface<StallCase> {};

TEST_P(PlayerStalls, TheDebtOfAnOverlongSleepStopsAt100Milliseconds) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  sleeps_.stallAt = clock_.now() + 300;
  sleeps_.stallMs = GetParam().stallMs;
  script_ = {{50, kChar, ' '}, {GetParam().stallMs + 600, kChar, 27}};
  ASSERT_EQ(Run({"long"}), 0);
  EXPECT_EQ(Sequence(), "a1 a2 card");
  const auto stall = std::find_if(sleeps_.log.begin(), sleeps_.log.end(), [](auto& s) { return s.stall; });
  ASSERT_NE(stall, sleeps_.log.end());
  ASSERT_NE(stall + 1, sleeps_.log.end());
  EXPECT_EQ(stall->asked, 6u);
  EXPECT_EQ((stall + 1)->pass - stall->pass, GetParam().passesToNextSleep);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerStalls,
                         ::testing::Values(StallCase{1, 1},    // -1 + 6: sleeps on the next pass
                                           StallCase{30, 6},   // -30 + 5 * 6 = 0 still waits
                                           StallCase{90, 16},  // below the floor
                                           StallCase{100, 17}, StallCase{1000, 17}, StallCase{100000, 17}));

TEST_F(PlayerPacing, SleepsThatReturnEarlyNeverGrowPastTenMilliseconds) {
  // Paused, each pass adds 6 to the counter; for the first half second every
  // sleep lasts 1 ms, so the counter keeps what it could not sleep off and
  // would grow by 5 a pass; then the clock moves as it should.
  sleeps_.shortUntil = clock_.now() + 500;
  script_ = {{50, kChar, ' '}, {600, kChar, 27}};
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  ASSERT_EQ(Run({"long"}), 0);
  uint32_t longest = 0;
  size_t tens = 0;
  for (const auto& s : sleeps_.log) {
    longest = std::max(longest, s.asked);
    tens += s.asked == 10;
  }
  EXPECT_EQ(longest, 10u);
  EXPECT_GT(tens, 100u);
}

struct FocusCase {
  std::vector<std::string> args;
  DisplayEventKind loss;
  bool keepsPlaying;
};

class PlayerFocus : public PlayerRun, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(PlayerFocus, LosingTheFocusPausesUnlessJ) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  script_ = {{50, GetParam().loss, 0}, {1000, DisplayEventKind::FocusGained, 0}, {1100, kChar, 27}};
  ASSERT_EQ(Run(GetParam().args), 0);
  size_t during = 0;
  for (const Presented& p : presented_) during += p.movie == "a" && p.at > 60 && p.at < 1000;
  if (GetParam().keepsPlaying) {
    EXPECT_GT(during, 20u);
  } else {
    EXPECT_EQ(during, 0u);
  }
  // Regaining the focus resumes: frames come again before the Esc.
  size_t after = 0;
  for (const Presented& p : presented_) after += p.movie == "a" && p.at >= 1000 && p.at < 1100;
  EXPECT_GT(after, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerFocus,
                         ::testing::Values(FocusCase{{"long"}, DisplayEventKind::FocusLost, false},
                                           FocusCase{{"long"}, DisplayEventKind::Minimised, false},
                                           FocusCase{{"/J", "long"}, DisplayEventKind::FocusLost, true},
                                           FocusCase{{"/J", "long"}, DisplayEventKind::Minimised, true}));

TEST_F(PlayerRun, AUserPauseSurvivesAFocusRoundTrip) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  script_ = {{50, kChar, ' '}, {100, DisplayEventKind::FocusLost, 0}, {200, DisplayEventKind::FocusGained, 0},
             {1000, kChar, 27}};
  ASSERT_EQ(Run({"long"}), 0);
  EXPECT_EQ(Sequence(), "a1 a2 card");
}

TEST_F(PlayerRun, ClosingTheWindowEndsAtOnceWithoutSummary) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  script_ = {{100, DisplayEventKind::CloseRequested, 0}};
  ASSERT_EQ(Run({"/S", "long"}), 0);
  EXPECT_EQ(Sequence(), "a1 a2 a3");
  EXPECT_TRUE(ui_.boxes.empty());
}

// ------------------------------------------------------------ errors

struct ErrorCase {
  std::vector<std::string> args;
  std::string sequence;
  std::string caption;
  std::string text;
};

class PlayerErrors : public PlayerRun, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PlayerErrors, ShowTheirTextAndExitWithOne) {
  EXPECT_EQ(Run(GetParam().args), 1);
  EXPECT_EQ(Sequence(), GetParam().sequence);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, GetParam().caption);
  EXPECT_EQ(ui_.boxes[0].text.substr(0, GetParam().text.size()), GetParam().text);
  EXPECT_EQ(ui_.boxes[0].owner, nullptr);
  EXPECT_EQ(files_.openFiles(), 0);
  // Everything the display buffer made is released.
  EXPECT_EQ(display_.liveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerErrors,
    ::testing::Values(ErrorCase{{"missing"}, "", "Vexo Error", "Error opening file."},
                      ErrorCase{{"a", "missing"}, "a1 a2 a3", "Vexo Error", "Error opening file."},
                      ErrorCase{{"missing|20"}, "", "Vexo Error", "Error opening file."},
                      ErrorCase{{"junk"}, "", "Vexo Error", "Not a Vexo file."},
                      ErrorCase{{"/S", "/S", "a"}, "", "Vexo Video Player Help", "VexoPlay  V 1.0t"},
                      ErrorCase{{"/Y", "a"}, "", "Vexo Video Player Help", "VexoPlay  V 1.0t"},
                      ErrorCase{{}, "", "Vexo Video Player Help", "VexoPlay  V 1.0t"}));

TEST(PlayerWithoutDisplay, HelpNeedsNoDisplayAndAMovieGetsTheWindowError) {
  TestUi ui;
  const char* help[] = {"vexoplay"};
  EXPECT_EQ(PlayerMain(1, help), 1);
  const char* movie[] = {"vexoplay", "a.vxm"};
  EXPECT_EQ(PlayerMain(2, movie), 1);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].caption, "Vexo Video Player Help");
  EXPECT_EQ(ui.boxes[1].caption, "Windows");
  EXPECT_EQ(ui.boxes[1].text, "Error creating window.");
}

TEST_F(PlayerRun, AnUnknownParentWindowFailsTheWindow) {
  ui_.styleFails = true;
  EXPECT_EQ(Run({"/#77", "a"}), 1);
  ASSERT_EQ(ui_.styles.size(), 1u);
  EXPECT_EQ(ui_.styles[0].parent, 77);
  EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"Windows"});
}

TEST_F(PlayerRun, AReadErrorEndsThatMovieOnlyAndExitsWithOne) {
  std::vector<uint8_t> broken = VxmSimpleMovie(30, 50, 64, 48);
  MemoryFileBehaviour failing;
  failing.failAt = broken.size() - 200;
  files_.add("broken.vxm", broken, failing);
  EXPECT_EQ(Run({"/G", "broken", "b"}), 1);
  const std::string seq = Sequence();
  // The broken movie stops early; the next one and the card still play.
  EXPECT_EQ(seq.find("a30"), std::string::npos) << seq;
  EXPECT_NE(seq.find("b1 b2 card"), std::string::npos) << seq;
  EXPECT_TRUE(ui_.boxes.empty());
}

// ------------------------------------------------------------ summary

TEST_F(PlayerRun, SummaryAtExitAfterTheLastLoop) {
  ASSERT_EQ(Run({"/S", "a"}), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Vexo Playback Summary");
  EXPECT_EQ(ui_.boxes[0].kind, UiBoxKind::Information);
  const std::string& text = ui_.boxes[0].text;
  EXPECT_EQ(text.rfind("Video: 64 x 48 at 25.0 frames/sec\nTotal frames: 3\n\nTotal frames played: 3\n"
                       "Frame rate played: 25.0 frames/sec\n", 0), 0u) << text;
  // The style and mode of the last buffer, closed by then.
  const std::string lines = std::string("\n").append(PrimaryStyleLine()).append("\nVideo mode: 1024 x 768 at 16 bits\n");
  EXPECT_NE(text.find(lines), std::string::npos) << text;
}

TEST_F(PlayerRun, SummaryAfterEscCountsTheFramesUpToTheKey) {
  files_.add("long.vxm", VxmSimpleMovie(50, 0, 64, 48));
  script_ = {{100, kChar, 27}};
  ASSERT_EQ(Run({"/S", "long"}), 0);
  ASSERT_EQ(Sequence(), "a1 a2 a3 card");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("\nTotal frames: 50\n\nTotal frames played: 3\n"), std::string::npos)
      << ui_.boxes[0].text;
}

// ------------------------------------------------------------ placement

struct PlaceCase {
  std::vector<std::string> args;
  std::string place;        // the first windowPlace line
  std::string firstMovie;   // the movie as presented (its width says the doubling)
};

class PlayerPlacement : public PlayerRun, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlayerPlacement, PlacesAndSizesTheWindow) {
  ASSERT_EQ(Run(GetParam().args), 0);
  std::string place;
  for (const std::string& line : display_.log()) {
    if (line.rfind("windowPlace", 0) == 0) {
      place = line;
      break;
    }
  }
  EXPECT_EQ(place, GetParam().place);
  ASSERT_FALSE(presented_.empty());
  EXPECT_EQ(presented_[0].movie, GetParam().firstMovie);
}

// The test screen is 1024 x 768; the test window frame 8 x 27 (client offset 4, 23).
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerPlacement,
    ::testing::Values(
        // Centred: x (1024 - 72) / 2 = 476 (a multiple of 4), y (768 - 75) / 2 = 346.
        PlaceCase{{"a"}, "windowPlace 476,346 72x75", "a"},
        PlaceCase{{"/X10", "/Y20", "a"}, "windowPlace 12,20 72x75", "a"},
        // The picture's left edge is aligned on the screen: client x 14 -> 16.
        // /Q widens the window to the line (100 characters of 8 pixels, + 8)
        // and puts the video under it.
        PlaceCase{{"/X10", "/Y20", "/Q", "a"}, "windowPlace 12,20 808x91", "a"},
        // Doubling instead of stretching: width (mode 3), both (mode 4).
        PlaceCase{{"/X0", "/Y0", "/W128", "a"}, "windowPlace 0,0 136x75", "w128"},
        PlaceCase{{"/X0", "/Y0", "/w-2", "a"}, "windowPlace 0,0 136x75", "w128"},
        PlaceCase{{"/X0", "/Y0", "/W128", "/H96", "a"}, "windowPlace 0,0 136x123", "w128"},
        // /R: the client area covers the screen.
        PlaceCase{{"/R", "a"}, "windowPlace -4,-23 1032x795", "a"}));

TEST_F(PlayerRun, StatisticsLineIsDrawnCentredAboveTheVideo) {
  ASSERT_EQ(Run({"/X10", "/Y20", "/Q", "a"}), 0);
  ASSERT_GE(ui_.rendered.size(), 3u);
  EXPECT_EQ(ui_.rendered[0].substr(0, 7), "Fr: 1, ");
  // The video lies under the line, centred on a multiple of 4.
  EXPECT_NE(std::find(display_.log().begin(), display_.log().end(), "stretchBlt (0,0,808,16)<-(0,0,808,16)"),
            display_.log().end());
}

// ------------------------------------------------------------ version check

struct VersionCase {
  LocalDate today;
  const char* stored;  // null: none
  UiAnswer answer;
  bool asked;
  int exitCode;
};

class PlayerVersionCheck : public PlayerRun, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PlayerVersionCheck, AsksAtMostWeeklyAndClosesOnYes) {
  const VersionCase& c = GetParam();
  PlayerSetSiteRoot("https://example.invalid");
  PlatformSetLocalDate(&c.today);
  if (c.stored) ProfileWriteString(kProfileSection, "LastVersionCheckDate", c.stored);
  ui_.answers.push_back(c.answer);
  const int code = Run({"a"});
  PlatformSetLocalDate(nullptr);
  EXPECT_EQ(code, c.exitCode);
  const bool asked = !ui_.boxes.empty() && ui_.boxes[0].caption == "New version check...";
  EXPECT_EQ(asked, c.asked);
  char stored[32];
  ProfileGetString(kProfileSection, "LastVersionCheckDate", "none", stored, sizeof stored);
  if (c.asked) {
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", c.today.year, c.today.month, c.today.day);
    EXPECT_STREQ(stored, today);
    EXPECT_EQ(ui_.boxes[0].kind, UiBoxKind::Question);
    EXPECT_NE(ui_.boxes[0].owner, nullptr);
  }
  if (c.answer == UiAnswer::Yes && c.asked) {
    EXPECT_EQ(ui_.pages, std::vector<std::string>{"https://example.invalid/scripts/vexover.asp?ver=1.0t"});
    EXPECT_TRUE(presented_.empty());
  } else {
    EXPECT_TRUE(ui_.pages.empty());
    EXPECT_EQ(Sequence(), "a1 a2 a3 card");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerVersionCheck,
    ::testing::Values(
        VersionCase{{2000, 10, 9}, nullptr, UiAnswer::Yes, false, 0},  // not a month past the date
        VersionCase{{2000, 10, 10}, nullptr, UiAnswer::No, true, 0},
        VersionCase{{2024, 5, 20}, nullptr, UiAnswer::Yes, true, 1},
        VersionCase{{2024, 5, 20}, "2024-05-14", UiAnswer::Yes, false, 0},  // six days ago
        VersionCase{{2024, 5, 20}, "2024-05-12", UiAnswer::No, true, 0},    // eight days ago
        VersionCase{{2024, 3, 3}, "2024-02-26", UiAnswer::Yes, false, 0},   // the week reaches back a month
        VersionCase{{2024, 3, 3}, "2024-02-25", UiAnswer::No, true, 0}));

TEST_F(PlayerRun, NoSiteMeansNoPromptAndTheCardOpensNothing) {
  script_ = {{500, DisplayEventKind::LeftButtonUp, 0}};
  LocalDate late = {2030, 1, 1};
  PlatformSetLocalDate(&late);
  ASSERT_EQ(Run({"a"}), 0);
  PlatformSetLocalDate(nullptr);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(ui_.pages.empty());
}

TEST_F(PlayerRun, AClickOnTheCardOpensTheSite) {
  PlayerSetSiteRoot("https://example.invalid");
  LocalDate early = {2000, 9, 9};
  PlatformSetLocalDate(&early);
  script_ = {{50, DisplayEventKind::LeftButtonUp, 0}, {500, DisplayEventKind::LeftButtonUp, 0}};
  ASSERT_EQ(Run({"a"}), 0);
  PlatformSetLocalDate(nullptr);
  EXPECT_EQ(ui_.pages, std::vector<std::string>{"https://example.invalid"});
}

}  // namespace
