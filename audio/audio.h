// The audio decoder: one track's compressed packets into signed 16-bit PCM,
// one transform block at a time, with the inverse real Fourier transform the
// blocks are coded for.
//
// A packet (the S bytes that follow a track's 32-bit size word in a frame
// packet) starts with a 32-bit count of the PCM bytes it yields; blocks follow
// back to back until the end of the packet. Every block decodes to
// 2 * (n - overlap) bytes; the last block of a packet is cut to what the count
// still allows.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAudioMaxTransformSize = 4096;
inline constexpr uint32_t kAudioMaxBands = 25;

// Per-track decoder state: one MemAlloc block, released with
// AudioDecoderClose (which is MemFree). Plain data; the engine only keeps the
// pointer.
struct AudioDecoder {
  uint32_t transformSize;  // n = frameLength * channels: 512, 1024, 2048 or 4096
  uint32_t channels;       // 1 or 2: packets hand over whole sample frames only
  float outputScale;       // 2 / sqrt(n), rounded to single precision
  uint32_t overlap;        // n / 16 interleaved samples cross-faded between blocks
  uint32_t firstBlock;     // 1 until the first block has been decoded
  uint32_t bandCount;      // quantiser bands, 0 to 25
  uint32_t bandEdges[kAudioMaxBands + 1];  // coefficient-pair edges; [bandCount] = n/2
  int32_t transformWork[256];              // [0] twiddle size, [1] cosine size, rest scratch
  alignas(32) float transformTable[2048];  // twiddles, then cosines (built on first use)
  alignas(32) int16_t overlapTail[256];    // last `overlap` samples of the previous block
  alignas(32) int16_t pcm[kAudioMaxTransformSize];  // the block just decoded
};

// The result of decoding one block. pcm points into the decoder and stays
// valid until the next call. A block that cannot be decoded (it would need
// bytes past the end it was given) yields pcm = null, pcmBytes = 0 and
// next = null, and leaves the decoder as it was.
struct AudioBlock {
  const int16_t* pcm;
  uint32_t pcmBytes;
  const uint8_t* next;
};

// Samples per channel in one block for a sample rate: 512 below 22050 Hz,
// 1024 below 44100 Hz, else 2048.
uint32_t AudioFrameLength(uint32_t sampleRate);

// The band quantiser for an 8-bit index: 10^(index * 0.0664) in single
// precision.
float AudioQuantiser(uint32_t index);

// True when a track of this rate and channel count can be decoded: a nonzero
// rate and 1 or 2 channels. The engine refuses a playable track that fails it.
bool AudioFormatUsable(uint32_t sampleRate, uint32_t channels);

// Opens a decoder for a track. Returns null when memory is short or the format
// is not usable (AudioFormatUsable); the caller owns the result.
AudioDecoder* AudioDecoderOpen(uint32_t sampleRate, uint32_t channels);

// Releases a decoder from AudioDecoderOpen (MemFree); null does nothing.
void AudioDecoderClose(AudioDecoder* decoder);

// Decodes the block that starts at input, trusting it to be well formed (it
// reads at most kAudioBlockMaxBytes bytes). Prefer the bounded form for data
// from a file.
AudioBlock AudioDecodeBlock(AudioDecoder* decoder, const uint8_t* input);

// Decodes the block that starts at input without reading at or past end.
// A block that would need a 32-bit word not wholly before end fails (see
// AudioBlock) and changes nothing.
AudioBlock AudioDecodeBlockBounded(AudioDecoder* decoder, const uint8_t* input, const uint8_t* end);

// Longest possible block in bytes (n = 4096, every coefficient at full width).
uint32_t AudioBlockMaxBytes();

// Walks the blocks of one packet the way the engine drives them.
struct AudioPacketCursor {
  const uint8_t* next;  // where the next block begins
  const uint8_t* end;   // end of the packet
  uint32_t remaining;   // PCM bytes the count still allows
};

// Starts a walk over a packet of `size` bytes (count word included). Returns
// false, with nothing left to decode, for a packet too short to hold the count.
bool AudioPacketBegin(AudioPacketCursor* cursor, const uint8_t* packet, size_t size);

// Decodes the packet's next block and cuts its output to the count still
// allowed, rounded down to whole sample frames (a count that ends inside a
// frame, as only a damaged packet's can, would put every later byte of the
// sound out of step). Returns pcmBytes = 0 once the count is used up, or when the next
// block is malformed or runs past the packet (which ends the packet).
AudioBlock AudioPacketNextBlock(AudioDecoder* decoder, AudioPacketCursor* cursor);

// Receives decoded PCM; returns false to stop decoding the packet early.
using AudioPcmSink = bool (*)(void* context, const int16_t* pcm, uint32_t bytes);

// Decodes a whole packet into sink, block after block, the last block cut.
// Returns the number of PCM bytes handed to the sink.
uint32_t AudioDecodePacket(AudioDecoder* decoder, const uint8_t* packet, size_t size,
                           AudioPcmSink sink, void* context);

// Supplies a track's packets in order: sets *packet and *size (size 0 for a
// frame without sound) and returns true, or returns false at the end.
using AudioPacketSource = bool (*)(void* context, const uint8_t** packet, size_t* size);

// Decodes a whole track: opens a decoder for the format, feeds every packet
// from source through AudioDecodePacket into sink, closes the decoder. Returns
// the total PCM bytes produced, or -1 when the format is not usable or memory
// is short. Decoding stops early when the sink returns false.
int64_t AudioDecodeTrack(uint32_t sampleRate, uint32_t channels, AudioPacketSource source,
                         void* sourceContext, AudioPcmSink sink, void* sinkContext);

// Transforms a[0..n-1] in place (n a power of two, 4 <= n <= 4096) from the
// spectrum layout (a[0] DC, a[1] Nyquist, a[2j], a[2j+1] cosine and sine of
// frequency j) into n time values, with no normalising factor. work (256
// entries) and table (2048 entries) hold the tables between calls; both start
// zeroed and are built or enlarged on demand.
void InverseRealDft(uint32_t n, float* a, int32_t* work, float* table);
