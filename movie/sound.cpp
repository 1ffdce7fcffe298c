// The decoded-sound ring and the sound pump: a frame's sound is decoded
// ahead of time into a ring of 16-bit PCM inside the movie and moved from
// there into the sound output whenever it has a free chunk; switching the
// sound on and off; underruns made up with silence so that the frame clock
// can re-base.
//
// Locking: soundLock is a byte changed only by atomic increment and
// decrement. The pump increments it and goes on only when it then reads 1,
// so it never waits (it runs on the background thread too); the owner's
// thread (decoding, switching, the copy's refill) increments and yields
// until it reads 1. Only the owner's thread ever waits, so there is no
// deadlock. Fields the background pump reads while the owner may write them
// (currentFrame, soundTrack, timingBaseTime, soundSkips) go through the
// atomic helpers.
#include <algorithm>
#include <cstring>

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/movie_internal.h"

namespace {

// Made-up underruns are at least this far apart, and the lead of decoded
// sound is counted from it.
constexpr uint32_t kSoundLeadMs = 750;

AudioDecoder* DecoderOf(Movie* m) { return static_cast<AudioDecoder*>(m->soundDecoder); }

// Bytes of one sample frame of decoded (16-bit) sound.
uint32_t SoundFrameBytes(const Movie* m) { return m->soundOutput.channels == 2 ? 4u : 2u; }

uint32_t RingFree(const Movie* m) { return m->soundBufferSize - m->soundBytes; }

// Copies n bytes of decoded sound in at soundWrite, wrapping.
void RingPut(Movie* m, const uint8_t* from, uint32_t n) {
  const uint32_t first = std::min<uint32_t>(n, uint32_t(m->soundBufferEnd - m->soundWrite));
  std::memcpy(m->soundWrite, from, first);
  std::memcpy(m->soundBuffer, from + first, n - first);
  m->soundWrite += n;
  if (m->soundWrite >= m->soundBufferEnd) m->soundWrite -= m->soundBufferSize;
  m->soundBytes += n;
}

// Unsigned 8-bit device samples from 16-bit ones: the high byte, offset by
// 128 (silence 0 becomes 128).
void ConvertTo8Bit(uint8_t* to, const uint8_t* from, uint32_t sourceBytes) {
  for (uint32_t i = 0; i < sourceBytes / 2; ++i) {
    const int16_t s = int16_t(uint16_t(from[2 * i]) | uint16_t(from[2 * i + 1]) << 8);
    to[i] = uint8_t((s >> 8) + 128);
  }
}

// Moves n bytes of decoded sound from soundRead into a device chunk (half
// as many bytes for an 8-bit output), wrapping.
void RingTake(Movie* m, uint8_t* to, uint32_t n) {
  const uint32_t first = std::min<uint32_t>(n, uint32_t(m->soundBufferEnd - m->soundRead));
  if (m->soundTo8Bit != 0) {
    ConvertTo8Bit(to, m->soundRead, first);
    ConvertTo8Bit(to + first / 2, m->soundBuffer, n - first);
  } else {
    std::memcpy(to, m->soundRead, first);
    std::memcpy(to + first, m->soundBuffer, n - first);
  }
  m->soundRead += n;
  if (m->soundRead >= m->soundBufferEnd) m->soundRead -= m->soundBufferSize;
  m->soundBytes -= n;
}

void RingEmpty(Movie* m) {
  m->soundRead = m->soundWrite = m->soundBuffer;
  m->soundBytes = 0;
}

// True once the made-up underrun 750 ms ago is over (0: none yet).
bool SkipAllowed(const Movie* m, uint32_t now) {
  return m->nextSoundSkipTime == 0 || int32_t(now - m->nextSoundSkipTime) > 0;
}

// The frames in which an underrun is made up: not frame 1, not the last
// 0.75 s of the movie.
bool SkipFrame(const Movie* m, int32_t frame) {
  return frame > 1 && int64_t(frame) <= int64_t(m->soundSkipLastFrame);
}

}  // namespace

void MovieSoundLock(Movie* m) {
  AtomicAdd<uint8_t>(m->soundLock, 1);
  while (AtomicLoad(m->soundLock) != 1) PlatformSleep(0);
}

void MovieSoundUnlock(Movie* m) { AtomicSub<uint8_t>(m->soundLock, 1); }

void MovieSoundInsertSilence(Movie* m) {
  if (m->soundBytes >= m->soundPrefillBytes) return;
  const uint32_t b = m->soundPrefillBytes - m->soundBytes;
  // soundBytes + b is the prefill, which the ring holds: the bytes in front
  // of soundRead are free.
  const uint32_t back = uint32_t(m->soundRead - m->soundBuffer);
  if (back >= b) {
    m->soundRead -= b;
    std::memset(m->soundRead, 0, b);
  } else {
    std::memset(m->soundBuffer, 0, back);
    m->soundRead = m->soundBufferEnd - (b - back);
    std::memset(m->soundRead, 0, b - back);
  }
  m->soundBytes += b;
}

void MovieSoundDecode(Movie* m, const uint8_t* part, uint32_t size) {
  AudioDecoder* decoder = DecoderOf(m);
  AudioPacketCursor cursor;
  if (decoder == nullptr || !AudioPacketBegin(&cursor, part, size)) return;
  // A count that is not whole sample frames would shift every later sample
  // into the other channel: it is cut down to whole frames.
  const uint32_t frameBytes = SoundFrameBytes(m);
  cursor.remaining -= cursor.remaining % frameBytes;
  MovieSoundLock(m);
  while (cursor.remaining != 0 && RingFree(m) != 0) {
    const AudioBlock block = AudioPacketNextBlock(decoder, &cursor);
    if (block.pcmBytes == 0) break;
    // What does not fit is dropped (the ring is sized for one packet's
    // worth). Blocks, counts and the ring's size are all whole sample frames.
    RingPut(m, reinterpret_cast<const uint8_t*>(block.pcm), std::min(block.pcmBytes, RingFree(m)));
  }
  MovieSoundUnlock(m);
}

void MovieSoundPump(Movie* m) {
  SoundOutput* o = &m->soundOutput;
  // Without an open sound output there is nothing to feed.
  if (o->SoundReady == nullptr) return;
  if (AtomicAdd<uint8_t>(m->soundLock, 1) != 1) {
    AtomicSub<uint8_t>(m->soundLock, 1);  // someone else holds the ring: the next caller moves the sound
    return;
  }
  // A movie that went silent keeps its output only to close it.
  if (AtomicLoad(m->soundTrack) == -1 || o->SoundReady(o) == 0) {
    AtomicSub<uint8_t>(m->soundLock, 1);
    return;
  }
  const int32_t frame = AtomicLoad(m->currentFrame);
  const bool tail = int64_t(frame) > int64_t(m->soundSkipLastFrame);
  const uint32_t frameBytes = SoundFrameBytes(m);
  while (m->soundBytes > o->chunkSourceBytes || (tail && m->soundBytes != 0)) {
    if (o->skipped != 0) {
      o->skipped = 0;
      const uint32_t now = TimerRead();
      if (SkipFrame(m, frame) && SkipAllowed(m, now)) {
        AtomicAdd<uint32_t>(m->soundSkips, 1);
        MovieSoundInsertSilence(m);
        AtomicStore<uint32_t>(m->timingBaseTime, 0);
        m->nextSoundSkipTime = now + kSoundLeadMs;
        if (m->nextSoundSkipTime == 0) m->nextSoundSkipTime = 1;
      }
    }
    void* address = nullptr;
    uint32_t chunk = 0;
    // A chunk refused (a failed lock, say) ends this round: the next caller tries again.
    if (o->SoundGetChunk(o, &address, &chunk) == 0 || chunk == 0) break;
    uint64_t source = m->soundTo8Bit != 0 ? 2 * uint64_t(chunk) : chunk;
    source = std::min<uint64_t>(source, m->soundBytes);
    const uint32_t n = uint32_t(source - source % frameBytes);
    RingTake(m, static_cast<uint8_t*>(address), n);
    o->SoundCommit(o, m->soundTo8Bit != 0 ? n / 2 : n);
    if (n == 0) break;  // less than a sample frame left: nothing more to move
    if (o->SoundReady(o) == 0) break;
  }
  AtomicSub<uint8_t>(m->soundLock, 1);
}

void MovieService(Movie* m) {
  if (m != nullptr && AtomicLoad(m->soundTrack) != -1) MovieSoundPump(m);
}

int MovieSetSoundOn(Movie* m, int on) {
  if (m == nullptr || m->soundTrack == -1 || m->soundOutput.SoundEnable == nullptr) return 0;
  SoundOutput* o = &m->soundOutput;
  // The output's state changes under the ring's lock, so that a pump on the
  // background thread never sees it half switched.
  MovieSoundLock(m);
  const uint32_t r = o->SoundEnable(o, on != 0 ? 1 : 0);
  if (r != 0 && m->soundOn == 0) {
    const int32_t frame = m->currentFrame;
    if (frame != 1 && uint32_t(frame) != m->frameCount) {
      std::memset(m->soundBuffer, 0, m->soundPrefillBytes);
      m->soundRead = m->soundBuffer;
      m->soundWrite = m->soundBuffer + m->soundPrefillBytes;
      if (m->soundWrite >= m->soundBufferEnd) m->soundWrite -= m->soundBufferSize;
      m->soundBytes = m->soundPrefillBytes;
    }
    m->soundOn = 1;
    AtomicStore<uint32_t>(m->timingBaseTime, 0);
  } else if (r == 0 && m->soundOn != 0) {
    RingEmpty(m);
    m->soundOn = 0;
  }
  if (on != 0 && r == 0) {
    // The output could not be switched back on (a device that failed to
    // reopen): the movie plays on silent rather than waiting for sound that
    // never comes. The output stays open only to be closed.
    RingEmpty(m);
    m->soundOn = 0;
    AtomicStore<int32_t>(m->soundTrack, -1);
    AtomicStore<uint32_t>(m->timingBaseTime, 0);
  }
  MovieSoundUnlock(m);
  return int(r);
}

int MovieSoundStart(Movie* m, SoundOpenFunction open, uint32_t track) {
  const uint32_t format = m->trackFormat[track];
  const uint32_t rate = format & kTrackRateMask;
  uint64_t outputRate = rate;
  if (m->rateNumerator != 0 && m->rateDenominator != 0) {
    outputRate = uint64_t(rate) * m->rateNumerator * m->fileRateDenominator /
                 (uint64_t(m->rateDenominator) * m->fileRateNumerator);
  }
  // Rates no device plays (a frame rate scaled far up or down) leave the
  // movie silent; inside the range every chunk holds some bytes.
  if (outputRate < kSoundMinRate || outputRate > kSoundMaxRate) return 0;
  const uint32_t bits = (format & kTrack16Bit) != 0 ? 16 : 8;
  const uint32_t channels = (format & kTrackStereo) != 0 ? 2 : 1;
  SoundOutput* o = &m->soundOutput;
  if (open(o, uint32_t(outputRate), bits, channels, m->openFlags, m) == 0) {
    std::memset(o, 0, sizeof(*o));
    return 0;
  }
  // The output's own view of the format sizes the ring's sample frames.
  o->channels = channels;

  // The ring holds one packet's decoded sound. A header asking for more than
  // a minute of it is not believed: the ring stops there (what would not fit
  // is dropped like any overflow) rather than taking gigabytes.
  const uint64_t minute = (uint64_t(rate) * channels * 2 * 60 + 255) & ~uint64_t(255);
  const uint64_t ringBytes = std::min((uint64_t(m->trackDecodedSize[track]) + 255) & ~uint64_t(255), minute);
  uint8_t* ring = ringBytes != 0 && ringBytes <= UINT32_MAX - 64 ? static_cast<uint8_t*>(MemAlloc(size_t(ringBytes)))
                                                                : nullptr;
  AudioDecoder* decoder = ring != nullptr ? AudioDecoderOpen(rate, channels) : nullptr;
  if (decoder == nullptr) {
    // No ring or no decoder: the output goes, and the movie plays silent.
    MemFree(ring);
    o->SoundClose(o);
    std::memset(o, 0, sizeof(*o));
    return 1;
  }
  m->soundTo8Bit = bits == 8 ? 1 : 0;
  m->soundOn = 1;
  m->soundBufferSize = uint32_t(ringBytes);
  m->soundBuffer = ring;
  m->memoryTotal += uint32_t(ringBytes);
  m->soundBufferEnd = ring + ringBytes;
  RingEmpty(m);
  // The lead kept in the ring when sound comes on mid-movie: what the output
  // does not already queue of 750 ms. The ring holds 16-bit samples whatever
  // the device width. An output queueing more than 750 ms gets none.
  const uint64_t bytesPerSecond = outputRate * channels * 2;
  const uint64_t leadMs = kSoundLeadMs - std::min<uint32_t>(o->latencyMs, kSoundLeadMs);
  m->soundPrefillBytes = uint32_t(std::min<uint64_t>(ringBytes, 4 * (bytesPerSecond * leadMs / 4000)));
  m->soundDecoder = decoder;
  // From this frame on (the last 0.75 s) underruns are no longer made up
  // and the ring drains to the end; a movie shorter than that is all tail.
  const int64_t last = int64_t(m->frameCount) -
                       int64_t(uint64_t(m->fileRateNumerator) * 3 / (uint64_t(m->fileRateDenominator) * 4));
  m->soundSkipLastFrame = uint32_t(std::max<int64_t>(last, 0));
  m->soundTrack = int32_t(track);
  return 1;
}

void MovieSoundClose(Movie* m) {
  SoundOutput* o = &m->soundOutput;
  if (o->SoundClose != nullptr) o->SoundClose(o);
  std::memset(o, 0, sizeof(*o));
  AudioDecoderClose(DecoderOf(m));
  m->soundDecoder = nullptr;
}
