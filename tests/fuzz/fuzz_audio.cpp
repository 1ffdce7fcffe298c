// Audio: a decoder opened with the sample rate and channel count from the
// input's first bytes, then packets (each in a block of its own exact size)
// decoded the way the engine drives them, then a bare block decode that
// must either succeed or leave the decoder as it was.
#include <cstring>
#include <memory>

#include "audio/audio.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

struct SinkState {
  uint32_t total = 0;
  uint32_t largestBlock = 0;
  bool misshapen = false;
};

bool CountPcm(void* context, const int16_t* pcm, uint32_t bytes) {
  SinkState& s = *static_cast<SinkState*>(context);
  if (pcm == nullptr || bytes == 0 || bytes % 2 != 0) s.misshapen = true;
  s.total += bytes;
  if (bytes > s.largestBlock) s.largestBlock = bytes;
  return true;
}

}  // namespace

int FuzzAudio(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t rate = in.Take16();
  const uint32_t channels = in.TakeByte() % 4;
  AudioDecoder* decoder = AudioDecoderOpen(rate, channels);
  FuzzCheck((decoder != nullptr) == AudioFormatUsable(rate, channels), "audio: open follows AudioFormatUsable");
  if (decoder == nullptr) return 0;
  const uint32_t n = decoder->transformSize;
  FuzzCheck(n == AudioFrameLength(rate) * channels, "audio: transform size");

  while (in.left > 2) {
    size_t length = 0;
    const uint8_t* source = in.TakeSpan(in.Take16(), &length);
    std::unique_ptr<uint8_t[]> packet(new uint8_t[length]);
    if (length != 0) std::memcpy(packet.get(), source, length);
    SinkState sink;
    const uint32_t produced = AudioDecodePacket(decoder, packet.get(), length, &CountPcm, &sink);
    FuzzCheck(!sink.misshapen, "audio: blocks hand over whole samples");
    FuzzCheck(produced == sink.total, "audio: packet total equals what the sink received");
    FuzzCheck(sink.largestBlock <= 2 * n, "audio: a block yields at most n samples");
    if (length >= 4) {
      uint32_t count;
      std::memcpy(&count, packet.get(), 4);
      FuzzCheck(produced <= count, "audio: a packet yields no more than its count");
    } else {
      FuzzCheck(produced == 0, "audio: a packet without a count yields nothing");
    }
  }

  // What is left as one bare block: a failure changes nothing.
  size_t length = 0;
  const uint8_t* source = in.TakeSpan(in.left, &length);
  std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
  if (length != 0) std::memcpy(block.get(), source, length);
  std::unique_ptr<AudioDecoder> before(new AudioDecoder(*decoder));
  const AudioBlock b = AudioDecodeBlockBounded(decoder, block.get(), block.get() + length);
  if (b.pcm == nullptr) {
    FuzzCheck(b.pcmBytes == 0 && b.next == nullptr, "audio: a failed block says so in every field");
    FuzzCheck(before->firstBlock == decoder->firstBlock &&
                  std::memcmp(before->overlapTail, decoder->overlapTail, sizeof(decoder->overlapTail)) == 0,
              "audio: a failed block leaves the decoder as it was");
  } else {
    FuzzCheck(b.next > block.get() && b.next <= block.get() + length, "audio: a block ends inside its data");
    FuzzCheck(b.pcmBytes == 2 * (n - decoder->overlap), "audio: a block yields n - overlap samples");
  }
  AudioDecoderClose(decoder);
  return 0;
}
