// The header back-end on the scripted test device: sizes and the start
// threshold, exact lengths after the start, starving back to header 0,
// padding, pause, volume and pan, enable and the failures around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sound_testing.h"
#include "platform/testing.h"
#include "sound/sound.h"

namespace {

class WaveOut : public ::testing::Test {
 protected:
  FailingAllocator memory;  // never fails here; counts live blocks
  TestSoundDevice device;
  SoundOutput out{};
  int wave = -1;
  uint32_t chunk = 0;

  void Open(uint32_t rate = 8000, uint32_t bits = 16, uint32_t channels = 1) {
    ASSERT_EQ(WaveOutSystem(nullptr)(&out, rate, bits, channels, 0, nullptr), 1u);
    wave = device.lastWave();
    chunk = out.chunkSourceBytes / (bits == 16 ? 1 : 2);
  }
  void TearDown() override {
    if (out.SoundClose != nullptr) out.SoundClose(&out);
    EXPECT_EQ(device.wavesOpen(), 0);
    EXPECT_EQ(memory.liveBlocks(), 0);
  }
  // Asks for a chunk, fills n bytes of it with v and commits them; returns
  // the chunk's address.
  uint8_t* CommitFill(uint8_t v, uint32_t n) {
    EXPECT_EQ(out.SoundReady(&out), 1u);
    void* address = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
    EXPECT_EQ(bytes, chunk);
    if (address == nullptr) return nullptr;
    std::memset(address, v, std::min(n, bytes));
    EXPECT_EQ(out.SoundCommit(&out, n), 1u);
    return static_cast<uint8_t*>(address);
  }
  static std::vector<uint8_t> Run(std::vector<uint8_t> v, uint8_t value, size_t n) {
    v.insert(v.end(), n, value);
    return v;
  }
};

TEST_F(WaveOut, SizesAndTheCommitThatStartsTheDevice) {
  struct Case {
    uint32_t rate, bits, channels;
    uint32_t chunkBytes;
    int startCommit;  // full-chunk commits until the device gets its headers
  };
  const Case cases[] = {
      {44100, 16, 2, 11040, 8},  // 8 x 11040 = 88320 >= 88224
      {8000, 16, 1, 1024, 8},
      {11025, 8, 1, 704, 8},
      {100, 8, 1, 32, 2},  // lowest accepted rate: 32-byte chunks, 64-byte threshold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.bits << "/" << c.channels);
    if (out.SoundClose != nullptr) out.SoundClose(&out);
    Open(c.rate, c.bits, c.channels);
    EXPECT_EQ(chunk, c.chunkBytes);
    EXPECT_EQ(out.chunkSourceBytes, c.bits == 8 ? 2 * c.chunkBytes : c.chunkBytes);
    EXPECT_EQ(out.latencyMs, 0u);
    EXPECT_EQ(out.enabled, 1u);
    EXPECT_EQ(device.waveVolume(wave), 0xFFFFFFFFu);  // the volume is not set at open
    std::vector<uint8_t> fed;
    for (int i = 1; i <= c.startCommit; ++i) {
      EXPECT_EQ(device.waveQueued(wave), 0u) << i;
      const uint8_t* address = CommitFill(static_cast<uint8_t>(i), chunk);
      fed = Run(fed, static_cast<uint8_t>(i), chunk);
      if (i == 1) {
        EXPECT_EQ(address[chunk - 1], 1);
      }
    }
    EXPECT_EQ(device.waveQueued(wave), static_cast<size_t>(c.startCommit));
    device.playWave(wave, static_cast<uint32_t>(fed.size()));
    EXPECT_EQ(device.waveCaptured(wave), fed);
  }
}

TEST_F(WaveOut, ExactLengthsAfterTheStartAndStarvingPrimesFromHeaderZero) {
  Open();
  uint8_t* header0 = nullptr;
  std::vector<uint8_t> fed;
  for (int i = 1; i <= 8; ++i) {
    uint8_t* address = CommitFill(static_cast<uint8_t>(i), chunk);
    if (i == 1) header0 = address;
    fed = Run(fed, static_cast<uint8_t>(i), chunk);
  }
  CommitFill(9, 100);  // after the start: exactly 100 bytes
  fed = Run(fed, 9, 100);
  device.playWave(wave, static_cast<uint32_t>(fed.size()) + 50);
  EXPECT_EQ(device.waveCaptured(wave), fed);
  EXPECT_EQ(device.waveStarvedBytes(wave), 50u);
  // Run dry: the next check reports it and primes again from header 0. A
  // short commit there is padded with silence, not the 1s it held before.
  EXPECT_EQ(out.SoundReady(&out), 1u);
  EXPECT_EQ(out.skipped, 1u);
  out.skipped = 0;
  EXPECT_EQ(CommitFill(0x77, 10), header0);
  fed = Run(fed, 0x77, 10);
  fed = Run(fed, 0, chunk - 10);
  // 10 + 7 full chunks are short of the 8000-byte threshold: 9 commits start.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(device.waveQueued(wave), 0u);
    CommitFill(0x40, chunk);
    fed = Run(fed, 0x40, chunk);
  }
  EXPECT_EQ(device.waveQueued(wave), 9u);
  device.playWave(wave, 9 * chunk);
  EXPECT_EQ(device.waveCaptured(wave), fed);
  EXPECT_EQ(out.skipped, 0u);
}

TEST_F(WaveOut, TheSixteenthCommitStartsAndNoUnwrittenHeaderIsReused) {
  Open();
  // A track too short for the threshold never starts.
  for (int i = 0; i < 5; ++i) CommitFill(0x11, 1);
  device.playWave(wave, 1000);
  EXPECT_TRUE(device.waveCaptured(wave).empty());
  for (int i = 5; i < 15; ++i) CommitFill(0x11, 1);
  EXPECT_EQ(device.waveQueued(wave), 0u);
  CommitFill(0x11, 1);
  EXPECT_EQ(device.waveQueued(wave), 16u);
  EXPECT_EQ(out.SoundReady(&out), 0u);  // every header is queued
  device.playWave(wave, 16 * chunk);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i) expected = Run(Run(expected, 0x11, 1), 0, chunk - 1);
  EXPECT_EQ(device.waveCaptured(wave), expected);
  EXPECT_EQ(out.SoundReady(&out), 1u);  // all played out: starved
  EXPECT_EQ(out.skipped, 1u);
}

TEST_F(WaveOut, AfterTheStartTheNextDoneHeaderOrElseTheLowestIsGranted) {
  Open();
  for (int i = 0; i < 8; ++i) CommitFill(1, chunk);
  uint8_t* header8 = CommitFill(2, chunk);  // header 8, written at once
  device.playWave(wave, 2 * chunk);         // headers 0 and 1 done
  // Next after 8 is 9, still free (never written since the start).
  EXPECT_EQ(CommitFill(3, chunk), header8 + chunk);
  for (int i = 10; i < 16; ++i) CommitFill(3, chunk);
  // Header 0 follows 15 and is done.
  EXPECT_EQ(CommitFill(4, chunk), header8 - 8 * chunk);
  // Header 1 follows and is done; then 2 is queued, none other is done.
  CommitFill(4, chunk);
  EXPECT_EQ(out.SoundReady(&out), 0u);
}

TEST_F(WaveOut, PauseRefusesEveryChunkAndPausesTheDevice) {
  Open();
  EXPECT_EQ(out.SoundPause(&out, 1), 1u);
  EXPECT_TRUE(device.wavePaused(wave));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.SoundReady(&out), 0u);
  void* address = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(out.SoundGetChunk(&out, &address, &bytes), 0u);
  EXPECT_EQ(out.SoundPause(&out, 0), 0u);
  EXPECT_FALSE(device.wavePaused(wave));
  EXPECT_EQ(out.SoundReady(&out), 1u);
}

TEST_F(WaveOut, VolumeAndPanSetBothChannels) {
  Open();
  struct Case {
    uint32_t volume, pan;
    uint32_t left, right;
  };
  const Case cases[] = {
      {65535, 32767, 32767, 32767}, {65535, 0, 32767, 0},     {65535, 65536, 0, 32767},
      {65535, 49152, 16383, 32767}, {0, 32767, 0, 0},         {32767, 16384, 16383, 8191},
      {0xFFFFFFFF, 100000, 0, 32767},
  };
  for (const Case& c : cases) {
    out.SoundSetVolume(&out, c.volume);
    out.SoundSetPan(&out, c.pan);
    EXPECT_EQ(device.waveVolume(wave), c.left + c.right * 65536) << c.volume << " " << c.pan;
  }
}

TEST_F(WaveOut, DisableReleasesEverythingAndEnableOpensAfresh) {
  Open(8000, 8, 1);
  for (int i = 0; i < 8; ++i) CommitFill(200, chunk);
  EXPECT_EQ(device.waveQueued(wave), 8u);
  EXPECT_EQ(out.SoundEnable(&out, 0), 0u);
  EXPECT_FALSE(device.waveOpen(wave));
  EXPECT_EQ(memory.liveBlocks(), 0);
  EXPECT_EQ(out.SoundReady(&out), 0u);
  EXPECT_EQ(out.SoundEnable(&out, 2), 0u);  // only 1 switches on
  // A reopen that fails stays off and holds nothing; closing then is safe.
  device.failures().waveOpen = 1;
  EXPECT_EQ(out.SoundEnable(&out, 1), 0u);
  EXPECT_EQ(memory.liveBlocks(), 0);
  EXPECT_EQ(out.SoundReady(&out), 0u);
  EXPECT_EQ(out.SoundEnable(&out, 1), 1u);
  EXPECT_EQ(device.wavesOpen(), 1);
  wave = device.lastWave();
  // Fresh: priming from header 0 with silent (128) chunks.
  ASSERT_EQ(out.SoundReady(&out), 1u);
  void* address = nullptr;
  uint32_t bytes = 0;
  ASSERT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
  const auto* p = static_cast<const uint8_t*>(address);
  EXPECT_TRUE(std::all_of(p, p + bytes, [](uint8_t v) { return v == 128; }));
  out.SoundCommit(&out, 0);
  out.SoundClose(&out);
  out.SoundClose(&out);  // twice: nothing is freed twice
  EXPECT_EQ(memory.liveBlocks(), 0);
}

TEST(WaveOutFailures, FailedOpensLeaveTheRecordZeroed) {
  SoundOutput zero{};
  struct Case {
    const char* name;
    uint32_t rate, bits, channels;
    int failWaveOpen;
    int failAllocation;
  };
  const Case cases[] = {
      {"device refuses", 44100, 16, 2, 1, 0}, {"memory short", 44100, 16, 2, 0, 1},
      {"rate 0", 0, 16, 2, 0, 0},             {"rate 99", 99, 8, 1, 0, 0},
      {"rate 200001", 200001, 16, 1, 0, 0},   {"24-bit", 44100, 24, 2, 0, 0},
      {"no channels", 44100, 16, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingAllocator memory(c.failAllocation);
    TestSoundDevice device;
    device.failures().waveOpen = c.failWaveOpen;
    SoundOutput out;
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(WaveOutSystem(nullptr)(&out, c.rate, c.bits, c.channels, 0, nullptr), 0u);
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
    EXPECT_EQ(device.wavesOpen(), 0);
    EXPECT_EQ(memory.liveBlocks(), 0);
  }
  // Without any sound device the selector still answers, and opens fail.
  const SoundDeviceOps* previous = PlatformSetSoundDevice(nullptr);
  ASSERT_NE(WaveOutSystem(nullptr), nullptr);
  SoundOutput out{};
  EXPECT_EQ(WaveOutSystem(nullptr)(&out, 44100, 16, 2, 0, nullptr), 0u);
  PlatformSetSoundDevice(previous);
}

}  // namespace
