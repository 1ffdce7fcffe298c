// The looping-buffer back-end on the scripted test device: sizes, the cursor
// cases, padding, pause and enable, and device failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sound_testing.h"
#include "platform/testing.h"
#include "sound/sound.h"

namespace {

// Fixture that opens one looping-buffer output on the scripted device; buf indexes that output's
// buffer on the device, and chunk is a quarter of it.
class DirectSound : public ::testing::Test {
 protected:
  VirtualClock clock;
  TestSoundDevice device;
  SoundOutput out{};
  int buf = -1;
  uint32_t chunk = 0;  // device bytes per chunk

  void Open(uint32_t rate = 8000, uint32_t bits = 16, uint32_t channels = 1) {
    SoundOpenFunction open = DirectSoundSystem(nullptr);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open(&out, rate, bits, channels, 0, nullptr), 1u);
    buf = device.lastBuffer();
    // The looping buffer holds four chunks, so each chunk is a quarter of the device buffer.
    chunk = static_cast<uint32_t>(device.bufferBytes(buf).size() / 4);
  }
  void TearDown() override {
    // Only a record that was opened and whose SoundClose was not cleared is closed here; the two
    // counts then check that the test released every device and buffer.
    if (out.SoundClose != nullptr) out.SoundClose(&out);
    EXPECT_EQ(device.devicesAlive(), 0);
    EXPECT_EQ(device.buffersAlive(), 0);
  }
  // Fills the granted chunk with v and commits n bytes of it.
  void CommitFill(uint8_t v, uint32_t n = UINT32_MAX) {
    void* address = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
    // Every grant is exactly one chunk.
    ASSERT_EQ(bytes, chunk);
    // With the default n, the min commits the whole chunk; a smaller n leaves the rest of the
    // chunk to the output's silence padding.
    std::memset(address, v, std::min(n, bytes));
    ASSERT_EQ(out.SoundCommit(&out, std::min(n, bytes)), 1u);
  }
  // Byte value of each chunk when it is uniform, else -1.
  std::vector<int> ChunkValues() {
    const std::vector<uint8_t> m = device.bufferBytes(buf);
    std::vector<int> values;
    for (uint32_t c = 0; c < 4; ++c) {
      const auto first = m.begin() + c * chunk;
      const bool uniform = std::all_of(first, first + chunk, [&](uint8_t b) { return b == *first; });
      // -1 marks a chunk that holds mixed bytes, so a part-written or part-silenced chunk cannot
      // pass as uniform.
      values.push_back(uniform ? *first : -1);
    }
    return values;
  }
  // Primes chunks 0-3 with 0x10 + i and starts playback.
  void PrimeAndStart() {
    // Four grants prime chunks 0 to 3 before any playback starts.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(out.SoundReady(&out), 1u);
      CommitFill(static_cast<uint8_t>(0x10 + i));
    }
    EXPECT_FALSE(device.playing(buf));
    EXPECT_EQ(out.SoundReady(&out), 0u);  // the fifth call starts playback
    EXPECT_TRUE(device.playing(buf));
    EXPECT_EQ(ChunkValues(), (std::vector<int>{0x10, 0x11, 0x12, 0x13}));
  }
};

TEST(DirectSoundSizes, FollowTheByteRate) {
  struct Case {
    uint32_t rate, bits, channels;
    bool emulated;
    uint32_t chunkBytes, latencyMs;
  };
  // Latency is three chunks' duration in whole ms: 44100 Hz, 16-bit stereo is 176400 bytes/s, so 3
  // × 32768 / 176400 s = 557.3 ms, which gives 557. Emulated targets are 175 ms of bytes (30870,
  // 1400), rounded up to the next power of two (32768, 2048).
  const Case cases[] = {
      {44100, 16, 2, false, 32768, 557},
      {44100, 16, 2, true, 32768, 557},   // 30870-byte target: same chunk
      {22050, 8, 1, false, 4096, 557},
      {8000, 8, 1, true, 2048, 768},      // emulated: 1400-byte target
      {100, 8, 1, false, 16, 480},        // lowest accepted rate
      {200000, 16, 2, false, 131072, 491},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bits << "-bit x" << c.channels
                                    << (c.emulated ? " emulated" : ""));
    TestSoundOptions options;
    options.emulated = c.emulated;
    TestSoundDevice device(options);
    ASSERT_NE(DirectSoundSystem(nullptr), nullptr);
    SoundOutput out{};
    ASSERT_EQ(DirectSoundSystem(nullptr)(&out, c.rate, c.bits, c.channels, 0, nullptr), 1u);
    const int b = device.lastBuffer();
    EXPECT_EQ(device.bufferBytes(b).size(), 4u * c.chunkBytes);
    // At 8 bits, the source side of a chunk is twice the device chunk in bytes.
    EXPECT_EQ(out.chunkSourceBytes, c.bits == 8 ? 2 * c.chunkBytes : c.chunkBytes);
    EXPECT_EQ(out.latencyMs, c.latencyMs);
    EXPECT_EQ(out.enabled, 1u);
    EXPECT_EQ(out.timeScale, 0u);
    EXPECT_EQ(out.sampleRate, c.rate);
    EXPECT_EQ(out.bitsPerSample, c.bits);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(device.frequency(b), c.rate);
    EXPECT_EQ(device.volume(b), 0);
    EXPECT_EQ(device.pan(b), 0);
    const std::vector<uint8_t> m = device.bufferBytes(b);
    // A fresh buffer holds silence: 128 for unsigned 8-bit samples, 0 for 16-bit.
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [&](uint8_t v) { return v == (c.bits == 8 ? 128 : 0); }));
    out.SoundClose(&out);
    EXPECT_EQ(device.devicesAlive(), 0);
  }
}

TEST(DirectSoundSizes, AttenuationTableHoldsThePrintedValues) {
  const int16_t* t = SoundAttenuationTable();
  EXPECT_EQ(t[0], -10000);
  EXPECT_EQ(t[1], -4208);
  EXPECT_EQ(t[64], -595);
  EXPECT_EQ(t[126], -7);
  EXPECT_EQ(t[127], 0);
  // The loop starts at 1, so it checks strict growth over indexes 1 to 127; t[0] = -10000 sits
  // below t[1] by its value.
  for (int i = 1; i < 127; ++i) EXPECT_LT(t[i], t[i + 1]) << i;
}

TEST_F(DirectSound, VolumeAndPanMapOntoAttenuation) {
  Open();
  struct Case {
    uint32_t pan;
    int32_t devicePan;
  };
  // Pan 0 is full left (-10000) and 65536 full right (10000); both middle values give 0, 70000 is
  // held at 10000, and 16384 gives -595, the value at t[64].
  for (const Case& c : {Case{0, -10000}, Case{65536, 10000}, Case{32767, 0}, Case{32768, 0},
                        Case{70000, 10000}, Case{16384, -595}}) {
    out.SoundSetPan(&out, c.pan);
    EXPECT_EQ(device.pan(buf), c.devicePan) << c.pan;
  }
  struct VolumeCase {
    uint32_t volume;
    int32_t deviceVolume;
  };
  // Volume above 32767 is held at 0; the cases put the cutoff between 258 and 259, which give t[0]
  // and t[1]. That fits a truncated 127/32767 scale: 258 × 127 / 32767 is just under 1.
  for (const VolumeCase& c : {VolumeCase{32767, 0}, VolumeCase{0, -10000}, VolumeCase{100000, 0},
                              VolumeCase{16384, -609}, VolumeCase{259, -4208}, VolumeCase{258, -10000}}) {
    out.SoundSetVolume(&out, c.volume);
    EXPECT_EQ(device.volume(buf), c.deviceVolume) << c.volume;
  }
}

// Cursor cases once playing (chunks 0-3 primed with 0x10..0x13, cursor at 0).
TEST_F(DirectSound, CursorCases) {
  struct Case {
    const char* name;
    // The open grant is taken with the cursor at chunk 1, so chunk 0 is granted but left
    // uncommitted when the cursor moves again.
    int openGrantAt;  // -1, or: move the cursor to this chunk, grant, leave it uncommitted
    uint32_t cursorChunk;
    uint32_t ready;
    uint32_t skipped;
    std::vector<int> chunksAfterCommit;  // 0xAA marks the granted chunk, 0 a silenced one
  };
  const Case cases[] = {
      {"unmoved", -1, 0, 0, 0, {0x10, 0x11, 0x12, 0x13}},
      {"next chunk grants the one just played", -1, 1, 1, 0, {0xAA, 0x11, 0x12, 0x13}},
      {"0 to 2 silences 0 and grants 1", -1, 2, 1, 1, {0, 0xAA, 0x12, 0x13}},
      {"0 to 3 silences 0 and 1", -1, 3, 1, 1, {0, 0, 0xAA, 0x13}},
      {"open grant, cursor unmoved", 1, 1, 1, 0, {0xAA, 0x11, 0x12, 0x13}},
      {"open grant, cursor moves one", 1, 2, 1, 1, {0, 0xAA, 0x12, 0x13}},
      {"open grant, cursor moves two", 1, 3, 1, 1, {0, 0, 0xAA, 0x13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reopens so the case starts from a fresh buffer, cursor and skip count.
    if (out.SoundClose != nullptr) out.SoundClose(&out);
    Open();
    PrimeAndStart();
    if (c.openGrantAt >= 0) {
      device.setPosition(buf, static_cast<uint32_t>(c.openGrantAt) * chunk);
      ASSERT_EQ(out.SoundReady(&out), 1u);
    }
    // The extra 7 bytes place the cursor inside the chunk rather than on its boundary.
    device.setPosition(buf, (c.cursorChunk % 4) * chunk + 7);
    EXPECT_EQ(out.SoundReady(&out), c.ready);
    // Moving two or three chunks still counts as one skip: the counter records an underrun, not
    // how many chunks were silenced.
    EXPECT_EQ(out.skipped, c.skipped);
    if (c.ready == 1) CommitFill(0xAA);
    EXPECT_EQ(ChunkValues(), c.chunksAfterCommit);
    // After the commit nothing is granted until the cursor crosses a boundary.
    EXPECT_EQ(out.SoundReady(&out), 0u);
  }
}

TEST_F(DirectSound, ShortCommitsArePaddedWithSilence) {
  for (uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(bits);
    if (out.SoundClose != nullptr) out.SoundClose(&out);
    Open(8000, bits, 1);
    ASSERT_EQ(out.SoundReady(&out), 1u);
    // Only 10 bytes are committed; the other chunk bytes must come back as silence for the sample
    // size.
    CommitFill(0x55, 10);
    const std::vector<uint8_t> m = device.bufferBytes(buf);
    EXPECT_TRUE(std::all_of(m.begin(), m.begin() + 10, [](uint8_t v) { return v == 0x55; }));
    const uint8_t silence = bits == 8 ? 128 : 0;
    EXPECT_TRUE(std::all_of(m.begin() + 10, m.begin() + chunk, [&](uint8_t v) { return v == silence; }));
  }
}

TEST_F(DirectSound, ChunkCallsOutOfOrderAreRefused) {
  Open();
  void* address = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 0u);  // nothing granted
  EXPECT_EQ(out.SoundCommit(&out, 0), 0u);
  ASSERT_EQ(out.SoundReady(&out), 1u);
  EXPECT_EQ(out.SoundCommit(&out, 0), 0u);  // granted but not locked
  ASSERT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 0u);  // already locked
  EXPECT_TRUE(device.locked(buf));
  // The oversized commit is cut to the chunk and still unlocks the buffer.
  EXPECT_EQ(out.SoundCommit(&out, bytes + 100), 1u);  // more than the chunk is cut to it
  EXPECT_FALSE(device.locked(buf));
  EXPECT_EQ(out.SoundCommit(&out, 0), 0u);
}

TEST_F(DirectSound, PauseWhilePrimingHoldsThePrimingUntilResumed) {
  Open();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(out.SoundReady(&out), 1u);
    CommitFill(0x20);
  }
  // Each SoundPause and SoundEnable call in these tests returns the flag it was given.
  EXPECT_EQ(out.SoundPause(&out, 1), 1u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out.SoundReady(&out), 0u);
  EXPECT_FALSE(device.playing(buf));
  EXPECT_EQ(out.SoundPause(&out, 0), 0u);
  EXPECT_FALSE(device.playing(buf));  // resuming does not start a priming buffer
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(out.SoundReady(&out), 1u);
    CommitFill(0x21);
  }
  EXPECT_EQ(out.SoundReady(&out), 0u);
  EXPECT_TRUE(device.playing(buf));
  // Priming continues at chunk 2 after the pause, so the two chunks committed before it are kept.
  EXPECT_EQ(ChunkValues(), (std::vector<int>{0x20, 0x20, 0x21, 0x21}));
}

TEST_F(DirectSound, PauseWhilePlayingStopsAndResumes) {
  Open();
  PrimeAndStart();
  EXPECT_EQ(out.SoundPause(&out, 1), 1u);
  EXPECT_FALSE(device.playing(buf));
  // After resuming, the moved cursor grants chunk 0 without counting a skip.
  device.setPosition(buf, chunk);  // even a moved cursor grants nothing while paused
  EXPECT_EQ(out.SoundReady(&out), 0u);
  EXPECT_EQ(out.SoundPause(&out, 0), 0u);
  EXPECT_TRUE(device.playing(buf));
  EXPECT_EQ(out.SoundReady(&out), 1u);
  EXPECT_EQ(out.skipped, 0u);
}

TEST_F(DirectSound, DisableRewindsAndSilencesAndEnablePrimesAgain) {
  Open();
  PrimeAndStart();
  // The cursor is placed inside chunk 1 to show that disabling rewinds it to 0 and silences all
  // four chunks.
  device.play(buf, chunk + 5);
  EXPECT_EQ(out.SoundEnable(&out, 0), 0u);
  EXPECT_FALSE(device.playing(buf));
  EXPECT_EQ(device.position(buf), 0u);
  EXPECT_EQ(ChunkValues(), (std::vector<int>{0, 0, 0, 0}));
  device.setPosition(buf, 3 * chunk);
  EXPECT_EQ(out.SoundReady(&out), 0u);  // disabled: refuses, reports no underrun
  EXPECT_EQ(out.skipped, 0u);
  EXPECT_EQ(out.SoundPause(&out, 0), 0u);
  EXPECT_FALSE(device.playing(buf));  // resuming a disabled output leaves it still
  // The cursor is put back at 0 so that the renewed priming matches PrimeAndStart's expectations.
  device.setPosition(buf, 0);
  EXPECT_EQ(out.SoundEnable(&out, 1), 1u);
  PrimeAndStart();
  EXPECT_EQ(out.skipped, 0u);
}

TEST_F(DirectSound, PlaysTheCommittedSoundInOrderWithTheClock) {
  // Not the fixture's device: this one follows the virtual clock.
  TestSoundOptions options;
  options.followClock = true;
  TestSoundDevice clocked(options);
  SoundOutput o{};
  ASSERT_EQ(DirectSoundSystem(nullptr)(&o, 8000, 16, 1, 0, nullptr), 1u);
  const int b = clocked.lastBuffer();
  std::vector<uint8_t> fed;
  uint8_t next = 1;
  // At 8000 Hz, 16-bit mono (16000 bytes/s), 400 steps of 10 ms are 4 s or 64000 bytes; at least 3
  // s must have been heard.
  for (int step = 0; step < 400; ++step) {  // 4 s, pumped every 10 ms
    while (o.SoundReady(&o) != 0) {
      void* address = nullptr;
      uint32_t bytes = 0;
      ASSERT_EQ(o.SoundGetChunk(&o, &address, &bytes), 1u);
      for (uint32_t i = 0; i < bytes; ++i) {
        static_cast<uint8_t*>(address)[i] = next;
        fed.push_back(next);
        // The pattern runs 1 to 251 and never 0, so silence played in place of fed bytes would
        // break the comparison.
        next = static_cast<uint8_t>(next % 251 + 1);
      }
      ASSERT_EQ(o.SoundCommit(&o, bytes), 1u);
    }
    PlatformSleep(10);
  }
  clocked.sync();
  EXPECT_EQ(o.skipped, 0u);
  const std::vector<uint8_t> heard = clocked.captured(b);
  ASSERT_GE(heard.size(), 3u * 16000);  // ~4 s of 16000 bytes a second
  // Everything heard must be a prefix of what was fed: nothing is played twice, reordered or made
  // up.
  ASSERT_LE(heard.size(), fed.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), fed.begin()));
  // A pump that stays away finds chunks it missed: they are silenced and the
  // underrun reported. 800 ms moves the cursor from chunk 3 to chunk 1 of
  // the next-but-one pass (a whole pass more would look unmoved).
  PlatformSleep(800);
  EXPECT_EQ(o.SoundReady(&o), 1u);
  EXPECT_EQ(o.skipped, 1u);
  o.SoundClose(&o);
  EXPECT_EQ(clocked.devicesAlive(), 0);
}

TEST(DirectSoundFailures, NoDeviceMeansNoSystem) {
  {
    TestSoundDevice device;
    // Device creation fails once, so this selection returns null and the next one succeeds.
    device.failures().create = 1;
    EXPECT_EQ(DirectSoundSystem(nullptr), nullptr);
    EXPECT_NE(DirectSoundSystem(nullptr), nullptr);  // the next selection tries again
    EXPECT_EQ(device.devicesAlive(), 0);           // the probe let it go
  }
  // With no device installed, no system is offered; the previous device is restored for later
  // tests.
  const SoundDeviceOps* previous = PlatformSetSoundDevice(nullptr);
  EXPECT_EQ(DirectSoundSystem(nullptr), nullptr);
  PlatformSetSoundDevice(previous);
}

TEST(DirectSoundFailures, FailedOpensLeaveTheRecordZeroedAndTheDeviceReleased) {
  TestSoundDevice device;
  SoundOpenFunction open = DirectSoundSystem(nullptr);
  ASSERT_NE(open, nullptr);
  SoundOutput zero{};
  struct Case {
    uint32_t rate, bits, channels;
    int failBuffers;
  };
  // The first case fails both buffer creations; the others are rates just outside 100 to 200000 or
  // 0, 12-bit samples and three channels.
  for (const Case& c : {Case{44100, 16, 2, 2}, Case{0, 16, 2, 0}, Case{99, 8, 1, 0},
                        Case{200001, 16, 2, 0}, Case{44100, 12, 2, 0}, Case{44100, 16, 3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.bits << "/" << c.channels);
    device.failures().createBuffer = c.failBuffers;  // primary and secondary
    SoundOutput out;
    // The record is filled with 0x5A so that the check below shows a failed open zeroes every
    // byte.
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(open(&out, c.rate, c.bits, c.channels, 0, nullptr), 0u);
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
    EXPECT_EQ(device.devicesAlive(), 0);
    EXPECT_EQ(device.buffersAlive(), 0);
  }
  // And the device still opens afterwards.
  SoundOutput out{};
  ASSERT_EQ(open(&out, 44100, 16, 2, 0, nullptr), 1u);
  EXPECT_EQ(device.devicesAlive(), 1);
  out.SoundClose(&out);
  EXPECT_EQ(device.devicesAlive(), 0);
}

TEST_F(DirectSound, TwoOutputsShareOneDevice) {
  Open();
  SoundOutput second{};
  ASSERT_EQ(DirectSoundSystem(nullptr)(&second, 22050, 8, 2, 0, nullptr), 1u);
  EXPECT_EQ(device.devicesAlive(), 1);
  out.SoundClose(&out);
  // The cleared pointer keeps TearDown from closing this record again; the shared device stays
  // alive until the second output closes.
  out.SoundClose = nullptr;
  EXPECT_EQ(device.devicesAlive(), 1);
  second.SoundClose(&second);
  second.SoundClose(&second);  // a second close changes nothing
}

TEST_F(DirectSound, LostBuffersAreRetriedForASecondAndAgainNextCall) {
  Open();
  ASSERT_EQ(out.SoundReady(&out), 1u);
  void* address = nullptr;
  uint32_t bytes = 0;
  // Lost twice, then restored.
  device.failures().lost = 2;
  const uint64_t slept = clock.sleptMs();
  ASSERT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
  // Two lost results cost two restores and 20 ms of sleep, 10 ms per retry.
  EXPECT_EQ(clock.sleptMs() - slept, 20u);
  EXPECT_EQ(device.restoreCalls(), 2);
  ASSERT_EQ(out.SoundCommit(&out, bytes), 1u);
  // Lost for good: the call gives up after 100 retries 10 ms apart.
  ASSERT_EQ(out.SoundReady(&out), 1u);
  device.failures().lost = -1;
  const int locks = device.lockCalls();
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 0u);
  // A buffer lost for good takes 101 lock attempts, the first plus 100 retries, and 1000 ms more
  // before GetChunk gives up.
  EXPECT_EQ(device.lockCalls() - locks, 101);
  EXPECT_EQ(clock.sleptMs() - slept, 20u + 1000u);
  EXPECT_FALSE(device.locked(buf));
  // Found again: the grant still stands and the next call gets the chunk.
  device.failures().lost = 0;
  // The grant survives the failed GetChunk, so SoundReady reports it again and the chunk can be
  // locked and committed.
  EXPECT_EQ(out.SoundReady(&out), 1u);
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
  EXPECT_EQ(out.SoundCommit(&out, bytes), 1u);
}

TEST_F(DirectSound, FailedLockAndPositionQueryRefuseWithoutSideEffects) {
  Open();
  ASSERT_EQ(out.SoundReady(&out), 1u);
  device.failures().lock = 1;
  void* address = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 0u);
  EXPECT_EQ(out.SoundCommit(&out, 0), 0u);
  // A failed lock leaves the grant in place, so a second GetChunk succeeds.
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
  EXPECT_EQ(out.SoundCommit(&out, bytes), 1u);
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(out.SoundReady(&out), 1u);
    CommitFill(0x30);
  }
  EXPECT_EQ(out.SoundReady(&out), 0u);
  device.setPosition(buf, 3 * chunk);
  device.failures().position = 1;
  EXPECT_EQ(out.SoundReady(&out), 0u);  // an unknown cursor counts as unmoved
  EXPECT_EQ(out.skipped, 0u);
  // Chunk 1 keeps 0x30 because the cursor's move to chunk 3 was not yet seen; once it is, chunks 0
  // and 1 are silenced and one skip is counted.
  EXPECT_EQ(ChunkValues()[1], 0x30);
  EXPECT_EQ(out.SoundReady(&out), 1u);  // known again: the missed chunks are handled
  EXPECT_EQ(out.skipped, 1u);
}

TEST_F(DirectSound, AShortWholeBufferLockIsUnlocked) {
  // The whole-buffer lock is granted short; the output must still unlock it, after opening and
  // after disabling.
  device.failures().shortWholeLock = true;
  Open();
  EXPECT_FALSE(device.locked(buf));
  PrimeAndStart();
  EXPECT_EQ(out.SoundEnable(&out, 0), 0u);
  EXPECT_FALSE(device.locked(buf));
}

}  // namespace
