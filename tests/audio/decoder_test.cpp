// The audio decoder: open-time values, the block bitstream (built here with
// a small bit writer), PCM against an independent double-precision model,
// the cross-fade, packet handling and malformed input.
#include <cmath>
#include <numbers>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "platform/testing.h"

namespace {

// ------------------------------------------------------------ bit writer

// Fields go least significant bit first into 32-bit little-endian words.
class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t b = 0; b < bits; ++b) {
      if (position_ % 32 == 0) words_.push_back(0);
      words_.back() |= ((value >> b) & 1u) << (position_ % 32);
      position_++;
    }
  }
  uint64_t bits() const { return position_; }
  // Pads to the next word: a block's unused bits in its last word.
  void Align() { position_ = (position_ + 31) / 32 * 32; }
  // The words written so far as bytes; the last word is padded with zeros.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(words_.size() * 4);
    std::memcpy(bytes.data(), words_.data(), bytes.size());
    return bytes;
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t position_ = 0;
};

uint32_t Pack(uint32_t mantissa, uint32_t exponent, bool negative) {
  return exponent | (mantissa << 5) | (negative ? 1u << 28 : 0u);
}

constexpr uint32_t kRunLengths[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// One block as a test lays it out: the two packed values, the quantiser
// indices, and the coefficients c[2..n-1] coded in runs. A run is either
// the default 8 (code -1) or RunLengthTable[code] * 8, at a width that
// holds its largest magnitude (or a forced width).
struct TestBlock {
  uint32_t dc = 0, top = 0;
  std::vector<uint8_t> quantisers;
  std::vector<int> coefficients;  // n entries; [0] and [1] unused
  std::vector<int> runCodes;      // used in turn; -1 = the default run of 8
  int forcedWidth = -1;           // >= 0: every run uses this width
};

uint32_t WidthFor(const std::vector<int>& c, uint32_t from, uint32_t to) {
  uint32_t largest = 0;
  for (uint32_t k = from; k < to; ++k) largest = std::max<uint32_t>(largest, std::abs(c[k]));
  uint32_t width = 0;
  while ((1u << width) <= largest) width++;
  return largest == 0 ? 0 : width;
}

void WriteBlock(BitWriter& out, const TestBlock& block) {
  const uint32_t n = static_cast<uint32_t>(block.coefficients.size());
  out.Put(block.dc, 29);
  out.Put(block.top, 29);
  for (uint8_t q : block.quantisers) out.Put(q, 8);
  uint32_t k = 2;
  size_t runIndex = 0;
  while (k < n) {
    const int code = runIndex < block.runCodes.size() ? block.runCodes[runIndex] : -1;
    runIndex++;
    uint32_t run = 8;
    if (code >= 0) {
      out.Put(1, 1);
      out.Put(static_cast<uint32_t>(code), 4);
      run = kRunLengths[code] * 8;
    } else {
      out.Put(0, 1);
    }
    const uint32_t end = std::min(n, k + run);
    const uint32_t width = block.forcedWidth >= 0 ? block.forcedWidth : WidthFor(block.coefficients, k, end);
    out.Put(width, 4);
    if (width > 0) {
      for (; k < end; ++k) {
        const int c = block.coefficients[k];
        out.Put(std::abs(c), width);
        if (c != 0) out.Put(c < 0 ? 1 : 0, 1);
      }
    }
    k = end;
  }
}

// Blocks follow each other on word boundaries.
void WriteBlocks(BitWriter& out, const TestBlock& block) {
  WriteBlock(out, block);
  out.Align();
}

std::vector<uint8_t> Packet(uint32_t count, const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> packet(4 + blocks.size());
  std::memcpy(packet.data(), &count, 4);
  if (!blocks.empty()) std::memcpy(packet.data() + 4, blocks.data(), blocks.size());
  return packet;
}

// ------------------------------------------------- independent model

double UnpackValue(uint32_t field) {
  const double value = std::ldexp(static_cast<double>((field >> 5) & 0x7FFFFF), static_cast<int>(field & 31) - 23);
  return (field >> 28) & 1 ? -value : value;
}

// The block's samples before rounding, x[t] * 2/sqrt(n), in double.
std::vector<double> ModelSamples(const AudioDecoder& decoder, const TestBlock& block) {
  const uint32_t n = decoder.transformSize;
  std::vector<double> a(n, 0.0);
  a[0] = static_cast<float>(UnpackValue(block.dc));
  a[1] = static_cast<float>(UnpackValue(block.top));
  for (uint32_t b = 0; b < decoder.bandCount; ++b) {
    const float q = static_cast<float>(std::pow(10.0, block.quantisers[b] * static_cast<double>(0.0664f)));
    for (uint32_t j = std::max(1u, decoder.bandEdges[b]); j < decoder.bandEdges[b + 1]; ++j) {
      a[2 * j] = static_cast<float>(block.coefficients[2 * j] * q);
      a[2 * j + 1] = static_cast<float>(block.coefficients[2 * j + 1] * q);
    }
  }
  std::vector<double> x(n);
  const double scale = 2.0 / std::sqrt(static_cast<double>(n));
  for (uint32_t t = 0; t < n; ++t) {
    double sum = (a[0] + (t % 2 ? -a[1] : a[1])) / 2;
    for (uint32_t j = 1; j < n / 2; ++j) {
      if (a[2 * j] == 0 && a[2 * j + 1] == 0) continue;
      const double angle = 2 * std::numbers::pi * static_cast<double>((uint64_t{j} * t) % n) / n;
      sum += a[2 * j] * std::cos(angle) + a[2 * j + 1] * std::sin(angle);
    }
    x[t] = sum * scale;
  }
  return x;
}

int16_t RoundClamp(double v) {
  return static_cast<int16_t>(std::nearbyint(std::min(32767.0, std::max(-32768.0, v))));
}

// Compares a block's output with the model: exact wherever the model is not
// within 0.01 of a rounding tie (single-precision arithmetic may fall on
// either side there), else within 1.
void ExpectBlockMatches(const int16_t* pcm, const std::vector<double>& model, const int16_t* previousTail,
                        uint32_t ov, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const double v = model[i];
    int want = RoundClamp(v);
    const bool nearTie = std::fabs(std::fabs(v - std::floor(v)) - 0.5) < 0.01;
    if (previousTail && i < ov) {
      const int sum = previousTail[i] * static_cast<int>(ov - i) + want * static_cast<int>(i);
      want = static_cast<int>(std::floor(static_cast<double>(sum) / ov));
    }
    if (nearTie || (previousTail && i < ov)) {
      ASSERT_NEAR(pcm[i], want, 1) << "sample " << i;
    } else {
      ASSERT_EQ(pcm[i], want) << "sample " << i << " model " << v;
    }
  }
}

struct DecoderDeleter {
  void operator()(AudioDecoder* d) const { AudioDecoderClose(d); }
};
using DecoderPtr = std::unique_ptr<AudioDecoder, DecoderDeleter>;

DecoderPtr Open(uint32_t rate, uint32_t channels) { return DecoderPtr(AudioDecoderOpen(rate, channels)); }

TestBlock EmptyBlock(const AudioDecoder& decoder) {
  TestBlock block;
  block.quantisers.assign(decoder.bandCount, 0);
  block.coefficients.assign(decoder.transformSize, 0);
  return block;
}

// ------------------------------------------------------------------ open

TEST(AudioDecoderOpen, DerivedValuesByRateAndChannels) {
  struct Case {
    uint32_t rate, channels, n, bands;
    float scale;
  };
  const Case cases[] = {
      {8000, 1, 512, 18, 0.0883883461f},   {22049, 1, 512, 23, 0.0883883461f},
      {22050, 1, 1024, 23, 0.0625f},       {11025, 2, 1024, 23, 0.0625f},
      {44099, 1, 1024, 25, 0.0625f}, {48000, 1, 2048, 25, 0.0441941731f},
      {44100, 2, 4096, 25, 0.03125f},      {1, 1, 512, 1, 0.0883883461f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
    DecoderPtr decoder = Open(c.rate, c.channels);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->transformSize, c.n);
    EXPECT_EQ(decoder->overlap, c.n / 16);
    EXPECT_FLOAT_EQ(decoder->outputScale, c.scale);
    EXPECT_EQ(decoder->outputScale, static_cast<float>(2.0 / std::sqrt(static_cast<double>(c.n))));
    EXPECT_EQ(decoder->bandCount, c.bands);
    EXPECT_EQ(decoder->bandEdges[c.bands], c.n / 2);
    EXPECT_EQ(decoder->firstBlock, 1u);
    EXPECT_EQ(decoder->transformWork[0], 0);
    EXPECT_EQ(decoder->transformWork[1], 0);
  }
}

TEST(AudioDecoderOpen, BandEdgesFor44100StereoAnd8000Mono) {
  DecoderPtr stereo = Open(44100, 2);
  const uint32_t want[] = {0,   4,   9,   13,  18,  23,  29,  35,  42,  50,  58,  68,   79,
                           92,  107, 125, 146, 171, 204, 246, 297, 357, 441, 557, 719, 2048};
  ASSERT_EQ(stereo->bandCount, 25u);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(stereo->bandEdges[i], want[i]) << i;
  // 8000 mono: half = 4000, the frequencies 0 .. 3700 give 18 bands.
  DecoderPtr mono = Open(8000, 1);
  ASSERT_EQ(mono->bandCount, 18u);
  EXPECT_EQ(mono->bandEdges[1], 256u * 100 / 4000);
  EXPECT_EQ(mono->bandEdges[17], 256u * 3700 / 4000);
  EXPECT_EQ(mono->bandEdges[18], 256u);
}

TEST(AudioDecoderOpen, RefusesUnusableFormatsAndShortMemory) {
  EXPECT_FALSE(AudioFormatUsable(0, 2));
  EXPECT_FALSE(AudioFormatUsable(44100, 0));
  EXPECT_FALSE(AudioFormatUsable(44100, 3));
  EXPECT_TRUE(AudioFormatUsable(44100, 1));
  EXPECT_EQ(AudioDecoderOpen(0, 1), nullptr);
  EXPECT_EQ(AudioDecoderOpen(44100, 3), nullptr);
  FailingAllocator failing(1);
  EXPECT_EQ(AudioDecoderOpen(44100, 2), nullptr);
  EXPECT_EQ(failing.liveBlocks(), 0);
  AudioDecoderClose(nullptr);
}

TEST(AudioDecoderOpen, QuantiserValues) {
  EXPECT_EQ(AudioQuantiser(0), 1.0f);
  EXPECT_EQ(AudioQuantiser(1), 1.16519868f);
  EXPECT_EQ(AudioQuantiser(100), 4365157.5f);
  EXPECT_EQ(AudioQuantiser(255), 8.55066227e16f);
}

// ---------------------------------------------------------------- blocks

// Packed values at the DC and top positions, including the exponents past
// 23 that continue the same rule. n = 1024 makes the output scale 1/16.
TEST(AudioDecodeBlock, PackedValues) {
  struct Case {
    uint32_t dc, top;
    int even, odd;  // expected samples at t = 0 and t = 1
  };
  const Case cases[] = {
      {Pack(320000, 23, false), 0, 10000, 10000},           // m * 2^0 / 2 / 16
      {Pack(320000, 23, true), 0, -10000, -10000},
      {Pack(1, 31, false), 0, 8, 8},                        // 2^8 / 32
      {Pack(0x7FFFFF, 0, false), 0, 0, 0},                  // just under 1
      {Pack(5 << 20, 26, false), 0, 32767, 32767},          // clamped
      {Pack(5 << 20, 26, true), 0, -32768, -32768},
      {0, Pack(64000, 23, false), 2000, -2000},             // top: (-1)^t
      {Pack(64000, 23, false), Pack(64000, 23, true), 0, 4000},
      {Pack(48, 23, false), 0, 2, 2},                        // 1.5 ties to 2
      {Pack(80, 23, false), 0, 2, 2},                        // 2.5 ties to 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dc << " " << c.top);
    DecoderPtr decoder = Open(22050, 1);
    TestBlock block = EmptyBlock(*decoder);
    block.dc = c.dc;
    block.top = c.top;
    BitWriter out;
    WriteBlock(out, block);
    const std::vector<uint8_t> bytes = out.Bytes();
    AudioBlock result = AudioDecodeBlockBounded(decoder.get(), bytes.data(), bytes.data() + bytes.size());
    ASSERT_NE(result.pcm, nullptr);
    EXPECT_EQ(result.pcmBytes, 2u * (1024 - 64));
    EXPECT_EQ(result.pcm[0], c.even);
    EXPECT_EQ(result.pcm[1], c.odd);
    EXPECT_EQ(result.pcm[958], c.even);
    EXPECT_EQ(result.pcm[959], c.odd);
  }
}

// A block with every kind of run, a zero magnitude without a sign bit,
// several bands with different quantisers, decoded against the model; the
// bounded reader accepts exactly the block's words.
TEST(AudioDecodeBlock, RunsAndBandsMatchTheModel) {
  DecoderPtr decoder = Open(22050, 1);  // n = 1024, 23 bands
  const uint32_t n = decoder->transformSize;
  TestBlock block = EmptyBlock(*decoder);
  block.dc = Pack(100000, 23, false);
  block.top = Pack(3000, 23, true);
  for (uint32_t b = 0; b < decoder->bandCount; ++b) block.quantisers[b] = static_cast<uint8_t>(b * 3 % 40);
  std::mt19937 rng(4);
  for (uint32_t k = 2; k < 300; ++k) block.coefficients[k] = static_cast<int>(rng() % 601) - 300;
  for (uint32_t k = 2; k < 300; k += 5) block.coefficients[k] = 0;  // zero magnitudes inside runs
  block.coefficients[500] = -7;
  block.coefficients[1023] = 1;  // the last coefficient, in a run cut at n
  // runs: 8, 16, 512 (long), width-0 stretches, then runs past n
  block.runCodes = {-1, 0, -1, 14, 13, 15, 15};
  BitWriter out;
  WriteBlock(out, block);
  const std::vector<uint8_t> bytes = out.Bytes();
  ASSERT_EQ(bytes.size() % 4, 0u);

  AudioBlock result = AudioDecodeBlockBounded(decoder.get(), bytes.data(), bytes.data() + bytes.size());
  ASSERT_NE(result.pcm, nullptr);
  EXPECT_EQ(result.next, bytes.data() + bytes.size());
  ExpectBlockMatches(result.pcm, ModelSamples(*decoder, block), nullptr, decoder->overlap, n - decoder->overlap);

  // One word short: the block fails and the decoder is left as it was.
  DecoderPtr other = Open(22050, 1);
  AudioBlock cut = AudioDecodeBlockBounded(other.get(), bytes.data(), bytes.data() + bytes.size() - 1);
  EXPECT_EQ(cut.pcm, nullptr);
  EXPECT_EQ(cut.next, nullptr);
  EXPECT_EQ(other->firstBlock, 1u);
}

// Width-0 runs read only their 5 or 9 header bits, and a block whose last
// field ends on a word boundary takes no further word.
TEST(AudioDecodeBlock, BlockLengthFollowsTheBitsRead) {
  DecoderPtr decoder = Open(8000, 1);  // n = 512, 18 bands
  // All-zero coefficients: 58 + 18 * 8 = 202 header bits, then the runs of
  // width 0 at 5 bits (runs of 8) or 9 bits (coded runs) each.
  struct LengthCase {
    std::vector<int> runCodes;
    uint64_t bits;
  };
  const LengthCase cases[] = {
      {{}, 202 + 64 * 5},             // 63 runs of 8 and one cut to 4
      {{15}, 202 + 9},                // one run of 512 cut at n
      {{14, 14}, 202 + 2 * 9},        // 256, then 256 cut at n
      {{13}, 202 + 9 + 48 * 5},       // 128, then 382 in runs of 8
  };
  for (const LengthCase& c : cases) {
    TestBlock block = EmptyBlock(*decoder);
    block.runCodes = c.runCodes;
    BitWriter out;
    WriteBlock(out, block);
    ASSERT_EQ(out.bits(), c.bits);
    const std::vector<uint8_t> bytes = out.Bytes();
    AudioBlock result = AudioDecodeBlockBounded(decoder.get(), bytes.data(), bytes.data() + bytes.size());
    ASSERT_NE(result.pcm, nullptr);
    EXPECT_EQ(result.next - bytes.data(), static_cast<ptrdiff_t>((c.bits + 31) / 32 * 4));
  }
  // Build a 288-bit block by hand: header, then a run of 8 at width 9 with
  // zero magnitudes (5 + 72 bits) and a long run (9 bits): 202 + 77 + 9.
  BitWriter exact;
  exact.Put(0, 29);
  exact.Put(0, 29);
  for (int b = 0; b < 18; ++b) exact.Put(0, 8);
  exact.Put(0, 1);
  exact.Put(9, 4);
  for (int k = 0; k < 8; ++k) exact.Put(0, 9);
  exact.Put(1, 1);
  exact.Put(15, 4);
  exact.Put(0, 4);
  ASSERT_EQ(exact.bits(), 288u);
  std::vector<uint8_t> bytes = exact.Bytes();
  ASSERT_EQ(bytes.size(), 36u);
  AudioBlock result = AudioDecodeBlockBounded(decoder.get(), bytes.data(), bytes.data() + bytes.size());
  ASSERT_NE(result.pcm, nullptr);
  EXPECT_EQ(result.next, bytes.data() + 36);
}

// The first block is output as it is; the next fades its first ov samples
// from the previous block's tail, flooring toward minus infinity.
TEST(AudioDecodeBlock, FirstBlockRuleAndCrossFade) {
  DecoderPtr decoder = Open(22050, 1);  // n = 1024, ov = 64, scale 1/16
  const uint32_t ov = decoder->overlap;
  auto dcBlock = [&](uint32_t field) {
    TestBlock block = EmptyBlock(*decoder);
    block.dc = field;
    BitWriter out;
    WriteBlock(out, block);
    return out.Bytes();
  };
  const std::vector<uint8_t> first = dcBlock(Pack(320000, 23, false));   // 10000
  const std::vector<uint8_t> second = dcBlock(Pack(96032, 23, true));    // -3001
  AudioBlock a = AudioDecodeBlock(decoder.get(), first.data());
  ASSERT_NE(a.pcm, nullptr);
  EXPECT_EQ(decoder->firstBlock, 0u);
  for (uint32_t i = 0; i < 960; ++i) ASSERT_EQ(a.pcm[i], 10000) << i;
  AudioBlock b = AudioDecodeBlock(decoder.get(), second.data());
  for (uint32_t i = 0; i < ov; ++i) {
    const int sum = 10000 * static_cast<int>(ov - i) - 3001 * static_cast<int>(i);
    ASSERT_EQ(b.pcm[i], static_cast<int>(std::floor(sum / 64.0))) << i;
  }
  for (uint32_t i = ov; i < 960; ++i) ASSERT_EQ(b.pcm[i], -3001) << i;
  // The tail is what the next block fades from.
  for (uint32_t i = 0; i < ov; ++i) ASSERT_EQ(decoder->overlapTail[i], -3001);
}

// ---------------------------------------------------------------- packets

struct Collected {
  std::vector<int16_t> pcm;
  uint32_t calls = 0;
  uint32_t stopAfter = UINT32_MAX;
};

bool Collect(void* context, const int16_t* pcm, uint32_t bytes) {
  auto* c = static_cast<Collected*>(context);
  c->pcm.insert(c->pcm.end(), pcm, pcm + bytes / 2);
  return ++c->calls < c->stopAfter;
}

// A hand-built 44.1 kHz stereo packet of three blocks: the output is the
// model's, faded, and cut to the count.
TEST(AudioDecodePacket, HandBuiltStereoPacket) {
  DecoderPtr decoder = Open(44100, 2);
  const uint32_t n = decoder->transformSize, ov = decoder->overlap;
  std::mt19937 rng(17);
  std::vector<TestBlock> blocks;
  BitWriter out;
  for (int i = 0; i < 3; ++i) {
    TestBlock block = EmptyBlock(*decoder);
    block.dc = Pack(1000 * (i + 1), 23, i == 1);
    block.top = Pack(500, 23, false);
    for (uint32_t b = 0; b < decoder->bandCount; ++b) block.quantisers[b] = static_cast<uint8_t>(rng() % 20);
    // A tone per channel pair plus sparse noise in the low bands.
    block.coefficients[2 * 40] = 2000;
    block.coefficients[2 * 41 + 1] = -1500;
    for (uint32_t k = 2; k < 400; ++k)
      if (rng() % 4 == 0) block.coefficients[k] = static_cast<int>(rng() % 61) - 30;
    block.runCodes = {-1, 0, 3, -1, 15, 14};
    WriteBlocks(out, block);
    blocks.push_back(block);
  }
  const uint32_t blockBytes = 2 * (n - ov);
  const uint32_t count = 2 * blockBytes + 1236;  // the last block cut, on a whole stereo frame
  std::vector<uint8_t> packet = Packet(count, out.Bytes());
  // Bytes after the last block are ignored.
  for (uint8_t extra : {1, 2, 3}) packet.push_back(extra);

  Collected got;
  EXPECT_EQ(AudioDecodePacket(decoder.get(), packet.data(), packet.size(), Collect, &got), count);
  ASSERT_EQ(got.pcm.size(), count / 2);
  EXPECT_EQ(got.calls, 3u);

  DecoderPtr model = Open(44100, 2);
  std::vector<int16_t> tail;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<double> x = ModelSamples(*model, blocks[i]);
    const uint32_t samples = std::min(blockBytes, count - i * blockBytes) / 2;
    ExpectBlockMatches(got.pcm.data() + i * (blockBytes / 2), x, tail.empty() ? nullptr : tail.data(), ov,
                       samples);
    tail.clear();
    for (uint32_t t = n - ov; t < n; ++t) tail.push_back(RoundClamp(x[t]));
  }
}

// The count ends decoding before the blocks do; a sink can stop early; a
// block that runs past the packet ends it with nothing output; short
// packets decode nothing.
TEST(AudioDecodePacket, CountsCutsAndEnds) {
  auto makeBlocks = [](const AudioDecoder& decoder, int count) {
    BitWriter out;
    for (int i = 0; i < count; ++i) {
      TestBlock block = EmptyBlock(decoder);
      block.dc = Pack(1000 + i, 23, false);
      block.coefficients[10] = 5;
      WriteBlocks(out, block);
    }
    return out.Bytes();
  };
  DecoderPtr probe = Open(8000, 1);
  const std::vector<uint8_t> two = makeBlocks(*probe, 2);
  const uint32_t blockBytes = 2 * (512 - 32);
  struct Case {
    uint32_t count;
    size_t trim;  // bytes removed from the end of the packet
    uint32_t stopAfter;
    uint32_t wantBytes, wantCalls;
  };
  const Case cases[] = {
      {2 * blockBytes, 0, UINT32_MAX, 2 * blockBytes, 2},
      {blockBytes + 2, 0, UINT32_MAX, blockBytes + 2, 2},   // last block cut
      {blockBytes + 3, 0, UINT32_MAX, blockBytes + 2, 2},   // a count ending inside a sample: whole samples only
      {1, 0, UINT32_MAX, 0, 0},                             // not even one whole sample
      {blockBytes, 0, UINT32_MAX, blockBytes, 1},           // second block never decoded
      {3 * blockBytes, 0, UINT32_MAX, 2 * blockBytes, 2},   // the count asks for more than there is
      {2 * blockBytes, 4, UINT32_MAX, blockBytes, 1},        // second block runs past the end
      {2 * blockBytes, 0, 1, blockBytes, 1},                 // the sink stops after one block
      {0, 0, UINT32_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " trim " << c.trim);
    DecoderPtr decoder = Open(8000, 1);
    std::vector<uint8_t> packet = Packet(c.count, two);
    packet.resize(packet.size() - c.trim);
    Collected got;
    got.stopAfter = c.stopAfter;
    EXPECT_EQ(AudioDecodePacket(decoder.get(), packet.data(), packet.size(), Collect, &got), c.wantBytes);
    EXPECT_EQ(got.calls, c.wantCalls);
    EXPECT_EQ(got.pcm.size(), c.wantBytes / 2);
  }
  DecoderPtr decoder = Open(8000, 1);
  const uint8_t tiny[3] = {1, 2, 3};
  Collected got;
  EXPECT_EQ(AudioDecodePacket(decoder.get(), tiny, 3, Collect, &got), 0u);
  EXPECT_EQ(AudioDecodePacket(decoder.get(), nullptr, 0, Collect, &got), 0u);
  AudioPacketCursor cursor;
  EXPECT_FALSE(AudioPacketBegin(&cursor, tiny, 3));
  EXPECT_EQ(AudioPacketNextBlock(decoder.get(), &cursor).pcmBytes, 0u);
}

// A stereo packet whose count ends inside a sample frame hands over whole
// frames only, so the channels of later sound stay in step.
TEST(AudioDecodePacket, StereoCountCutToWholeFrames) {
  DecoderPtr decoder = Open(8000, 2);
  BitWriter out;
  TestBlock block = EmptyBlock(*decoder);
  block.dc = Pack(1000, 23, false);
  WriteBlocks(out, block);
  for (uint32_t extra : {2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(extra);
    DecoderPtr d = Open(8000, 2);
    const std::vector<uint8_t> packet = Packet(extra, out.Bytes());
    Collected got;
    EXPECT_EQ(AudioDecodePacket(d.get(), packet.data(), packet.size(), Collect, &got), extra / 4 * 4);
  }
}

// Random and hostile bytes decode without reading past the packet (ASan
// watches the exact-size heap copies) and every block ends inside it.
TEST(AudioDecodePacket, MalformedPacketsStayInBounds) {
  std::mt19937 rng(2024);
  const uint32_t formats[][2] = {{8000, 1}, {22050, 2}, {44100, 2}};
  for (int round = 0; round < 300; ++round) {
    const uint32_t* format = formats[round % 3];
    DecoderPtr decoder = Open(format[0], format[1]);
    const size_t size = 4 + rng() % 9000;
    std::vector<uint8_t> bytes(size);
    const int fill = round % 4;
    for (uint8_t& b : bytes) b = fill == 0 ? 0xFF : fill == 1 ? 0x00 : static_cast<uint8_t>(rng());
    auto heap = std::make_unique<uint8_t[]>(size);
    std::memcpy(heap.get(), bytes.data(), size);
    AudioPacketCursor cursor;
    ASSERT_TRUE(AudioPacketBegin(&cursor, heap.get(), size));
    cursor.remaining = static_cast<uint32_t>(rng() % 200000);
    for (int guard = 0; guard < 10000; ++guard) {
      AudioBlock block = AudioPacketNextBlock(decoder.get(), &cursor);
      if (block.pcmBytes == 0) break;
      ASSERT_LE(block.next, heap.get() + size);
      ASSERT_GT(block.next, heap.get());
    }
  }
}

// A whole track through the packet source: frames without sound are
// skipped and the decoder carries its tail across packets.
TEST(AudioDecodeTrack, DecodesEveryPacketInOrder) {
  DecoderPtr probe = Open(11025, 1);
  BitWriter out;
  TestBlock block = EmptyBlock(*probe);
  block.dc = Pack(320000, 23, false);
  WriteBlock(out, block);
  const std::vector<uint8_t> packet = Packet(960, out.Bytes());
  struct Source {
    const std::vector<uint8_t>* packet;
    int index = 0;
    static bool Next(void* self, const uint8_t** data, size_t* size) {
      auto* s = static_cast<Source*>(self);
      if (s->index == 3) return false;
      const bool silent = s->index++ == 1;
      *data = silent ? nullptr : s->packet->data();
      *size = silent ? 0 : s->packet->size();
      return true;
    }
  } source{&packet};
  Collected got;
  EXPECT_EQ(AudioDecodeTrack(11025, 1, Source::Next, &source, Collect, &got), 1920);
  ASSERT_EQ(got.pcm.size(), 960u);
  // n = 512, scale 2/sqrt(512): 320000 / 2 * 0.0883883461 = 14142.1
  EXPECT_EQ(got.pcm[0], 14142);
  EXPECT_EQ(got.pcm[959], 14142);
  EXPECT_EQ(AudioDecodeTrack(0, 1, Source::Next, &source, Collect, &got), -1);
}

}  // namespace
