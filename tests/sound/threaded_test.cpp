// Both back-ends fed from a pump thread while the test device plays from a
// thread of its own and the owner pauses and resumes under the same lock the
// engine's sound lock stands for. Built with TSan this shows the design is
// race-free; in any build the device must play exactly what was fed.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound_testing.h"
#include "platform/testing.h"
#include "sound/sound.h"

namespace {

struct Model {
  const char* name;
  SoundSystem system;
  bool headers;
};

class ThreadedSound : public ::testing::TestWithParam<Model> {};

TEST_P(ThreadedSound, PlaysExactlyWhatWasFedWhilePausingFromAnotherThread) {
  VirtualClock clock;
  TestSoundOptions options;
  options.followClock = true;
  TestSoundDevice device(options);
  SoundOpenFunction open = GetParam().system(nullptr);
  ASSERT_NE(open, nullptr);
  SoundOutput out{};
  ASSERT_EQ(open(&out, 8000, 16, 1, 0, nullptr), 1u);
  const int index = GetParam().headers ? device.lastWave() : device.lastBuffer();
  device.startThread();

  std::mutex soundLock;
  std::atomic<bool> stop{false};
  std::vector<uint8_t> fed;
  std::thread pump([&] {
    uint8_t next = 1;
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> lock(soundLock);
        while (out.SoundReady(&out) != 0) {
          void* address = nullptr;
          uint32_t bytes = 0;
          if (out.SoundGetChunk(&out, &address, &bytes) == 0) break;
          for (uint32_t i = 0; i < bytes; ++i) {
            static_cast<uint8_t*>(address)[i] = next;
            fed.push_back(next);
            next = static_cast<uint8_t>(next % 251 + 1);
          }
          out.SoundCommit(&out, bytes);
        }
      }
      // Virtual time moves only here, so the pump is never late.
      PlatformSleep(2);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    std::lock_guard<std::mutex> lock(soundLock);
    out.SoundPause(&out, static_cast<uint32_t>(i % 2 == 0));
  }
  {
    std::lock_guard<std::mutex> lock(soundLock);
    out.SoundPause(&out, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop.store(true);
  pump.join();
  device.stopThread();
  device.sync();
  const std::vector<uint8_t> heard = GetParam().headers ? device.waveCaptured(index) : device.captured(index);
  EXPECT_GT(heard.size(), 0u);
  ASSERT_LE(heard.size(), fed.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), fed.begin()));
  // The looping buffer's pump reads the cursor itself, so it is never late.
  // The header pump only reads done flags: the device thread alone moves
  // that device on and may fall behind on a loaded machine, which runs it
  // dry (reported) without losing any sound.
  if (!GetParam().headers) {
    EXPECT_EQ(out.skipped, 0u);
  }
  out.SoundClose(&out);
}

INSTANTIATE_TEST_SUITE_P(Models, ThreadedSound,
                         ::testing::Values(Model{"LoopingBuffer", &DirectSoundSystem, false},
                                           Model{"Headers", &WaveOutSystem, true}),
                         [](const ::testing::TestParamInfo<Model>& p) { return std::string(p.param.name); });

}  // namespace
