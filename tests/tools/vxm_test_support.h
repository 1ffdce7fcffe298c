// What the tests of `vxm decode` and of the library share: movies made by
// the encoder from a test's own pictures, a scratch folder per test, and
// running the vxm tool in it. Header-only; both test programs include it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encoder/encoder.h"

namespace vxmtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// The demo music at a rate; mono takes the left channel, an 8-bit track
// (wide false) keeps the top byte of each sample.
inline MovieAudioTrack MakeTrack(uint32_t rate, uint32_t channels, bool wide, uint32_t id, double seconds) {
  MovieAudioTrack t;
  t.sampleRate = rate;
  t.channels = channels;
  t.wide = wide;
  t.trackId = id;
  const std::vector<int16_t> music = DemoRenderMusic(seconds, rate);
  for (size_t i = 0; i < music.size(); i += 2)
    for (uint32_t c = 0; c < channels; ++c) {
      const int16_t s = music[i + c];
      t.samples.push_back(wide ? s : int16_t(s & 0xFF00));
    }
  return t;
}

// A movie of `frames` pictures from picture(width, height, frame), with a
// horizontal ramp as the alpha plane when the settings ask for one.
template <typename PictureOf>
Bytes EncodeMovie(const MovieEncodeSettings& s, std::vector<MovieAudioTrack> tracks, uint32_t frames,
                  PictureOf picture) {
  std::string error;
  MovieEncoder* e = MovieEncoderOpen(s, std::move(tracks), &error);
  EXPECT_NE(e, nullptr) << error;
  Bytes bytes;
  if (e == nullptr) return bytes;
  std::vector<uint8_t> alpha(size_t(s.width) * s.height);
  for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = uint8_t(k % s.width * 255 / s.width);
  for (uint32_t i = 0; i < frames; ++i)
    EXPECT_TRUE(MovieEncoderAddFrame(e, picture(s.width, s.height, i), s.alpha ? alpha.data() : nullptr, s.width,
                                     &error))
        << error;
  EXPECT_TRUE(MovieEncoderBytes(e, &bytes, &error)) << error;
  MovieEncoderClose(e);
  return bytes;
}

// A fixture with a scratch folder of its own, emptied before and removed
// after each test.
class ScratchTest : public testing::Test {
 protected:
  explicit ScratchTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    dir_ = fs::temp_directory_path() / (prefix_ + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Save(const std::string& name, const Bytes& bytes) const {
    WriteBytes(dir_ / name, bytes);
    return Path(name);
  }
  Bytes Read(const std::string& name) const { return ReadBytes(dir_ / name); }
  // Runs `vxm ARGUMENTS` with its output in out.txt and err.txt of the
  // folder; the exit code. Under the sanitizers a report exits with 86, so
  // it can never pass for a refusal's 1. On Windows the command line goes
  // to the command interpreter, which drops the outer quotes.
  int RunVxm(const std::string& arguments) const {
#ifdef _WIN32
    const std::string command =
        "\"\"" + std::string(VXM_PATH) + "\" " + arguments + " >" + Path("out.txt") + " 2>" + Path("err.txt") + "\"";
    return std::system(command.c_str());
#else
    const std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86 "
                                "UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=86 " +
                                std::string(VXM_PATH) + " " + arguments + " >" + Path("out.txt") + " 2>" +
                                Path("err.txt");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }
  fs::path dir_;

 private:
  std::string prefix_;
};

}  // namespace vxmtest
