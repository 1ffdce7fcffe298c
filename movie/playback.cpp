// Frame stepping: the frame clock and its re-basing, the frame decode, going
// to a frame and looping, pausing, the late test of the frame copy, the
// time accounting and the statistics records.
#include <algorithm>
#include <cstring>

#include "movie/movie.h"
#include "movie/movie_internal.h"
#include "pixels/pixels.h"
#include "video/video.h"

namespace {

bool HasSound(const Movie* m) { return m->soundTrack != -1; }

void SetBusy(Movie* m, uint32_t busy) { AtomicStore(m->reader.engineBusy, busy); }

// Percentage test of the read buffer's fill: (fill + 1) * 100 / (size + 1) < percent.
bool BufferBelow(Movie* m, uint32_t size, uint32_t percent) {
  return (uint64_t(AtomicLoad(m->reader.fill)) + 1) * 100 / (uint64_t(size) + 1) < percent;
}

// Gives the background reader the processor when the ring runs low.
void YieldToReader(Movie* m) {
  if ((m->openFlags & OpenNoReadThread) == 0 && m->preloadedData == nullptr &&
      AtomicLoad(m->reader.readingNow) == 0 && BufferBelow(m, m->reader.bufferSize, 75))
    PlatformSleep(0);
}

// Loads packet i (0-based) into `packet`.
void LoadPacket(Movie* m, uint32_t i) {
  const uint32_t start = m->frameIndex[i] & ~kIndexKeyFrame;
  const uint32_t end = m->frameIndex[i + 1] & ~kIndexKeyFrame;
  const uint32_t size = end - start;
  if (m->preloadedData != nullptr) {
    const uint32_t at = start - (m->frameIndex[0] & ~kIndexKeyFrame);
    m->packet = m->preloadedData + at;
    m->packetBytes = size;
    // A preload that came up short fails the frames it does not hold.
    if (uint64_t(at) + size > m->preloadedBytes) AtomicStore<uint32_t>(m->reader.failed, 1);
    return;
  }
  m->packet = m->packetBuffer;
  m->packetBytes = m->reader.readFrame(&m->reader, i, start, m->packetBuffer, size);
}

// Reads and clears the output's underrun flag under the ring's lock (the
// background pump sets and clears it too).
bool TakeSkipped(Movie* m) {
  MovieSoundLock(m);
  const bool skipped = m->soundOutput.skipped != 0;
  m->soundOutput.skipped = 0;
  MovieSoundUnlock(m);
  return skipped;
}

// Hands the decoded picture to the frame copy.
int CopyPicture(Movie* m, void* destination, int32_t pitch, uint32_t height, int32_t x, int32_t y,
                uint32_t flags) {
  const uint8_t* picture = m->pictureBuffers[m->currentPicture];
  const uint32_t lumaBytes = m->lumaStride * m->lumaRows;
  PixelSource source;
  source.luma = picture;
  source.firstChroma = picture + lumaBytes;
  source.secondChroma = picture + lumaBytes + m->chromaStride * m->chromaRows;
  source.alpha = (m->openFlags & OpenAlpha) != 0 ? m->alphaBuffers[m->currentPicture] : nullptr;
  source.lumaStride = int32_t(m->lumaStride);
  source.lumaRows = int32_t(m->lumaRows);
  source.width = int32_t(m->sourceWidth);
  source.height = int32_t(m->sourceHeight);
  source.outputWidth = int32_t(m->width);
  source.outputHeight = int32_t(m->height);
  source.changeMap = m->changeMap;
  source.mapColumns = int32_t(m->blockColumns);
  source.blockCount = int32_t(m->blockCount);
  source.openFlags = m->openFlags;
  return PixelCopyPicture(m->copyState, &source, static_cast<uint8_t*>(destination), pitch, int32_t(height), x, y,
                          flags);
}

}  // namespace

// ------------------------------------------------------------ the clock

uint32_t MovieDueTime(const Movie* m) {
  // Frames decoded since the base, turned into milliseconds and then scaled by the output's
  // timeScale, where 65536 is unity. For example, at rate 30/1, three frames give 3*1000*1/30 =
  // 100 ms, or 50 ms with a timeScale of 32768. Both callers rule out a zero rateNumerator before
  // calling.
  const uint32_t frames = m->framesDecoded - m->timingBaseFrame;
  const uint32_t plain = uint32_t(uint64_t(frames) * 1000 * m->rateDenominator / m->rateNumerator);
  return uint32_t(uint64_t(plain) * m->soundOutput.timeScale / 65536);
}

void MovieBaseClock(Movie* m, uint32_t now) {
  // Taking framesDecoded-1 as the base makes the frame just decoded due at `now`, so the next one
  // falls due one frame time later.
  m->timingBaseFrame = m->framesDecoded - 1;
  AtomicStore(m->timingBaseTime, now);
}

uint32_t MovieClockBase(Movie* m) { return AtomicLoad(m->timingBaseTime); }

// A base time of 0 means the clock is not based: the next wait, decode or copy re-bases it on the
// current time.
void MovieClockRebase(Movie* m) { AtomicStore<uint32_t>(m->timingBaseTime, 0); }

// Charges the time from the end of the last decode to `now` as blit time. Setting decodeEndTime to
// 0 keeps the same interval from being counted twice.
void MovieAccountBlit(Movie* m, uint32_t now) {
  if (m->decodeEndTime != 0) {
    m->blitTime += now - m->decodeEndTime;
    m->decodeEndTime = 0;
  }
}

// Measures a frame from its decode start to the first wait, pause or statistics call that follows,
// and keeps the two longest. For example, with slowest 40 and second 30, a frame of 35 ms replaces
// only the second.
void MovieAccountSlowest(Movie* m, uint32_t now) {
  if (m->frameStartTime == 0) return;
  const uint32_t d = now - m->frameStartTime;
  m->frameStartTime = 0;
  const uint32_t frame = uint32_t(m->currentFrame);
  if (d > m->slowestTime) {
    m->secondSlowestTime = m->slowestTime;
    m->secondSlowestFrame = m->slowestFrame;
    m->slowestTime = d;
    m->slowestFrame = frame;
  } else if (d > m->secondSlowestTime) {
    m->secondSlowestTime = d;
    m->secondSlowestFrame = frame;
  }
}

// Returns 0 when the caller should decode now, 1 when it should wait. With nothing decoded and no
// pause, or with the input failed, it returns 0 at once, so the decode that follows reports the
// failure.
int MovieWait(Movie* m) {
  if (m == nullptr) return 0;
  if ((m->framesDecoded == 0 && m->paused == 0) || m->readFailed != 0) return 0;
  if (MovieClockBase(m) == 0) MovieBaseClock(m, TimerRead());
  if (HasSound(m)) MovieSoundPump(m);
  const uint32_t now = TimerRead();
  MovieAccountBlit(m, now);
  MovieAccountSlowest(m, now);
  // A paused movie, or one whose sound is switched off, skips the clock test and always ends in
  // the idle read and a 1.
  if (m->paused == 0 && !(HasSound(m) && m->soundOn == 0)) {
    if (m->rateNumerator == 0) return 0;
    // The signed cast keeps the difference right when the timer wraps.
    const int64_t elapsed = int32_t(now - MovieClockBase(m));
    const int64_t due = MovieDueTime(m);
    if (elapsed >= due) {
      // A silent movie that fell more than two frame times behind starts
      // its clock afresh instead of racing to catch up.
      if (!HasSound(m) && elapsed - due > int64_t(m->resyncThreshold)) MovieBaseClock(m, now);
      return 0;
    }
  }
  // While waiting, the caller's thread reads a block itself. It yields only when one arrived and a
  // background thread exists to take over.
  if (m->preloadedData == nullptr) {
    const int32_t got = m->reader.idleRead(&m->reader);
    if (got > 0 && (m->openFlags & OpenNoReadThread) == 0) PlatformSleep(0);
  }
  return 1;
}

// Returns 1 only when the input has failed. It returns 0 otherwise, including when the loaded
// frame was already decoded.
int MovieDecodeFrame(Movie* m) {
  if (m == nullptr) return 0;
  // MovieGoto sets decodedFrame to 0 when a frame must be decoded again.
  if (m->decodedFrame == m->currentFrame) return 0;
  SetBusy(m, 1);
  m->decodeStartTime = TimerRead();

  // History rings: entry 0 is the newest running total.
  const uint32_t totals[kMovieHistoryRings] = {
      m->decodeStartTime, m->soundTime, m->videoTime, m->blitTime, m->reader.readTime,
      AtomicLoad(m->reader.idleReadTime), AtomicLoad(m->reader.backgroundReadTime)};
  // Each ring moves historyShift bytes one entry older before the new total is stored at entry 0.
  for (int k = 0; k < kMovieHistoryRings; ++k) {
    std::memmove(m->history[k] + 1, m->history[k], m->historyShift);
    m->history[k][0] = totals[k];
  }

  // On the first decode, a frame-time entry one file frame earlier is planted (33 ms back at
  // 30/1), so the first window has a real elapsed time. The read counters are also zeroed, so
  // reading done before play is not charged to it.
  if (m->firstFrameTime == 0) {
    if (m->historyLength > 1)
      m->history[kHistoryFrame][1] = m->decodeStartTime - 1000 * m->fileRateDenominator / m->fileRateNumerator;
    m->firstFrameTime = m->decodeStartTime;
    AtomicStore<uint32_t>(m->reader.idleReadTime, 0);
    AtomicStore<uint32_t>(m->reader.backgroundReadTime, 0);
  } else if (HasSound(m)) {
    MovieSoundPump(m);
  }
  m->frameStartTime = m->decodeStartTime;
  // A reader failure is latched, and from then on every decode returns 1 without decoding.
  if (AtomicLoad(m->reader.failed) != 0) m->readFailed = 1;
  if (m->readFailed != 0) {
    SetBusy(m, 0);
    return 1;
  }

  // The audio parts, one per track, lead the packet; the video part follows.
  const uint8_t* p = m->packet;
  const uint8_t* end = m->packet + m->packetBytes;
  bool damaged = false;
  // Each track's part is a 4-byte little-endian length followed by that many bytes; the bytes 10
  // 00 00 00 give 16. A header or length that runs past the packet marks it damaged and stops the
  // walk. Only the playing track's nonempty part is decoded.
  for (uint32_t t = 0; t < m->trackCount && !damaged; ++t) {
    if (end - p < 4) {
      damaged = true;
      break;
    }
    const uint32_t s = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    if (uint64_t(s) > uint64_t(end - p)) {
      damaged = true;
      break;
    }
    if (int32_t(t) == m->soundTrack && s != 0) MovieSoundDecode(m, p, s);
    p += s;
  }
  // This split point divides sound time (start to here) from video time (here to end).
  const uint32_t afterSound = TimerRead();

  if (m->videoOn != 0 && !damaged) {
    // After a skipped copy the map is kept, so the blocks changed by the frame that was never
    // shown are still marked for the next copy.
    if (m->copySkipped == 0) std::memset(m->changeMap, 0, m->blockCount);
    YieldToReader(m);
    // Double buffering: the new picture goes into the other buffer with the current one as
    // reference, then the two swap. They do not swap when video is off or the packet was already
    // damaged.
    const uint32_t next = m->currentPicture ^ 1;
    VideoFrameInput in{};
    in.newPicture = m->pictureBuffers[next];
    in.previousPicture = m->pictureBuffers[m->currentPicture];
    if ((m->openFlags & OpenAlpha) != 0) {
      in.newAlpha = m->alphaBuffers[next];
      in.previousAlpha = m->alphaBuffers[m->currentPicture];
    }
    in.changeMap = m->changeMap;
    in.width = m->sourceWidth;
    in.height = m->sourceHeight;
    in.lumaStride = m->lumaStride;
    in.lumaRows = m->lumaRows;
    in.data = p;
    in.dataEnd = end;
    // currentFrame is 1-based, so its index entry is currentFrame-1.
    in.keyFrame = (m->frameIndex[m->currentFrame - 1] & kIndexKeyFrame) != 0;
    in.streams = static_cast<ValueStreamStorage*>(m->valueStreams);
    in.openFlags = m->openFlags;
    in.videoFlags = m->videoFlags;
    MovieDecodeHelperLend(m, in);
    const VideoFrameResult result = DecodeVideoFrame(in);
    damaged = result.damaged;
    m->currentPicture = next;
  }
  m->frameDamaged = damaged ? 1 : 0;

  if (HasSound(m)) MovieSoundPump(m);
  m->changedRectCount = -1;
  m->framesDecoded += 1;
  const uint32_t endTime = TimerRead();
  if (MovieClockBase(m) == 0) MovieBaseClock(m, endTime);
  m->soundTime += afterSound - m->decodeStartTime;
  m->decodeEndTime = endTime;
  m->videoTime += endTime - afterSound;
  // decodedFrame blocks repeat decodes; lastDecodedFrame is what MovieGetRealtime reports.
  m->decodedFrame = m->lastDecodedFrame = m->currentFrame;
  SetBusy(m, 0);
  return 0;
}

// frame is 1-based, and both 0 and 1 load packet 0. With frameCount 100, frame 250 loads packet
// 99, which is frame 100.
void MovieGoto(Movie* m, uint32_t frame) {
  if (m == nullptr) return;
  if (HasSound(m)) MovieSoundPump(m);
  m->lastDecodedFrame = m->currentFrame;
  uint32_t i = frame == 0 ? 0 : frame - 1;
  // Frames past the end are taken as the last one.
  if (i >= m->frameCount) i = m->frameCount - 1;
  // Going to frame 1, as when looping, switches sound that is on off and on again and clears the
  // clock base, so timing starts afresh.
  if (i == 0) {
    if (m->soundOn != 0) {
      MovieSetSoundOn(m, 0);
      MovieSetSoundOn(m, 1);
    }
    MovieClockRebase(m);
  }
  LoadPacket(m, i);
  if (HasSound(m)) MovieSoundPump(m);
  // A key frame freshly loaded decodes again even if it was the last one
  // decoded (a one-frame movie that loops keeps its clock running); any
  // other frame is never decoded twice over itself.
  if ((m->frameIndex[i] & kIndexKeyFrame) != 0 || m->decodedFrame != int32_t(i + 1)) m->decodedFrame = 0;
  AtomicStore(m->currentFrame, int32_t(i + 1));  // the background pump reads it
}

// Advances by one and wraps after the last frame: with frameCount 10 and the current frame 10, it
// goes to frame 1.
void MovieNextFrame(Movie* m) {
  if (m == nullptr) return;
  SetBusy(m, 1);
  MovieAccountBlit(m, TimerRead());
  MovieGoto(m, uint32_t(m->currentFrame) >= m->frameCount ? 1 : uint32_t(m->currentFrame) + 1);
  SetBusy(m, 0);
}

uint32_t MoviePause(Movie* m, uint32_t pause) {
  if (m == nullptr) return 0;
  const uint32_t now = TimerRead();
  MovieAccountBlit(m, now);
  MovieAccountSlowest(m, now);
  // Leaving a pause clears the clock base, so time spent paused is not counted as lateness.
  if (m->paused != 0 && pause == 0) MovieClockRebase(m);
  m->paused = pause != 0 ? 1 : 0;
  if (HasSound(m) && m->soundOutput.SoundPause != nullptr) {
    // Under the ring's lock: a pump on the background thread never sees the
    // output half paused.
    MovieSoundLock(m);
    m->soundOutput.SoundPause(&m->soundOutput, m->paused);
    MovieSoundUnlock(m);
  }
  // This makes the next decode clear the change map again.
  m->copySkipped = 0;
  if (m->framesDecoded != 0 && HasSound(m)) MovieSoundPump(m);
  return m->paused;
}

// The late test runs only for a movie with sound and not paused. It returns 1 both when the copy
// is skipped and when a late copy is made under OpenNeverSkip.
int MovieCopyToBuffer(Movie* m, void* destination, int32_t pitch, uint32_t height, int32_t x, int32_t y,
                      uint32_t copyFlags) {
  if (m == nullptr || destination == nullptr) return 0;
  SetBusy(m, 1);
  // The scaling, grey and oldest-revision bits from the open travel with each copy.
  const uint32_t flags = copyFlags | (m->openFlags & kOpenCopyCarried);
  int late = 0;
  if (HasSound(m)) MovieSoundPump(m);
  if (HasSound(m) && m->rateNumerator != 0 && m->paused == 0) {
    const uint32_t now = TimerRead();
    if (MovieClockBase(m) == 0) MovieBaseClock(m, now);
    const uint32_t due = MovieDueTime(m);
    const uint32_t elapsed = now - MovieClockBase(m);
    // A copy counts as on time until it is more than resyncThreshold past due. For example, with
    // due 100, elapsed 130 and threshold 66, it is still on time.
    if (elapsed < due || elapsed - due <= m->resyncThreshold) {
      m->copySkipped = 0;
    } else if (((flags | m->openFlags) & OpenNeverSkip) != 0) {
      late = 1;
    } else {
      m->copySkipped = 1;
      m->skippedCopies += 1;
      if (m->preloadedData == nullptr && BufferBelow(m, m->reader.bufferSize, 10)) {
        // Far behind and the ring nearly empty: let reading catch up before
        // the next frame rather than starving on every packet.
        SetBusy(m, 0);
        // Fills the ring to 40%, pumping sound between blocks. An idle read that returns 0 (ring
        // full, stream end or failure) ends the loop. A -1 from a contended lock only repeats it.
        while (BufferBelow(m, m->reader.bufferSize, 40)) {
          MovieSoundPump(m);
          if (m->reader.idleRead(&m->reader) == 0) break;
        }
        if (TakeSkipped(m) && m->currentFrame > 1 && int64_t(m->currentFrame) <= int64_t(m->soundSkipLastFrame)) {
          // The sound ran dry while reading lagged: stop it, fill the read
          // buffer, and start again behind a short silence on a new clock.
          MovieSetSoundOn(m, 0);
          // The ring's lock is held across the refill, the silence and the re-basing, so the pump
          // does not run in between.
          MovieSoundLock(m);
          while (BufferBelow(m, m->reader.bufferSize, 90)) {
            if (m->reader.idleRead(&m->reader) == 0) break;
          }
          AtomicAdd<uint32_t>(m->soundSkips, 1);
          MovieSoundInsertSilence(m);
          MovieClockRebase(m);
          MovieSoundUnlock(m);
          MovieSetSoundOn(m, 1);
        }
      }
      SetBusy(m, 0);
      return 1;
    }
  }
  // The copy returns 0 here unless the late test found it late under OpenNeverSkip.
  YieldToReader(m);
  m->copyFlags = flags;
  CopyPicture(m, destination, pitch, height, x, y, flags);
  SetBusy(m, 0);
  return late;
}

// ------------------------------------------------------------ statistics

void MovieGetSummary(Movie* m, MovieSummary* out) {
  if (m == nullptr || out == nullptr) return;
  const uint32_t now = TimerRead();
  MovieAccountBlit(m, now);
  MovieAccountSlowest(m, now);
  std::memset(out, 0, sizeof(*out));
  const MovieReader& r = m->reader;
  out->width = m->width;
  out->height = m->height;
  // Play time is counted from the first decode.
  out->playTime = now - m->firstFrameTime;
  out->fileRateNumerator = m->fileRateNumerator;
  out->fileRateDenominator = m->fileRateDenominator;
  out->rateNumerator = m->rateNumerator;
  out->rateDenominator = m->rateDenominator;
  out->openTime = m->openTime;
  out->frameCount = m->frameCount;
  out->framesPlayed = m->framesDecoded;
  // Skipped frames are always reported as 0; the count of skipped copies is reported separately.
  out->skippedFrames = 0;
  out->skippedCopies = m->skippedCopies;
  out->soundSkips = AtomicLoad(m->soundSkips);
  out->blitTime = m->blitTime;
  out->readTime = r.readTime;
  out->videoTime = m->videoTime;
  out->soundTime = m->soundTime;
  out->idleReadTime = AtomicLoad(m->reader.idleReadTime);
  out->backgroundReadTime = AtomicLoad(m->reader.backgroundReadTime);
  // Gives bytes per second; the +1 avoids a zero divisor. For example, 4,000,000 bytes in 999 ms
  // gives 4,000,000.
  out->deviceSpeed = uint32_t(AtomicLoad(m->reader.totalBytesRead) * 1000 /
                              (uint64_t(AtomicLoad(m->reader.totalReadTime)) + 1));
  out->slowestTime = m->slowestTime;
  out->secondSlowestTime = m->secondSlowestTime;
  out->slowestFrame = m->slowestFrame;
  out->secondSlowestFrame = m->secondSlowestFrame;
  const uint32_t first = m->frameIndex[0] & ~kIndexKeyFrame;
  // The packet data is the bytes from the first packet to sizeMinus8, clamped at 0. For example,
  // 3,000,000 bytes over 300 frames at 30/1 give 300,000 bytes per second and 10,000 per frame.
  const uint64_t data = m->sizeMinus8 >= first ? m->sizeMinus8 - first : 0;
  out->averageDataRate = uint32_t(data * m->fileRateNumerator / (uint64_t(m->fileRateDenominator) * m->frameCount));
  out->averageFrameSize = uint32_t(data / m->frameCount);
  out->memoryTotal = m->memoryTotal;
  out->inputBufferSize = r.bufferSize;
  out->inputBufferPeak = AtomicLoad(m->reader.peakFill);
  out->peakDataRate = m->peakOneSecondBytes;
  // peakFrame is 0-based and is reported 1-based.
  out->peakDataRateFrame = m->peakFrame + 1;
}

void MovieGetRealtime(Movie* m, MovieRealtime* out, uint32_t n) {
  if (m == nullptr || out == nullptr) return;
  const uint32_t now = TimerRead();
  MovieAccountBlit(m, now);
  MovieAccountSlowest(m, now);
  // The window is capped by the history and by the frames played so far. For example, with
  // historyLength 61, n 0 and current frame 20, n becomes 60 and then 19.
  if (n == 0 || n >= m->historyLength) n = m->historyLength - 1;
  if (m->currentFrame > 0 && n > uint32_t(m->currentFrame)) n = uint32_t(m->currentFrame) - 1;
  if (n == 0) n = 1;
  // The rings hold historyLength entries: a window cannot reach further back.
  const uint32_t reach = std::min(n, m->historyLength - 1);
  std::memset(out, 0, sizeof(*out));
  // The newest running total minus the one `reach` entries older. Unsigned subtraction still gives
  // the right interval when a total wraps.
  auto diff = [&](int ring) { return m->history[ring][0] - m->history[ring][reach]; };
  out->frame = uint32_t(m->lastDecodedFrame);
  out->rateNumerator = m->rateNumerator;
  out->rateDenominator = m->rateDenominator;
  out->frames = n;
  out->elapsed = diff(kHistoryFrame);
  // elapsed is never 0, so it can always serve as a divisor.
  if (out->elapsed == 0) out->elapsed = 1;
  out->video = diff(kHistoryVideo);
  out->sound = diff(kHistorySound);
  out->read = diff(kHistoryRead);
  out->idleRead = diff(kHistoryIdleRead);
  out->backgroundRead = diff(kHistoryBackgroundRead);
  out->blit = diff(kHistoryBlit);
  out->bufferSize = AtomicLoad(m->reader.usable);
  out->bufferFill = AtomicLoad(m->reader.fill);
  // The data rate comes from the index offsets of the last n frames. For example, 300,000 bytes
  // over 30 frames at 30/1 give 300,000 bytes per second.
  const uint32_t cur = std::min<uint32_t>(uint32_t(std::max<int32_t>(m->currentFrame, 1)), m->indexCount);
  const uint32_t back = cur >= n ? cur - n : 0;
  out->dataRate = uint32_t(uint64_t(m->frameIndex[cur] - m->frameIndex[back]) * m->fileRateNumerator /
                           (uint64_t(n) * m->fileRateDenominator));
}
