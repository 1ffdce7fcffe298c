// Audio packet decoding: the block bitstream, band quantisers, coefficient
// runs, dequantisation, conversion to PCM and the cross-fade between blocks.
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "audio/kernels.h"
#include "platform/platform.h"

namespace {

// Band edges in Hz; a track uses those below half its byte-pair rate.
constexpr uint32_t kBandEdgeFrequencies[kAudioMaxBands] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480,  1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

// Coded run lengths, in units of 8 coefficients (runs of 16 to 512).
constexpr uint32_t kRunLengthTable[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// Reads little-endian 32-bit words from any byte address, fetching a word
// only when a field needs a bit the current one lacks, so the number of words
// fetched is exactly the block's length. Words at or past wordLimit read as
// zero and set `overrun`: the caller checks it once after the block.
struct AudioBitReader {
  const uint8_t* base;
  uint32_t wordIndex;  // words fetched so far
  uint32_t wordLimit;  // words that lie wholly inside the input
  uint32_t count;      // bits left in cache
  uint64_t cache;      // unread bits, least significant first
  bool overrun;
};

inline uint32_t AudioLoadWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;  // the project targets little-endian x86 only
}

// Returns the next k bits (1 <= k <= 32), first bit read in bit 0.
inline uint32_t AudioReadBits(AudioBitReader& reader, uint32_t k) {
  if (reader.count < k) {
    uint32_t word = 0;
    if (reader.wordIndex < reader.wordLimit) {
      word = AudioLoadWord(reader.base + 4 * size_t{reader.wordIndex});
    } else {
      reader.overrun = true;
    }
    reader.wordIndex++;
    reader.cache |= uint64_t{word} << reader.count;
    reader.count += 32;
  }
  uint32_t value = static_cast<uint32_t>(reader.cache & ((uint64_t{1} << k) - 1));
  reader.cache >>= k;
  reader.count -= k;
  return value;
}

// The 29-bit packed real: exponent bits 0-4, mantissa bits 5-27, sign bit 28;
// value m * 2^(e - 23). Exponents 24-31 continue the same rule (factors up to
// 2^8), so every field has one defined value and none overflows a float.
inline float AudioUnpackValue(uint32_t field) {
  int exponent = static_cast<int>(field & 31);
  uint32_t mantissa = (field >> 5) & 0x7FFFFF;
  float value = std::ldexp(static_cast<float>(mantissa), exponent - 23);
  return (field >> 28) & 1 ? -value : value;
}

// 10^(v * 0.0664) for every 8-bit index; 0.0664 is taken as its single
// precision value, the power is formed in double and rounded to float.
struct AudioQuantiserTable {
  float value[256];
  AudioQuantiserTable() {
    const double step = static_cast<double>(0.0664f);
    for (int v = 0; v < 256; ++v) value[v] = static_cast<float>(std::pow(10.0, v * step));
  }
};

const AudioQuantiserTable& AudioQuantisers() {
  static const AudioQuantiserTable table;
  return table;
}

// Block layout bounds: 2 packed values, 25 quantisers, and per run of 8
// coefficients a 1-bit flag, a 4-bit width and 8 x (15 + 1) bits.
constexpr uint32_t kAudioMaxBlockBits =
    2 * 29 + kAudioMaxBands * 8 + ((kAudioMaxTransformSize - 2 + 7) / 8) * 5 +
    (kAudioMaxTransformSize - 2) * 16;
constexpr uint32_t kAudioMaxBlockWords = (kAudioMaxBlockBits + 31) / 32;

}  // namespace

float AudioQuantiser(uint32_t index) { return AudioQuantisers().value[index & 255]; }

uint32_t AudioBlockMaxBytes() { return kAudioMaxBlockWords * 4; }

uint32_t AudioFrameLength(uint32_t sampleRate) {
  if (sampleRate < 22050) return 512;
  if (sampleRate < 44100) return 1024;
  return 2048;
}

bool AudioFormatUsable(uint32_t sampleRate, uint32_t channels) {
  return sampleRate != 0 && (channels == 1 || channels == 2);
}

AudioDecoder* AudioDecoderOpen(uint32_t sampleRate, uint32_t channels) {
  if (!AudioFormatUsable(sampleRate, channels)) return nullptr;
  auto* decoder = static_cast<AudioDecoder*>(MemAlloc(sizeof(AudioDecoder)));
  if (!decoder) return nullptr;
  std::memset(decoder, 0, sizeof(AudioDecoder));
  const uint32_t n = AudioFrameLength(sampleRate) * channels;
  decoder->transformSize = n;
  decoder->channels = channels;
  decoder->overlap = n / 16;
  decoder->outputScale = static_cast<float>(2.0 / std::sqrt(static_cast<double>(n)));
  // Rates come from a 16-bit field; 64 bits keep larger callers' rates exact.
  const uint64_t half = (uint64_t{sampleRate} * channels + 1) / 2;
  uint32_t bands = 0;
  while (bands < kAudioMaxBands && kBandEdgeFrequencies[bands] < half) {
    decoder->bandEdges[bands] =
        static_cast<uint32_t>(uint64_t{n / 2} * kBandEdgeFrequencies[bands] / half);
    bands++;
  }
  decoder->bandCount = bands;
  decoder->bandEdges[bands] = n / 2;
  decoder->firstBlock = 1;
  return decoder;
}

void AudioDecoderClose(AudioDecoder* decoder) { MemFree(decoder); }

namespace {

// Reads one block's fields into the quantisers, the DC/top values and the
// coefficients. Returns false when the block needs a word past the input.
bool AudioReadBlock(const AudioDecoder& decoder, AudioBitReader& reader, float* quantisers,
                    float* dc, float* top, int16_t* coefficients) {
  const uint32_t n = decoder.transformSize;
  *dc = AudioUnpackValue(AudioReadBits(reader, 29));
  *top = AudioUnpackValue(AudioReadBits(reader, 29));
  const AudioQuantiserTable& table = AudioQuantisers();
  for (uint32_t b = 0; b < decoder.bandCount; ++b) quantisers[b] = table.value[AudioReadBits(reader, 8)];
  uint32_t k = 2;
  while (k < n) {
    uint32_t run = 8;
    if (AudioReadBits(reader, 1)) run = kRunLengthTable[AudioReadBits(reader, 4)] * 8;
    const uint32_t end = k + run < n ? k + run : n;
    const uint32_t width = AudioReadBits(reader, 4);
    if (width == 0) {
      std::memset(coefficients + k, 0, sizeof(int16_t) * (end - k));
    } else {
      for (; k < end; ++k) {
        int32_t magnitude = static_cast<int32_t>(AudioReadBits(reader, width));
        if (magnitude != 0 && AudioReadBits(reader, 1)) magnitude = -magnitude;
        coefficients[k] = static_cast<int16_t>(magnitude);
      }
    }
    k = end;
    // A damaged block stops as soon as it has run off the input.
    if (reader.overrun) return false;
  }
  return !reader.overrun;
}

AudioBlock AudioDecodeWords(AudioDecoder* decoder, const uint8_t* input, uint32_t wordLimit) {
  const uint32_t n = decoder->transformSize;
  const uint32_t ov = decoder->overlap;
  // Block working storage lives on the stack: nothing is allocated per block.
  alignas(32) float spectrum[kAudioMaxTransformSize];
  alignas(32) int16_t coefficients[kAudioMaxTransformSize];
  float quantisers[kAudioMaxBands];

  AudioBitReader reader{input, 0, wordLimit, 0, 0, false};
  float dc = 0, top = 0;
  if (!AudioReadBlock(*decoder, reader, quantisers, &dc, &top, coefficients)) {
    return AudioBlock{nullptr, 0, nullptr};
  }

  spectrum[0] = dc;
  spectrum[1] = top;
  for (uint32_t b = 0; b < decoder->bandCount; ++b) {
    uint32_t first = decoder->bandEdges[b] == 0 ? 1 : decoder->bandEdges[b];
    const uint32_t last = decoder->bandEdges[b + 1];
    const float q = quantisers[b];
    for (uint32_t j = first; j < last; ++j) {
      spectrum[2 * j] = static_cast<float>(coefficients[2 * j]) * q;
      spectrum[2 * j + 1] = static_cast<float>(coefficients[2 * j + 1]) * q;
    }
  }

  InverseRealDft(n, spectrum, decoder->transformWork, decoder->transformTable);
  AudioKernels().toPcm(spectrum, n, decoder->outputScale, decoder->pcm);

  int16_t* pcm = decoder->pcm;
  if (decoder->firstBlock) {
    decoder->firstBlock = 0;
  } else {
    int shift = 0;
    while ((1u << shift) < ov) shift++;
    for (uint32_t i = 0; i < ov; ++i) {
      // Weights run over the interleaved index; >> on a negative int is an
      // arithmetic shift (floor division by the power of two ov).
      int32_t sum = decoder->overlapTail[i] * static_cast<int32_t>(ov - i) + pcm[i] * static_cast<int32_t>(i);
      pcm[i] = static_cast<int16_t>(sum >> shift);
    }
  }
  std::memcpy(decoder->overlapTail, pcm + (n - ov), sizeof(int16_t) * ov);
  return AudioBlock{pcm, 2 * (n - ov), input + 4 * size_t{reader.wordIndex}};
}

}  // namespace

AudioBlock AudioDecodeBlock(AudioDecoder* decoder, const uint8_t* input) {
  return AudioDecodeWords(decoder, input, kAudioMaxBlockWords);
}

AudioBlock AudioDecodeBlockBounded(AudioDecoder* decoder, const uint8_t* input, const uint8_t* end) {
  if (!input || !end || end <= input) return AudioBlock{nullptr, 0, nullptr};
  const size_t words = static_cast<size_t>(end - input) / 4;
  return AudioDecodeWords(decoder, input,
                          words < kAudioMaxBlockWords ? static_cast<uint32_t>(words) : kAudioMaxBlockWords);
}

bool AudioPacketBegin(AudioPacketCursor* cursor, const uint8_t* packet, size_t size) {
  if (!packet || size < 4) {
    *cursor = AudioPacketCursor{nullptr, nullptr, 0};
    return false;
  }
  *cursor = AudioPacketCursor{packet + 4, packet + size, AudioLoadWord(packet)};
  return true;
}

AudioBlock AudioPacketNextBlock(AudioDecoder* decoder, AudioPacketCursor* cursor) {
  if (cursor->remaining == 0 || !cursor->next) return AudioBlock{nullptr, 0, cursor->next};
  AudioBlock block = AudioDecodeBlockBounded(decoder, cursor->next, cursor->end);
  if (!block.pcm) {
    // A block that runs past the packet ends the packet; its output is lost.
    cursor->remaining = 0;
    cursor->next = nullptr;
    return block;
  }
  if (block.pcmBytes > cursor->remaining) {
    // The last block: cut to the count, in whole frames of 16-bit samples.
    const uint32_t frameBytes = decoder->channels == 2 ? 4 : 2;
    block.pcmBytes = cursor->remaining - cursor->remaining % frameBytes;
    cursor->remaining = block.pcmBytes;
  }
  cursor->remaining -= block.pcmBytes;
  cursor->next = block.next;
  return block;
}

uint32_t AudioDecodePacket(AudioDecoder* decoder, const uint8_t* packet, size_t size,
                           AudioPcmSink sink, void* context) {
  AudioPacketCursor cursor;
  if (!decoder || !AudioPacketBegin(&cursor, packet, size)) return 0;
  uint32_t produced = 0;
  for (;;) {
    AudioBlock block = AudioPacketNextBlock(decoder, &cursor);
    if (block.pcmBytes == 0) break;
    produced += block.pcmBytes;
    if (!sink(context, block.pcm, block.pcmBytes)) break;
  }
  return produced;
}

int64_t AudioDecodeTrack(uint32_t sampleRate, uint32_t channels, AudioPacketSource source,
                         void* sourceContext, AudioPcmSink sink, void* sinkContext) {
  AudioDecoder* decoder = AudioDecoderOpen(sampleRate, channels);
  if (!decoder) return -1;
  // A sink that refuses more ends the whole track, not just the packet.
  struct StopWatch {
    AudioPcmSink sink;
    void* context;
    bool stopped;
    static bool Forward(void* self, const int16_t* pcm, uint32_t bytes) {
      auto* watch = static_cast<StopWatch*>(self);
      if (!watch->sink(watch->context, pcm, bytes)) watch->stopped = true;
      return !watch->stopped;
    }
  } watch{sink, sinkContext, false};
  int64_t total = 0;
  const uint8_t* packet = nullptr;
  size_t size = 0;
  while (!watch.stopped && source(sourceContext, &packet, &size)) {
    if (size == 0) continue;
    total += AudioDecodePacket(decoder, packet, size, &StopWatch::Forward, &watch);
  }
  AudioDecoderClose(decoder);
  return total;
}
