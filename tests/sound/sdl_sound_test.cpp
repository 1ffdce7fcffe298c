// Both back-ends on the SDL2 device with SDL's headless drivers: dummy
// (roughly paced: behaviour only), disk (the played bytes land in a file)
// and a driver that does not exist (no device at all).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_device.h"
#include "sound/sound.h"

namespace {

// The SDL2 device is the back-end under test, installed for the whole binary.
const SoundDeviceOps* const gReplacedDevice = PlatformSetSoundDevice(SdlSoundDeviceOps());

// Sets an environment variable for the lifetime of the object.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~EnvSet() { unsetenv(name_); }

 private:
  const char* name_;
};

std::string TempPath(const char* stem) {
  return testing::TempDir() + stem + std::to_string(getpid()) + ".raw";
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Waits up to timeoutMs of real time for done() to hold.
template <typename Done>
bool WaitFor(int timeoutMs, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(1 + i % 251); }

// Fills the granted chunk with the pattern from *fed on; commits it whole.
void CommitPattern(SoundOutput& out, std::vector<uint8_t>& fed) {
  void* address = nullptr;
  uint32_t bytes = 0;
  ASSERT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint8_t v = PatternByte(fed.size());
    static_cast<uint8_t*>(address)[i] = v;
    fed.push_back(v);
  }
  ASSERT_EQ(out.SoundCommit(&out, bytes), 1u);
}

// The played stream: leading silence, then what was fed, then anything.
void ExpectLeadingSilenceThen(const std::vector<uint8_t>& file, const std::vector<uint8_t>& fed) {
  size_t start = 0;
  while (start < file.size() && file[start] == 0) ++start;
  ASSERT_GE(file.size() - start, fed.size()) << "file of " << file.size() << " bytes";
  EXPECT_TRUE(std::equal(fed.begin(), fed.end(), file.begin() + static_cast<ptrdiff_t>(start)));
}

TEST(SdlSound, AMissingDriverMeansNoDevice) {
  EnvSet driver("SDL_AUDIODRIVER", "vexo-no-such-driver");
  EXPECT_EQ(DirectSoundSystem(nullptr), nullptr);
  SoundOutput zero{};
  SoundOutput out;
  std::memset(&out, 0x5A, sizeof(out));
  EXPECT_EQ(WaveOutSystem(nullptr)(&out, 44100, 16, 2, 0, nullptr), 0u);
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
}

TEST(SdlSound, DummyDriverMovesTheCursorAndPlaysHeadersOut) {
  EnvSet driver("SDL_AUDIODRIVER", "dummy");
  SoundOpenFunction open = DirectSoundSystem(nullptr);
  ASSERT_NE(open, nullptr);
  SoundOutput out{};
  ASSERT_EQ(open(&out, 44100, 16, 2, 0, nullptr), 1u);
  EXPECT_GT(SdlSoundLastPeriodFrames(), 0u);
  std::vector<uint8_t> fed;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(out.SoundReady(&out), 1u);
    CommitPattern(out, fed);
  }
  EXPECT_EQ(out.SoundReady(&out), 0u);  // starts
  // The cursor leaves chunk 0 within its ~186 ms: chunk 0 is granted.
  EXPECT_TRUE(WaitFor(3000, [&] { return out.SoundReady(&out) != 0; }));
  CommitPattern(out, fed);
  EXPECT_EQ(out.SoundPause(&out, 1), 1u);
  EXPECT_EQ(out.SoundEnable(&out, 0), 0u);
  EXPECT_EQ(out.SoundEnable(&out, 1), 1u);
  out.SoundClose(&out);

  SoundOutput wave{};
  ASSERT_EQ(WaveOutSystem(nullptr)(&wave, 8000, 16, 1, 0, nullptr), 1u);
  fed.clear();
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(wave.SoundReady(&wave), 1u);
    CommitPattern(wave, fed);
  }
  // Half a second of headers plays out, and the output reports running dry.
  EXPECT_TRUE(WaitFor(5000, [&] { return wave.SoundReady(&wave) != 0 && wave.skipped != 0; }));
  wave.SoundClose(&wave);
}

TEST(SdlSound, DiskDriverWritesTheSoundAsCommitted) {
  const std::string path = TempPath("vexo_sound_disk_");
  EnvSet driver("SDL_AUDIODRIVER", "disk");
  EnvSet file("SDL_DISKAUDIOFILE", path);

  // Looping buffer: the four primed chunks follow the leading silence.
  SoundOpenFunction open = DirectSoundSystem(nullptr);
  ASSERT_NE(open, nullptr);
  SoundOutput out{};
  ASSERT_EQ(open(&out, 8000, 16, 1, 0, nullptr), 1u);
  std::vector<uint8_t> fed;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(out.SoundReady(&out), 1u);
    CommitPattern(out, fed);
  }
  EXPECT_EQ(out.SoundReady(&out), 0u);
  // Wait for the whole buffer (8192 bytes, 0.5 s) to have been played.
  EXPECT_TRUE(WaitFor(5000, [&] { return FileBytes(path).size() > 2 * fed.size(); }));
  out.SoundClose(&out);
  ExpectLeadingSilenceThen(FileBytes(path), fed);

  // Headers: the eight that start the device, in order, then silence.
  SoundOutput wave{};
  ASSERT_EQ(WaveOutSystem(nullptr)(&wave, 8000, 16, 1, 0, nullptr), 1u);
  fed.clear();
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(wave.SoundReady(&wave), 1u);
    CommitPattern(wave, fed);
  }
  EXPECT_TRUE(WaitFor(5000, [&] { return wave.SoundReady(&wave) != 0 && wave.skipped != 0; }));
  wave.SoundClose(&wave);
  const std::vector<uint8_t> bytes = FileBytes(path);
  ExpectLeadingSilenceThen(bytes, fed);
  size_t start = 0;
  while (start < bytes.size() && bytes[start] == 0) ++start;
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), start + fed.size())),
                          bytes.end(), [](uint8_t v) { return v == 0; }));
  std::remove(path.c_str());
}

// Pan and volume are gains of the callback: full left silences the right
// channel. The header model's full volume is half the device's scale.
TEST(SdlSound, DiskDriverHearsPanAndVolumeAsGains) {
  const std::string path = TempPath("vexo_sound_gain_");
  EnvSet driver("SDL_AUDIODRIVER", "disk");
  EnvSet file("SDL_DISKAUDIOFILE", path);
  struct Case {
    const char* name;
    SoundSystem system;
    int16_t left;  // what a left sample of 1000 becomes
  };
  for (const Case& c : {Case{"looping buffer", &DirectSoundSystem, 1000}, Case{"headers", &WaveOutSystem, 499}}) {
    SCOPED_TRACE(c.name);
    SoundOpenFunction open = c.system(nullptr);
    ASSERT_NE(open, nullptr);
    SoundOutput out{};
    ASSERT_EQ(open(&out, 8000, 16, 2, 0, nullptr), 1u);
    out.SoundSetPan(&out, 0);
    size_t committed = 0;
    while (out.SoundReady(&out) != 0) {  // primes until the device starts
      void* address = nullptr;
      uint32_t bytes = 0;
      ASSERT_EQ(out.SoundGetChunk(&out, &address, &bytes), 1u);
      std::vector<int16_t> samples(bytes / 2, 1000);
      std::memcpy(address, samples.data(), bytes);
      ASSERT_EQ(out.SoundCommit(&out, bytes), 1u);
      committed += bytes;
      if (committed >= 16000) break;
    }
    out.SoundReady(&out);  // the looping buffer starts on the call after its priming
    EXPECT_TRUE(WaitFor(5000, [&] { return FileBytes(path).size() > 2 * committed; }));
    out.SoundClose(&out);
    const std::vector<uint8_t> bytes = FileBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    size_t heard = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      EXPECT_EQ(samples[i + 1], 0) << i;
      if (samples[i] != 0) {
        EXPECT_EQ(samples[i], c.left) << i;
        ++heard;
      }
    }
    EXPECT_GE(heard, committed / 4);
    std::remove(path.c_str());
  }
}

}  // namespace
