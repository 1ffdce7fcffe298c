// Inputs the encoder refuses, through the readers and through `vxm encode`
// (exit code 1, a message, and no file left under the target name).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "encoder/encoder.h"

namespace {

std::string TempPath(const std::string& name) {
  // CTest runs the cases as parallel processes: the process id keeps their files apart.
  return std::string(::testing::TempDir()) + "vxm_encoder_" + std::to_string(::getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Y4m(const std::string& header, uint32_t w, uint32_t h, int frames) {
  std::string s = header + "\n";
  for (int f = 0; f < frames; ++f) s += "FRAME\n" + std::string(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2), char(100 + f));
  return s;
}

std::string Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<int16_t> samples(64, 1000);
  std::vector<uint8_t> b = WavBytes(samples, rate, channels, bits == 8 ? 8 : 16);
  b[20] = uint8_t(format);
  b[21] = uint8_t(format >> 8);
  b[34] = uint8_t(bits);
  b[35] = uint8_t(bits >> 8);
  b[32] = uint8_t(channels * bits / 8);  // block alignment
  return std::string(b.begin(), b.end());
}

TEST(EncoderInputs, Y4mHeadersAreCheckedWithClearMessages) {
  const struct {
    const char* header;
    const char* message;  // part of the refusal, or "" when accepted
  } cases[] = {
      {"YUV4MPEG2 W7 H5 F25:1 C420jpeg", ""},
      {"YUV4MPEG2 W7 H5 F25:1", ""},
      {"YUV4MPEG2 W7 H5 F25:1 C444", "colour space 444"},
      {"YUV4MPEG2 W7 H5 F25:1 C420p10", "colour space 420p10"},
      {"YUV4MPEG2 W7 H5 F25:1 Cmono", "colour space mono"},
      {"YUV4MPEG2 W7 H5 F25:1 It", "interlaced"},
      {"YUV4MPEG2 W0 H5 F25:1", "picture size"},
      {"YUV4MPEG2 H5 F25:1", "picture size"},
      {"YUV4MPEG2 W7 H5 F25:0", "frame rate"},
      {"RIFF", "not a Y4M"},
  };
  for (const auto& c : cases) {
    std::string path = TempPath("in.y4m");
    WriteFile(path, Y4m(c.header, 7, 5, 2));
    Y4mReader r;
    std::string error;
    bool ok = r.Open(path, &error);
    EXPECT_EQ(ok, c.message[0] == 0) << c.header;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.header << ": " << error;
    if (ok) {
      Picture p;
      EXPECT_TRUE(r.ReadFrame(&p, &error));
      EXPECT_EQ(p.width, 7u);
      EXPECT_EQ(p.u.size(), 12u);
      EXPECT_EQ(p.y[0], 100);
      EXPECT_TRUE(r.ReadFrame(&p, &error));
      EXPECT_EQ(p.y[0], 101);
      EXPECT_FALSE(r.ReadFrame(&p, &error));
      EXPECT_TRUE(error.empty());
    }
  }
}

TEST(EncoderInputs, WavFormatsAreCheckedWithClearMessages) {
  const struct {
    uint16_t format, channels;
    uint32_t rate;
    uint16_t bits;
    const char* message;
  } cases[] = {
      {1, 2, 44100, 16, ""},          {1, 1, 8000, 8, ""},
      {1, 2, 65535, 16, ""},          {3, 2, 44100, 32, "not PCM"},
      {1, 2, 44100, 24, "24-bit"},    {1, 3, 44100, 16, "3 channels"},
      {1, 2, 96000, 16, "96000 Hz"},  {1, 2, 0, 16, "0 Hz"},
  };
  for (const auto& c : cases) {
    std::string bytes = Wav(c.format, c.channels, c.rate, c.bits);
    WavSound sound;
    std::string error;
    bool ok = WavParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &sound, &error);
    EXPECT_EQ(ok, c.message[0] == 0) << c.rate << " " << c.bits;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    if (ok) {
      // 8-bit samples are widened: 1000 was stored as 128 + 3.
      EXPECT_EQ(sound.samples[0], c.bits == 8 ? 768 : 1000);
      EXPECT_EQ(sound.samples.size(), 64u);
    }
  }
  WavSound sound;
  std::string error;
  const std::string truncated = "RIFF\x10\0\0\0WAVEfmt ";
  EXPECT_FALSE(WavParse(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size(), &sound, &error));
  EXPECT_FALSE(error.empty());
}

int RunVxm(const std::string& arguments) {
  int status = std::system((std::string(VXM_PATH) + " " + arguments + " 2>/dev/null >/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EncoderInputs, VxmEncodeRefusesAndLeavesNoOutput) {
  const std::string good = TempPath("good.y4m"), wav = TempPath("good.wav"), out = TempPath("out.vxm");
  WriteFile(good, Y4m("YUV4MPEG2 W33 H17 F30:1 C420jpeg", 33, 17, 3));
  WriteFile(wav, Wav(1, 2, 22050, 16));
  const std::string cut = TempPath("cut.y4m");
  std::string damaged = Y4m("YUV4MPEG2 W33 H17 F30:1", 33, 17, 3);
  WriteFile(cut, damaged.substr(0, damaged.size() - 10));
  const std::string deep = TempPath("deep.y4m");
  WriteFile(deep, Y4m("YUV4MPEG2 W33 H17 F30:1 C420p10", 33, 17, 1));
  const std::string wide = TempPath("wide.wav");
  WriteFile(wide, Wav(1, 2, 44100, 24));
  const std::string refused[] = {
      deep + " -o " + out,
      cut + " -o " + out,  // a damaged last frame fails the whole encode
      good + " --audio " + wide + " -o " + out,
      good + " --audio " + TempPath("missing.wav") + " -o " + out,
      good + " --quality 101 -o " + out,
      good + " --quality 50 --bitrate 100 -o " + out,
      good + " --rate 0 -o " + out,
      good + " --scale-mode 8 -o " + out,
      good + " --bogus -o " + out,
      good,
  };
  for (const std::string& args : refused) {
    std::remove(out.c_str());
    EXPECT_EQ(RunVxm("encode " + args), 1) << args;
    EXPECT_FALSE(Exists(out)) << args;
  }
  EXPECT_EQ(RunVxm("encode " + good + " --audio " + wav + " --track-id 5 --gray --rate 24000/1001 -o " + out), 0);
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 56u);
  EXPECT_EQ(bytes.substr(0, 4), "VXMi");
  auto le32 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                       uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24; };
  EXPECT_EQ(le32(8), 3u);        // frames
  EXPECT_EQ(le32(28), 24000u);   // rate override
  EXPECT_EQ(le32(32), 1001u);
  EXPECT_EQ(le32(36), 0x20000u); // grey
  EXPECT_EQ(le32(40), 1u);       // one track
  EXPECT_EQ(le32(52), 5u);       // its identifier
  std::remove(out.c_str());
}

}  // namespace
