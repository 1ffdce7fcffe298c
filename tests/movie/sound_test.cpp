// The decoded-sound ring and pump on the test sound device: what the device
// plays is exactly what the packets decode to (16 and 8-bit, both output
// models, through ring wraps, to the drained end, and again after looping),
// the prefill when sound comes on, a held lock, underruns, and the ways a
// movie ends up silent. The movie's background thread pumps beside the test
// thread, so every check is on outcomes, whichever thread moved the sound.
#include <algorithm>

#include "movie/movie_internal.h"
#include "tests/movie/sound_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename Iterator>
bool AllSilence(Iterator from, Iterator to, uint8_t silence) {
  return std::all_of(from, to, [silence](uint8_t b) { return b == silence; });
}

Movie* OpenClip(const SoundClip& clip, uint32_t flags = 0) {
  Movie* m = MovieOpen(clip.file.data(), OpenFromMemory | flags);
  EXPECT_NE(m, nullptr) << MovieGetLastError();
  return m;
}

// ------------------------------------------------------------ playing

struct PlayCase {
  const char* name;
  SoundModel model;
  uint32_t rate, channels;
  bool wide;
  uint32_t countTrim;
  bool deviceThread;
};

class SoundPlays : public ::testing::TestWithParam<PlayCase> {};

TEST_P(SoundPlays, DevicePlaysExactlyTheDecodedSoundToTheEnd) {
  const PlayCase& c = GetParam();
  SoundClipPlan plan;
  plan.rate = c.rate;
  plan.channels = c.channels;
  plan.wide = c.wide;
  plan.countTrim = c.countTrim;
  const SoundClip clip = MakeSoundClip(plan);
  OwnerClock clock;
  EngineSound sound(c.model);
  MovieHolder m(OpenClip(clip));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(m->soundTrack, 0);
  ASSERT_NE(m->readThread, nullptr);  // sound always has the background pump
  // The sound passes through the ring several times over.
  ASSERT_GT(clip.pcm.size(), 3u * m->soundBufferSize);
  if (c.deviceThread) sound.device.startThread();
  EngineLoop loop{clock, &sound, m.get()};
  for (uint32_t i = 1; i < plan.frames; ++i) EXPECT_EQ(loop.Frame(), 0) << i;
  loop.WaitDue();
  EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
  loop.Idle(2500);  // on the last frame the ring drains, less than a chunk included
  if (c.deviceThread) sound.device.stopThread();
  const Bytes heard = sound.heard();
  const Bytes expected = clip.device(clip.pcm);
  ASSERT_GE(heard.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_TRUE(AllSilence(heard.begin() + ptrdiff_t(expected.size()), heard.end(), c.wide ? 0 : 128));
  EXPECT_EQ(m->soundBytes, 0u);
  EXPECT_EQ(m->soundSkips, 0u);
  EXPECT_EQ(m->skippedCopies, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoundPlays,
    ::testing::Values(PlayCase{"BufferStereo16", SoundModel::Buffer, 22050, 2, true, 0, false},
                      PlayCase{"HeadersStereo16", SoundModel::Headers, 22050, 2, true, 0, false},
                      PlayCase{"BufferMono8", SoundModel::Buffer, 11025, 1, false, 0, false},
                      PlayCase{"HeadersMono8", SoundModel::Headers, 11025, 1, false, 0, false},
                      PlayCase{"BufferPartFrameCounts", SoundModel::Buffer, 22050, 2, true, 2, false},
                      PlayCase{"HeadersPartFrameCounts", SoundModel::Headers, 11025, 1, true, 1, false},
                      PlayCase{"BufferDeviceThread", SoundModel::Buffer, 44100, 2, true, 0, true},
                      PlayCase{"HeadersDeviceThread", SoundModel::Headers, 22050, 1, false, 0, true}),
    [](const ::testing::TestParamInfo<PlayCase>& param) { return std::string(param.param.name); });

class SoundLoops : public ::testing::TestWithParam<SoundModel> {};

TEST_P(SoundLoops, SecondPassPrimesAgainAndPlaysTheTrackAgain) {
  SoundClipPlan plan;
  const SoundClip clip = MakeSoundClip(plan);
  OwnerClock clock;
  EngineSound sound(GetParam());
  MovieHolder m(OpenClip(clip));
  ASSERT_EQ(m->soundTrack, 0);
  EngineLoop loop{clock, &sound, m.get()};
  for (uint32_t i = 1; i < 2 * plan.frames; ++i) EXPECT_EQ(loop.Frame(), 0) << i;
  loop.WaitDue();
  EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
  loop.Idle(2500);
  const Bytes heard = sound.heard();
  // The first pass is heard up to the loop, which drops what was still
  // queued (at most the 750 ms lead and the device's own queue).
  const size_t dropped = size_t(2 * 22050 * 2 * 1.6);
  ASSERT_GT(clip.pcm.size(), dropped);
  const size_t firstPart = clip.pcm.size() - dropped;
  ASSERT_GE(heard.size(), firstPart);
  EXPECT_TRUE(std::equal(clip.pcm.begin(), clip.pcm.begin() + ptrdiff_t(firstPart), heard.begin()));
  // The second pass continues the decoder (its first block cross-fades
  // into the first pass's end) and is heard whole, primed from empty.
  const Bytes both = DecodeParts(plan, clip.parts, 2, 0);
  const Bytes second(both.begin() + ptrdiff_t(clip.pcm.size()), both.end());
  EXPECT_NE(std::search(heard.begin() + ptrdiff_t(firstPart), heard.end(), second.begin(), second.end()), heard.end());
  EXPECT_EQ(m->framesDecoded, 2 * plan.frames);
  EXPECT_EQ(m->soundSkips, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SoundLoops, ::testing::Values(SoundModel::Buffer, SoundModel::Headers));

// ------------------------------------------------------------ switching

TEST(SoundOn, PrefillOnlyAwayFromTheFirstAndLastFrames) {
  struct Case {
    SoundModel model;
    uint32_t rate, channels;
    bool wide, emulated;
    uint32_t prefill;  // 4 * floor(rate * channels * 2 * (750 - latency) / 4000)
  };
  for (const Case& c : {
           // 16384-byte chunks, latency 3 chunks = 557 ms: 4 * floor(88200 * 193 / 4000)
           Case{SoundModel::Buffer, 22050, 2, true, false, 17020},
           // headers queue nothing ahead: the whole 750 ms
           Case{SoundModel::Headers, 22050, 2, true, false, 66148},
           // an emulated driver's 2048-byte chunks at 8 kHz: 768 ms queued, no prefill
           Case{SoundModel::Buffer, 8000, 1, false, true, 0},
       }) {
    SoundClipPlan plan;
    plan.rate = c.rate;
    plan.channels = c.channels;
    plan.wide = c.wide;
    plan.frames = 40;  // long enough that the first packet's lead fills the ring past the prefill
    const SoundClip clip = MakeSoundClip(plan);
    OwnerClock clock;
    TestSoundOptions options = EngineSound::FollowClock();
    options.emulated = c.emulated;
    EngineSound sound(c.model, options);
    MovieHolder m(OpenClip(clip));
    ASSERT_EQ(m->soundTrack, 0);
    EXPECT_EQ(m->soundPrefillBytes, c.prefill) << c.rate;
    EXPECT_EQ(m->soundBufferSize, (clip.decodedSize + 255) / 256 * 256);
    EXPECT_EQ(m->soundOn, 1u);
    for (const uint32_t frame : {1u, 4u, plan.frames}) {
      MovieGoto(m.get(), frame);
      EXPECT_EQ(MovieSetSoundOn(m.get(), 0), 0);
      EXPECT_EQ(m->soundOn, 0u);
      EXPECT_EQ(m->soundBytes, 0u);
      EXPECT_EQ(m->soundRead, m->soundBuffer);
      EXPECT_EQ(m->soundWrite, m->soundBuffer);
      // Marked only now: while the ring held sound, the movie's thread could
      // be moving it to the device.
      std::fill(m->soundBuffer, m->soundBufferEnd, 0xA5);
      EXPECT_EQ(MovieSetSoundOn(m.get(), 1), 1);
      // The ring is read under its lock: the movie's thread may already have
      // moved one chunk of the prefill to the device, but no more meanwhile.
      MovieSoundLock(m.get());
      EXPECT_EQ(m->soundOn, 1u);
      EXPECT_EQ(m->timingBaseTime, 0u);
      const uint32_t expected = frame == 4 ? c.prefill : 0;
      const uint32_t moved = expected - m->soundBytes;
      EXPECT_TRUE(moved == 0 || (expected > m->soundOutput.chunkSourceBytes && moved == m->soundOutput.chunkSourceBytes))
          << "frame " << frame << ": " << m->soundBytes << " bytes in the ring";
      EXPECT_EQ(m->soundWrite - m->soundBuffer, ptrdiff_t(expected) % ptrdiff_t(m->soundBufferSize));
      EXPECT_TRUE(AllSilence(m->soundBuffer, m->soundBuffer + expected, 0));
      MovieSoundUnlock(m.get());
    }
  }
}

TEST(SoundOn, SilentMovieAnswersZero) {
  OwnerClock clock;
  const auto file = VxmSimpleMovie(3);
  MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
  EXPECT_EQ(MovieSetSoundOn(m.get(), 1), 0);
  EXPECT_EQ(MovieSetSoundOn(nullptr, 1), 0);
  MovieService(m.get());
  MovieService(nullptr);
}

TEST(SoundPump, LeavesRingAndOutputAloneWhileTheLockIsHeld) {
  SoundClipPlan plan;
  plan.leadMs = 1500;  // a ring with more than the device takes while priming
  plan.frames = 60;
  const SoundClip clip = MakeSoundClip(plan);
  OwnerClock clock;
  EngineSound sound(SoundModel::Buffer);
  MovieHolder m(OpenClip(clip));
  EngineLoop loop{clock, &sound, m.get()};
  loop.WaitDue();
  ASSERT_EQ(MovieDecodeFrame(m.get()), 0);  // primes four chunks and starts
  ASSERT_GT(m->soundBytes, 2 * m->soundOutput.chunkSourceBytes);
  std::atomic_ref<uint8_t> lock(m->soundLock);
  lock.fetch_add(1);  // another holder, as the decoding side takes it
  while (lock.load() != 1) std::this_thread::yield();
  const uint32_t waiting = m->soundBytes;
  const int locks = sound.device.lockCalls();
  for (int i = 0; i < 250; ++i) {  // a chunk plays free; the pump must not touch it
    clock.advance(1);
    sound.device.sync();
    MovieService(m.get());
  }
  EXPECT_EQ(m->soundBytes, waiting);
  EXPECT_EQ(sound.device.lockCalls(), locks);
  lock.fetch_sub(1);
  MovieService(m.get());
  EXPECT_EQ(m->soundBytes, waiting - m->soundOutput.chunkSourceBytes);
  EXPECT_GT(sound.device.lockCalls(), locks);
}

// ------------------------------------------------------------ underruns

TEST(SoundPump, UnderrunsAreMadeUpAtMostEvery750MsAndNeverInFrameOneOrTheTail) {
  struct Stall {
    uint32_t frame, ms;
  };
  struct Case {
    std::vector<Stall> stalls;
    uint32_t skips;
  };
  // 100 frames at 25 fps: underruns are made up in frames 2 to 82.
  for (const Case& c : {Case{{{1, 500}}, 0}, Case{{{20, 500}}, 1}, Case{{{20, 500}, {24, 500}}, 1},
                        Case{{{20, 500}, {45, 500}}, 2}, Case{{{90, 500}}, 0}}) {
    SoundClipPlan plan;
    plan.leadMs = 1500;  // the ring holds more than a chunk when the stall ends
    plan.frames = 100;
    const SoundClip clip = MakeSoundClip(plan);
    OwnerClock clock;
    EngineSound sound(SoundModel::Buffer);
    MovieHolder m(OpenClip(clip));
    ASSERT_EQ(m->soundSkipLastFrame, 82u);
    EngineLoop loop{clock, &sound, m.get()};
    size_t next = 0;
    for (uint32_t f = 1; f <= plan.frames; ++f) {
      loop.WaitDue();
      EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
      MovieCopyToBuffer(m.get(), loop.surface, 0, 0, 0, 0, FormatNone);
      if (next < c.stalls.size() && c.stalls[next].frame == f) {
        // The owner stops for a while; the device plays on and runs dry.
        loop.Tick(c.stalls[next++].ms);
        loop.Idle(20);
      }
      if (f < plan.frames) MovieNextFrame(m.get());
    }
    EXPECT_EQ(m->soundSkips, c.skips) << "first stall at frame " << c.stalls[0].frame;
    MovieSummary summary;
    MovieGetSummary(m.get(), &summary);
    EXPECT_EQ(summary.soundSkips, c.skips);
  }
}

// ------------------------------------------------------------ silent movies

TEST(SoundOpen, WithoutDeviceRingOrDecoderTheMovieIsSilentAndInTime) {
  SoundClipPlan plan;
  plan.frames = 8;
  const SoundClip clip = MakeSoundClip(plan);
  // MemAlloc calls an open makes before the sound step.
  int before = 0;
  {
    OwnerClock clock;
    FailingAllocator counting;
    MovieHolder m(OpenClip(clip));
    before = counting.calls();
  }
  enum Setup { NoDevice, NoBuffer, NoRing, NoDecoder, RateTooLow, RateTooHigh };
  for (const Setup setup : {NoDevice, NoBuffer, NoRing, NoDecoder, RateTooLow, RateTooHigh}) {
    OwnerClock clock;
    EngineSound sound(SoundModel::Buffer);
    const SoundDeviceOps* installed = PlatformSoundDevice();
    if (setup == NoDevice) {
      PlatformSetSoundDevice(nullptr);
      EngineTestTarget() = DirectSoundSystem(nullptr);
      EXPECT_EQ(EngineTestTarget(), nullptr);
    }
    if (setup == NoBuffer) sound.device.failures().createBuffer = -1;
    uint32_t flags = 0;
    if (setup == RateTooLow || setup == RateTooHigh) {
      // The output rate follows the frame rate: 22050 * 1/250 = 88 Hz, 22050 * 250/25 = 220.5 kHz.
      MovieSetOpenRate(setup == RateTooLow ? 1 : 250, setup == RateTooLow ? 10 : 1);
      flags = OpenRateOverride;
    }
    {
      FailingAllocator failing(setup == NoRing ? before + 1 : setup == NoDecoder ? before + 2 : 0);
      {
        MovieHolder m(OpenClip(clip, flags));
        ASSERT_NE(m.get(), nullptr) << setup;
        EXPECT_EQ(m->soundTrack, -1) << setup;
        EXPECT_EQ(m->requestedTrack, 0) << setup;
        EXPECT_EQ(m->soundOutput.SoundReady, nullptr) << setup;
        EXPECT_EQ(m->readThread, nullptr) << setup;  // a memory movie without sound needs none
        EXPECT_EQ(sound.device.buffersAlive(), 0) << setup;
        if (setup != RateTooLow && setup != RateTooHigh) {
          EngineLoop loop{clock, nullptr, m.get()};
          loop.Frame();
          for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(loop.WaitDue(), 40u) << setup;
            EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
            MovieNextFrame(m.get());
          }
        }
      }
      EXPECT_EQ(failing.liveBlocks(), 0) << setup;
    }
    PlatformSetSoundDevice(installed);
  }
}

TEST(SoundOn, OutputThatCannotReopenLeavesTheMoviePlayingSilent) {
  SoundClipPlan plan;
  plan.frames = 10;
  const SoundClip clip = MakeSoundClip(plan);
  OwnerClock clock;
  EngineSound sound(SoundModel::Headers);
  FailingAllocator counting;
  {
    MovieHolder m(OpenClip(clip));
    ASSERT_EQ(m->soundTrack, 0);
    EngineLoop loop{clock, &sound, m.get()};
    for (uint32_t i = 1; i < plan.frames; ++i) loop.Frame();
    loop.WaitDue();
    EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
    sound.device.failures().waveOpen = -1;
    MovieNextFrame(m.get());  // back to frame 1: the output is switched off and cannot come back
    EXPECT_EQ(m->soundTrack, -1);
    EXPECT_EQ(m->soundOn, 0u);
    EXPECT_EQ(m->currentFrame, 1);
    // It plays on as a silent movie, in time.
    EXPECT_LE(loop.WaitDue(), 40u);
    EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
    MovieNextFrame(m.get());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(loop.WaitDue(), 40u);
      EXPECT_EQ(MovieDecodeFrame(m.get()), 0);
      MovieNextFrame(m.get());
    }
  }
  EXPECT_EQ(counting.liveBlocks(), 0);  // the output's memory freed once, nothing left
  EXPECT_EQ(sound.device.wavesOpen(), 0);
}

}  // namespace

namespace {

TEST(SoundOpen, RingSizeComesFromTheTrackWithinAMinuteOfSound) {
  struct Case {
    uint32_t decodedSize;
    int32_t track;       // soundTrack after the open
    uint32_t ringBytes;  // rounded up to 256, at most a minute of 16-bit sound
  };
  for (const Case& c : {Case{1000, 0, 1024}, Case{0, -1, 0}, Case{0xFFFF'FFFFu, 0, (22050u * 2 * 2 * 60 + 255) / 256 * 256}}) {
    OwnerClock clock;
    EngineSound sound(SoundModel::Buffer);
    VxmBuilder b;
    b.tracks = {VxmTrackSpec{c.decodedSize, 0xE000'0000u | 22050, 0}};
    b.addFrame(true, 16);
    const auto file = b.build();
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->soundTrack, c.track) << c.decodedSize;
    EXPECT_EQ(m->soundBufferSize, c.ringBytes) << c.decodedSize;
    EXPECT_EQ(sound.device.buffersAlive() != 0, c.track != -1) << c.decodedSize;
  }
}

}  // namespace

namespace {

TEST(SoundRefill, LateCopyOnAStarvedChannelRefillsAndRestartsTheSound) {
  // Reading at 40 KB/s cannot keep up with 75 KB/s of frames: copies fall
  // late and are skipped, the read buffer empties, and the sound runs dry
  // while the copy refills it. Reading happens on this thread only (the
  // background thread just pumps), so every read costs virtual time here.
  SoundClipPlan plan;
  plan.frames = 100;
  plan.videoBytes = 3000;
  const SoundClip clip = MakeSoundClip(plan);
  OwnerClock clock;
  EngineSound sound(SoundModel::Buffer);
  MemoryFiles files;
  files.add("starved.vxm", clip.file);
  MovieSetOpenBufferSize(16384);
  MovieSetOpenReadSpeed(40000);
  MovieHolder m(MovieOpen("starved.vxm", OpenReadBufferSize | OpenSimulateRate | OpenNoReadThread));
  ASSERT_NE(m.get(), nullptr) << MovieGetLastError();
  ASSERT_EQ(m->preloadedData, nullptr);
  ASSERT_EQ(m->soundTrack, 0);
  EngineLoop loop{clock, &sound, m.get()};
  bool refilled = false;
  for (uint32_t f = 1; f < plan.frames && !refilled; ++f) {
    loop.WaitDue();
    ASSERT_EQ(MovieDecodeFrame(m.get()), 0);
    const uint32_t skipsBefore = m->soundSkips;
    const int late = MovieCopyToBuffer(m.get(), loop.surface, 0, 0, 0, 0, FormatNone);
    if (late == 1 && m->soundSkips == skipsBefore + 1) {
      refilled = true;
      EXPECT_GT(m->currentFrame, 1);
      EXPECT_GE(m->skippedCopies, 1u);
      EXPECT_EQ(m->soundOn, 1u);         // switched off and on again
      EXPECT_EQ(m->timingBaseTime, 0u);  // the clock starts afresh at the next wait
      // The read buffer was filled to 90 %, or until the ring could take no
      // further block or the file ended: then another read gets nothing.
      // (Where the refill starts depends on when the pump thread ran, so
      // the ring's block grid, and the level it stops at, vary.)
      const uint32_t fill = m->reader.fill;
      if ((uint64_t(fill) + 1) * 100 / (uint64_t(m->reader.bufferSize) + 1) < 90) {
        int32_t more = -1;
        while (more == -1) more = m->reader.idleRead(&m->reader);
        EXPECT_EQ(more, 0) << "refill stopped at " << fill << " of " << m->reader.bufferSize;
      }
      // The ring starts again with the prefill of silence (a chunk of it
      // may already have gone to the priming output).
      const uint32_t moved = m->soundPrefillBytes - m->soundBytes;
      EXPECT_TRUE(moved == 0 || moved == m->soundOutput.chunkSourceBytes) << moved;
    }
    MovieNextFrame(m.get());
  }
  EXPECT_TRUE(refilled);
  // It plays on to the end with its sound.
  for (uint32_t f = m->currentFrame; f < plan.frames; ++f) loop.Frame();
  EXPECT_EQ(m->soundTrack, 0);
  EXPECT_EQ(m->readFailed, 0u);
}

}  // namespace
