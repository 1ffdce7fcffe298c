// Inputs the encoder refuses, through the readers and through `vxm encode`
// (exit code 1, a message, and no file left under the target name).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include "encoder/encoder.h"

namespace {

std::string TempPath(const std::string& name) {
  // CTest runs the cases as parallel processes: the process id keeps their files apart.
  return std::string(::testing::TempDir()) + "vxm_encoder_" + std::to_string(::getpid()) + "_" + name;
}

// Writes the bytes unchanged in binary mode. The temporary stream closes and flushes at the end of
// the statement, before any reader opens the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// True when stat finds anything at the path. It is used to show that a refused encode left no
// output behind.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Builds a Y4M stream: the header line as given, then frames of 4:2:0 8-bit size, each filled with
// one byte: 100 for frame 0, 101 for frame 1, and so on. A 7x5 frame holds 35 luma bytes plus two
// 4x3 chroma planes, 59 bytes in all. The header's own tags may disagree with this frame size.
std::string Y4m(const std::string& header, uint32_t w, uint32_t h, int frames) {
  std::string s = header + "\n";
  for (int f = 0; f < frames; ++f) s += "FRAME\n" + std::string(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2), char(100 + f));
  return s;
}

// Builds 64 samples of 1000 with WavBytes, at 8 bits when bits is 8 and 16 otherwise. It then
// overwrites the format tag at byte 20, the bits per sample at 34 and the block alignment at 32.
// The sample data keeps the size WavBytes wrote.
std::string Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<int16_t> samples(64, 1000);
  std::vector<uint8_t> b = WavBytes(samples, rate, channels, bits == 8 ? 8 : 16);
  b[20] = uint8_t(format);
  b[21] = uint8_t(format >> 8);
  b[34] = uint8_t(bits);
  b[35] = uint8_t(bits >> 8);
  // Only the low byte is written; 2 channels of 12 bits give 3.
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
      {"YUV4MPEG2 W7 H5 F25:1 C444alpha", "colour space 444alpha"},
      {"YUV4MPEG2 W7 H5 F25:1 C420p17", "colour space 420p17"},
      {"YUV4MPEG2 W7 H5 F25:1 C422p", "colour space 422p"},
      {"YUV4MPEG2 W7 H5 F25:1 C42", "colour space 42"},
      {"YUV4MPEG2 W7 H5 F25:1 C4449", "colour space 4449"},
      {"YUV4MPEG2 W7 H5 F25:1 It", "interlaced"},
      {"YUV4MPEG2 W0 H5 F25:1", "picture size"},
      {"YUV4MPEG2 H5 F25:1", "picture size"},
      {"YUV4MPEG2 W7 H5 F25:0", "frame rate"},
      {"RIFF", "not a Y4M"},
  };
  // Every case writes two 7x5 frames under its header, reusing one file name that is overwritten
  // each time.
  for (const auto& c : cases) {
    std::string path = TempPath("in.y4m");
    WriteFile(path, Y4m(c.header, 7, 5, 2));
    Y4mReader r;
    std::string error;
    bool ok = r.Open(path, &error);
    // A header is accepted exactly when its expected message is empty.
    EXPECT_EQ(ok, c.message[0] == 0) << c.header;
    // Finding an empty string always matches at position 0, so accepted cases pass whatever error
    // holds; refused ones must name the problem.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.header << ": " << error;
    if (ok) {
      Picture p;
      EXPECT_TRUE(r.ReadFrame(&p, &error));
      EXPECT_EQ(p.width, 7u);
      // The chroma plane is 4x3 for a 7x5 picture, since odd sizes round up.
      EXPECT_EQ(p.u.size(), 12u);
      EXPECT_EQ(p.y[0], 100);
      EXPECT_TRUE(r.ReadFrame(&p, &error));
      EXPECT_EQ(p.y[0], 101);
      // The third read meets the end of the file. It fails but leaves error empty, which is how a
      // clean end differs from damage.
      EXPECT_FALSE(r.ReadFrame(&p, &error));
      EXPECT_TRUE(error.empty());
    }
  }
}

// Other chroma layouts and depths come out as 4:2:0 8-bit: each 4:2:0
// sample the rounded mean over its 2x2 pixels (the last column or row
// repeated past an odd edge), deeper samples rounded (values past the depth
// taken as its largest), mono with neutral chroma. 3x3 pictures, so every
// layout has an odd edge; one frame, then the end.
TEST(EncoderInputs, Y4mLayoutsAndDepthsAreConvertedTo420) {
  // Turns sample values into bytes: one byte each, or two bytes low byte first when wide, so
  // 0xFF7F becomes 0x7F then 0xFF.
  auto bytes = [](std::initializer_list<int> values, bool wide) {
    std::string out;
    for (int v : values) {
      out += char(v & 0xFF);
      if (wide) out += char(v >> 8);
    }
    return out;
  };
  // The nine 8-bit luma samples shared by every 8-bit layout.
  const std::string luma8 = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}, false);
  const struct {
    const char* tag;
    std::string frame;
    std::vector<uint8_t> y, u, v;  // 3x3, then 2x2 each
  } cases[] = {
      {"C444", luma8 + bytes({10, 20, 30, 40, 50, 60, 70, 80, 90}, false) + bytes({0, 0, 0, 0, 0, 0, 0, 0, 255}, false),
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, {30, 45, 75, 90}, {0, 0, 0, 255}},
      {"C422", luma8 + bytes({10, 20, 30, 40, 50, 60}, false) + bytes({1, 2, 3, 4, 5, 6}, false),
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, {20, 30, 50, 60}, {2, 3, 5, 6}},
      {"C440", luma8 + bytes({10, 20, 30, 40, 50, 60}, false) + bytes({9, 9, 9, 1, 1, 1}, false),
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, {15, 30, 45, 60}, {9, 9, 1, 1}},
      {"C411", luma8 + bytes({10, 20, 30}, false) + bytes({7, 8, 9}, false),
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, {15, 15, 30, 30}, {8, 8, 9, 9}},
      {"Cmono", luma8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {128, 128, 128, 128}, {128, 128, 128, 128}},
      {"Cmono16", bytes({0, 127, 128, 0xFF7F, 0xFF80, 0xFFFF, 256, 0x8000, 0x1234}, true),
       {0, 0, 1, 255, 255, 255, 1, 128, 18}, {128, 128, 128, 128}, {128, 128, 128, 128}},
      {"C420p10", bytes({0, 1, 2, 513, 514, 1021, 1022, 1023, 0xFFFF}, true) + bytes({4, 8, 12, 16}, true) +
                      bytes({1000, 1001, 1002, 1003}, true),
       {0, 0, 1, 128, 129, 255, 255, 255, 255}, {1, 2, 3, 4}, {250, 250, 251, 251}},
      {"C444p12", bytes({16, 32, 48, 64, 80, 96, 112, 128, 4095}, true) +
                      bytes({16, 16, 32, 16, 16, 32, 48, 48, 64}, true) + bytes({4095, 4095, 4095, 0, 0, 0, 0, 0, 0}, true),
       {1, 2, 3, 4, 5, 6, 7, 8, 255}, {1, 2, 3, 4}, {128, 128, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string path = TempPath("layout.y4m");
    WriteFile(path, std::string("YUV4MPEG2 W3 H3 F25:1 ") + c.tag + "\nFRAME\n" + c.frame);
    Y4mReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    // No layout here is plain 8-bit 4:2:0, so the reader must report that it converts.
    EXPECT_TRUE(r.Converts());
    EXPECT_EQ(r.FrameCountEstimate(), 1u);
    Picture p;
    ASSERT_TRUE(r.ReadFrame(&p, &error)) << error;
    // In C444 the first u sample is the mean of 10, 20, 40 and 50, which is 30. The second sits on
    // the odd right edge, so its 2x2 takes 30 twice and 60 twice, giving 45. In C420p10, 514 / 4 =
    // 128.5 rounds up to 129, and 0xFFFF, past 10 bits, counts as 1023 and gives 255. In Cmono16,
    // 0x1234 (4660) / 256 rounds to 18.
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.u, c.u);
    EXPECT_EQ(p.v, c.v);
    // One frame, then a clean end with no error text.
    EXPECT_FALSE(r.ReadFrame(&p, &error));
    EXPECT_TRUE(error.empty()) << error;
    // A frame one byte short is damaged.
    WriteFile(path, std::string("YUV4MPEG2 W3 H3 F25:1 ") + c.tag + "\nFRAME\n" + c.frame.substr(1));
    Y4mReader cut;
    // The header is intact, so Open still succeeds; only reading the frame finds it short.
    ASSERT_TRUE(cut.Open(path, &error));
    EXPECT_FALSE(cut.ReadFrame(&p, &error));
    EXPECT_NE(error.find("ends inside a frame"), std::string::npos) << error;
  }
  // Deep samples are read in pieces: a plane of more samples than one
  // piece holds (256 x 160 luma) comes out whole and in order.
  std::string frame;
  // Sample i holds i mod 1024, stored as its low byte and then its two high bits. The 256 x 160
  // luma plane plus two 128 x 80 chroma planes make 61440 samples.
  for (uint32_t i = 0; i < 256 * 160 + 2 * 128 * 80; ++i) frame += {char(i & 0xFF), char((i >> 8) & 3)};
  const std::string path = TempPath("big.y4m");
  WriteFile(path, "YUV4MPEG2 W256 H160 F25:1 C420p10\nFRAME\n" + frame);
  Y4mReader r;
  std::string error;
  ASSERT_TRUE(r.Open(path, &error)) << error;
  Picture p;
  ASSERT_TRUE(r.ReadFrame(&p, &error)) << error;
  // The expected 8-bit value is (v + 2) >> 2, capped at 255. Sample 1000 gives 250 and sample
  // 33368 (value 600) gives 150. Samples 32767 and 40959, both of value 1023, give 255; 40959 is
  // the last luma sample.
  for (uint32_t i : {1000u, 32767u, 33368u, 40959u})
    EXPECT_EQ(p.y[i], std::min(255u, ((i & 1023u) + 2) >> 2)) << i;
  // The last v sample is sample 61439 of the frame, of value 1023, so it comes out as 255.
  EXPECT_EQ(p.v.back(), std::min(255u, (((256u * 160 + 2 * 128 * 80 - 1) & 1023) + 2) >> 2));
}

TEST(EncoderInputs, WavFormatsAreCheckedWithClearMessages) {
  const struct {
    uint16_t format, channels;
    uint32_t rate;
    uint16_t bits;
    const char* message;
  } cases[] = {
      {1, 2, 44100, 16, ""},          {1, 1, 8000, 8, ""},
      {1, 2, 65535, 16, ""},          {2, 2, 44100, 16, "not PCM"},
      {1, 2, 44100, 12, "12-bit"},    {3, 2, 44100, 16, "16-bit floating-point"},
      {1, 3, 44100, 16, "3 channels"},
      {1, 2, 96000, 16, "96000 Hz"},  {1, 2, 0, 16, "0 Hz"},
  };
  // Each case patches a WavBytes stream of 64 samples and parses it from memory.
  for (const auto& c : cases) {
    std::string bytes = Wav(c.format, c.channels, c.rate, c.bits);
    WavSound sound;
    std::string error;
    bool ok = WavParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &sound, &error);
    // Accepted exactly when no message is expected; the empty message again matches any error
    // text.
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
  // A stream cut short inside the header must be refused with a message.
  const std::string truncated = "RIFF\x10\0\0\0WAVEfmt ";
  EXPECT_FALSE(WavParse(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size(), &sound, &error));
  EXPECT_FALSE(error.empty());
}

// Samples deeper than 16 bits come out rounded to 16, clipped to its range;
// floating point is scaled by 32768, NaN is silence.
TEST(EncoderInputs, WavDeepAndFloatingPointSamplesAreRoundedTo16Bits) {
  // Builds a mono 8000 Hz WAV whose data chunk holds exactly the given bytes. It keeps the
  // WavBytes header up to kWavHeaderBytes, drops its one sample, and patches format, depth, block
  // alignment and data length.
  auto wav = [](uint16_t format, uint16_t bits, const std::string& data) {
    std::vector<int16_t> none(1, 0);
    std::vector<uint8_t> b = WavBytes(none, 8000, 1, 16);
    b.resize(kWavHeaderBytes);
    b[20] = uint8_t(format);
    b[34] = uint8_t(bits);
    b[32] = uint8_t(bits / 8);                  // block alignment
    const uint32_t n = uint32_t(data.size());
    for (int i = 0; i < 4; ++i) b[40 + i] = uint8_t(n >> (8 * i));  // data chunk length
    return std::string(b.begin(), b.end()) + data;
  };
  // Writes each value in its lowest bytes, least significant first, so 0x800000 in 3 bytes becomes
  // 00 00 80.
  auto le = [](std::initializer_list<uint64_t> values, int bytes) {
    std::string out;
    for (uint64_t v : values)
      for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
    return out;
  };
  // Writes the IEEE bit pattern of each value: as a double in 8 bytes, or converted to float in 4.
  auto floats = [&](std::initializer_list<double> values, bool wide) {
    std::string out;
    for (double d : values) {
      uint64_t word = 0;
      if (wide) {
        std::memcpy(&word, &d, 8);
      } else {
        const float f = float(d);
        uint32_t w32;
        std::memcpy(&w32, &f, 4);
        word = w32;
      }
      out += le({word}, wide ? 8 : 4);
    }
    return out;
  };
  const double nan = std::nan("");
  const struct {
    uint16_t format, bits;
    std::string data;
    std::vector<int16_t> samples;
  } cases[] = {
      {1, 24, le({0x7FFFFF, 0x800000, 0x000080, 0x00007F, 0xFFFF80, 0x123456}, 3),
       {32767, -32768, 1, 0, -1, 0x1234}},
      {1, 32, le({0x7FFFFFFF, 0x80000000, 0x12348000, 0xFFFF0000, 0x00007FFF}, 4), {32767, -32768, 0x1235, -1, 0}},
      {3, 32, floats({0.5, -1.0, 1.0, 2.0, -3.0, nan, 0.25 / 32768}, false), {16384, -32768, 32767, 32767, -32768, 0, 0}},
      {3, 64, floats({0.25, -0.5, 1e300, -1e300, nan, 100.6 / 32768}, true), {8192, -16384, 32767, -32768, 0, 101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.bits));
    const std::string bytes = wav(c.format, c.bits, c.data);
    WavSound sound;
    std::string error;
    ASSERT_TRUE(WavParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &sound, &error)) << error;
    // Whatever the stored depth or format, parsed samples come out as 16-bit.
    EXPECT_EQ(sound.bitsPerSample, 16u);
    // 24-bit 0x000080 is half of a 16-bit step and rounds to 1, while 0x00007F gives 0. 32-bit
    // 0x12348000 is 0x1234 and a half, giving 0x1235. Float 2.0 scales to 65536 and clips to
    // 32767. 100.6 / 32768 scales back to 100.6 and gives 101.
    EXPECT_EQ(sound.samples, c.samples);
  }
}

// Runs the program at VXM_PATH through the shell with both outputs discarded. It returns the exit
// code, or -1 when the program did not exit normally.
int RunVxm(const std::string& arguments) {
  int status = std::system((std::string(VXM_PATH) + " " + arguments + " 2>/dev/null >/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EncoderInputs, VxmEncodeRefusesAndLeavesNoOutput) {
  const std::string good = TempPath("good.y4m"), wav = TempPath("good.wav"), out = TempPath("out.vxm");
  // Three valid 33x17 frames with odd sizes.
  WriteFile(good, Y4m("YUV4MPEG2 W33 H17 F30:1 C420jpeg", 33, 17, 3));
  WriteFile(wav, Wav(1, 2, 22050, 16));
  const std::string cut = TempPath("cut.y4m");
  std::string damaged = Y4m("YUV4MPEG2 W33 H17 F30:1", 33, 17, 3);
  // Dropping the last 10 bytes leaves the third frame short.
  WriteFile(cut, damaged.substr(0, damaged.size() - 10));
  const std::string deep = TempPath("deep.y4m");
  WriteFile(deep, Y4m("YUV4MPEG2 W33 H17 F30:1 C420p17", 33, 17, 1));
  const std::string wide = TempPath("wide.wav");
  WriteFile(wide, Wav(1, 2, 44100, 12));
  // Each argument set must fail: a refused depth, a damaged file, a refused or missing audio file,
  // option values the encoder refuses, an unknown option, and no output name.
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
    // Cleared before each run, so Exists sees only what that run wrote.
    std::remove(out.c_str());
    EXPECT_EQ(RunVxm("encode " + args), 1) << args;
    EXPECT_FALSE(Exists(out)) << args;
  }
  // A run that must succeed; the header fields checked below show the effect of its rate, grey and
  // track options.
  EXPECT_EQ(RunVxm("encode " + good + " --audio " + wav + " --track-id 5 --gray --rate 24000/1001 -o " + out), 0);
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 44-byte header plus one word in each of the three per-track tables makes 56 bytes.
  ASSERT_GE(bytes.size(), 56u);
  EXPECT_EQ(bytes.substr(0, 4), "VXMi");
  // Reads a little-endian word. Header fields sit at 4 + 4n, so the frame count is at 8, the rate
  // at 28 and 32, the flags at 36 and the track count at 40. The one track's identifier is at 52,
  // after its decoded size (44) and format (48).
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
