// The scripted test device driven directly through its operations table:
// Lock/Unlock publishing, wrapped locks, header order and done flags, and the
// virtual-clock pacing with skew and stalls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sound_testing.h"
#include "platform/testing.h"

namespace {

// One sample frame is 2 bytes (16 bits, one channel), so byte counts below are twice the frame
// counts.
const SoundFormat kFormat{8000, 16, 1};  // 16000 bytes a second

// Handles returned by OpenBuffer; each test releases the buffer before the device, then checks
// that the live counts fall to zero.
struct Opened {
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
};

// Uses EXPECT_EQ because gtest's ASSERT macros need a void function; on failure the caller still
// gets whatever handles were set.
Opened OpenBuffer(const SoundDeviceOps* ops, uint32_t bytes) {
  Opened o;
  EXPECT_EQ(ops->create(&o.device), kSoundOk);
  SoundBufferDesc desc;
  desc.bytes = bytes;
  desc.format = kFormat;
  EXPECT_EQ(ops->createBuffer(o.device, &desc, &o.buffer), kSoundOk);
  return o;
}

TEST(TestSoundDevice, LockedBytesAreHeardOnlyAfterUnlockAndLocksWrap) {
  TestSoundDevice device;
  const SoundDeviceOps* ops = PlatformSoundDevice();
  ASSERT_EQ(ops, device.ops());
  Opened o = OpenBuffer(ops, 64);
  void *first = nullptr, *second = nullptr;
  uint32_t firstBytes = 0, secondBytes = 0;
  // A 32-byte lock at offset 48 of a 64-byte buffer splits: bytes 48..63 come back first, and the
  // 16 left over wrap to bytes 0..15.
  ASSERT_EQ(ops->lock(o.buffer, 48, 32, &first, &firstBytes, &second, &secondBytes), kSoundOk);
  EXPECT_EQ(firstBytes, 16u);
  EXPECT_EQ(secondBytes, 16u);
  std::memset(first, 0xA1, firstBytes);
  std::memset(second, 0xB2, secondBytes);
  // The written bytes are not visible in the buffer until unlock publishes them.
  EXPECT_EQ(device.bufferBytes(0), std::vector<uint8_t>(64, 0));  // not yet published
  ASSERT_EQ(ops->unlock(o.buffer, first, firstBytes, second, secondBytes), kSoundOk);
  std::vector<uint8_t> expected(64, 0);
  std::fill(expected.begin(), expected.begin() + 16, 0xB2);
  std::fill(expected.begin() + 48, expected.end(), 0xA1);
  EXPECT_EQ(device.bufferBytes(0), expected);
  // Plays from the cursor, wrapping, only while playing.
  device.setPosition(0, 40);
  // The buffer has not been started through ops->play yet, so advancing the device captures
  // nothing.
  device.play(0, 16);
  EXPECT_TRUE(device.captured(0).empty());
  ASSERT_EQ(ops->play(o.buffer, kSoundPlayLooping), kSoundOk);
  // From cursor 40, 40 bytes read 40..47 (zero), 48..63 (0xA1), then wrap to 0..15 (0xB2); the
  // cursor ends at (40 + 40) % 64 = 16.
  device.play(0, 40);
  std::vector<uint8_t> heard(40, 0);
  std::fill(heard.begin() + 8, heard.begin() + 24, 0xA1);
  std::fill(heard.begin() + 24, heard.end(), 0xB2);
  EXPECT_EQ(device.captured(0), heard);
  uint32_t play = 0, write = 0;
  ASSERT_EQ(ops->getCurrentPosition(o.buffer, &play, &write), kSoundOk);
  EXPECT_EQ(play, 16u);
  ops->releaseBuffer(o.buffer);
  ops->release(o.device);
  EXPECT_EQ(device.buffersAlive(), 0);
  EXPECT_EQ(device.devicesAlive(), 0);
}

TEST(TestSoundDevice, HeadersPlayInWriteOrderAndAreMarkedDoneAfterTheirLastByte) {
  TestSoundDevice device;
  const SoundDeviceOps* ops = device.ops();
  SoundWave* wave = nullptr;
  ASSERT_EQ(ops->waveOpen(&wave, &kFormat), kSoundOk);
  std::vector<uint8_t> a(10, 1), b(6, 2);
  SoundHeader ha, hb;
  ha.data = a.data();
  ha.bufferLength = 10;
  hb.data = b.data();
  hb.bufferLength = 6;
  // hb is written before ha, so hb's 6 bytes play first.
  ops->waveWrite(wave, &hb);
  ops->waveWrite(wave, &ha);
  // Five bytes leave hb one byte short, so its done flag stays clear.
  device.playWave(0, 5);
  EXPECT_EQ(hb.flags.load() & kSoundHeaderDone, 0u);
  device.playWave(0, 1);
  EXPECT_NE(hb.flags.load() & kSoundHeaderDone, 0u);
  EXPECT_EQ(ha.flags.load() & kSoundHeaderDone, 0u);
  ops->wavePause(wave);
  device.playWave(0, 100);  // nothing moves while paused
  EXPECT_EQ(device.waveCaptured(0).size(), 6u);
  ops->waveRestart(wave);
  // ha needs 10 of these 14 bytes; the 4 left have no header queued and are counted as starved.
  device.playWave(0, 14);
  EXPECT_NE(ha.flags.load() & kSoundHeaderDone, 0u);
  std::vector<uint8_t> heard(16, 1);  // b's 6 bytes of 2, then a's 10 bytes of 1
  std::fill(heard.begin(), heard.begin() + 6, 2);
  EXPECT_EQ(device.waveCaptured(0), heard);
  EXPECT_EQ(device.waveStarvedBytes(0), 4u);
  // Reset marks queued headers done without playing them.
  ha.flags.store(0);
  ops->waveWrite(wave, &ha);
  ops->waveReset(wave);
  EXPECT_NE(ha.flags.load() & kSoundHeaderDone, 0u);
  EXPECT_EQ(device.waveQueued(0), 0u);
  ops->waveClose(wave);
  EXPECT_EQ(device.wavesOpen(), 0);
}

TEST(TestSoundDevice, FollowsTheVirtualClockWithSkewAndStalls) {
  struct Case {
    int32_t ppm;
    uint32_t stallMs;
    uint64_t expectedBytes;  // after 600 s of virtual time
  };
  // At 8000 frames a second, 600 s is 4.8 M frames; a 1000 ms stall loses one second, 16000 bytes.
  const Case cases[] = {
      {0, 0, 600ull * 16000},
      {50, 0, 600ull * 16000 + 2 * 240},   // 50 ppm of 4.8 M frames: 240 frames more
      {-50, 0, 600ull * 16000 - 2 * 240},
      {0, 1000, 599ull * 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ppm << " ppm, stall " << c.stallMs);
    VirtualClock clock;
    TestSoundOptions options;
    options.followClock = true;
    options.ppm = c.ppm;
    TestSoundDevice device(options);
    // The 1600-byte buffer loops, so the captured total grows with elapsed time, not with the
    // buffer's size.
    Opened o = OpenBuffer(device.ops(), 1600);
    ASSERT_EQ(device.ops()->play(o.buffer, kSoundPlayLooping), kSoundOk);
    for (int step = 0; step < 75000; ++step) {  // 600 s in 8 ms steps
      // The stall starts at step 37500, the 300 s midpoint.
      if (step == 37500 && c.stallMs > 0) device.stall(c.stallMs);
      clock.advance(8);
      // Syncing every ninth step (72 ms) plus the final sync must still add up to the same total
      // as the pacing alone gives.
      if (step % 9 == 0) device.sync();
    }
    device.sync();
    EXPECT_EQ(device.captured(0).size(), c.expectedBytes);
    device.ops()->releaseBuffer(o.buffer);
    device.ops()->release(o.device);
  }
}

}  // namespace
