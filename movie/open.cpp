// Opening and closing a movie: the pending values, the last-error text, the
// grouped allocation and the open's steps from the channel to the thread.
#include <algorithm>
#include <cstring>

#include "movie/movie.h"
#include "movie/movie_internal.h"
#include "movie/movie_texts.h"
#include "pixels/pixels.h"
#include "video/video.h"

namespace {

char gLastError[256];

// The pending values and the installed channel opener.
MovieOpenValues gPending;

SoundSystem gSoundSystem = nullptr;
SoundOpenFunction gSoundOpen = nullptr;
// Sound outputs ever opened; never decreases (a back-end cannot be swapped
// once one has been used).
uint32_t gSoundOpens = 0;

// Pieces of one grouped allocation: each records the pointer field that
// wants the piece and the bytes it occupies, staggered so that successive
// pieces start at different 32-byte offsets (less cache aliasing between
// the planes and tables that the decoder walks together).
struct AllocList {
  static constexpr int kCapacity = 24;
  void** slot[kCapacity];
  uint32_t offset[kCapacity];
  int count = 0;
  uint64_t total = 0;
};

template <typename T>
void AllocPiece(AllocList& list, T** slot, uint64_t bytes) {
  const uint64_t rounded = (bytes + 15) & ~uint64_t(15);
  const int64_t stagger = (int64_t(list.total / 32) - int64_t((bytes + 15) / 32) + 1) % 32;
  const uint64_t occupies = rounded + 32 * uint64_t((stagger + 32) % 32);
  list.slot[list.count] = reinterpret_cast<void**>(slot);
  list.offset[list.count] = uint32_t(list.total);
  ++list.count;
  list.total += occupies;
}

// One MemAlloc for `bytes` (rounded to 16) plus the recorded pieces; stores
// each piece's address in its slot and adds the size to memoryTotal.
// Returns the block, or null (no slot written) when memory is short.
uint8_t* AllocGroup(AllocList& list, uint32_t& memoryTotal, uint64_t bytes) {
  const uint64_t head = (bytes + 15) & ~uint64_t(15);
  const uint64_t total = head + list.total;
  uint8_t* block = total > UINT32_MAX - 64 ? nullptr : static_cast<uint8_t*>(MemAlloc(size_t(std::max<uint64_t>(total, 16))));
  if (block != nullptr) {
    // Zeroed, so nothing a damaged first frame leaves undrawn shows what the
    // memory held before (the picture would differ from run to run).
    std::memset(block, 0, size_t(total));
    for (int i = 0; i < list.count; ++i) *list.slot[i] = block + head + list.offset[i];
    memoryTotal += uint32_t(total);
  }
  list.count = 0;
  list.total = 0;
  return block;
}

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads `count` little-endian words from the channel into `out`.
bool ReadWords(MovieReader* r, uint32_t* out, uint32_t count) {
  if (count == 0) return true;
  const uint32_t bytes = count * 4;
  if (r->read(r, -1, out, bytes) != int64_t(bytes)) return false;
  for (uint32_t i = 0; i < count; ++i) out[i] = LoadLe32(reinterpret_cast<uint8_t*>(out + i));
  return true;
}

void ThreadEntry(void* argument) { ReadThreadMain(static_cast<Movie*>(argument)); }

uint32_t ScaleModeOf(uint32_t flags) { return (flags & OpenScaleMask) >> kOpenScaleShift; }

void CopyError(char* to, const char* text) {
  if (text == nullptr) text = "";
  std::strncpy(to, text, sizeof(gLastError) - 1);
  to[sizeof(gLastError) - 1] = '\0';
}

Movie* OpenFail(char* error, const char* text, MovieReader* channel) {
  if (text != nullptr) CopyError(error, text);
  if (channel != nullptr && channel->close != nullptr) channel->close(channel);
  return nullptr;
}

// Frees what the open allocated, in the order MovieClose uses.
void MovieRelease(Movie* m);

}  // namespace

const char* MovieGetLastError() { return gLastError; }

void MovieSetLastError(const char* text) { CopyError(gLastError, text); }

void MovieSetOpenRate(int32_t numerator, int32_t denominator) {
  gPending.rateNumerator = numerator;
  gPending.rateDenominator = denominator;
}
void MovieSetOpenTrack(int32_t id) { gPending.track = id; }
void MovieSetOpenReadSpeed(int32_t bytesPerSecond) { gPending.readSpeed = bytesPerSecond; }
void MovieSetOpenBufferSize(int32_t bytes) { gPending.bufferSize = bytes; }
void MovieSetChannelOpener(MovieChannelOpener opener) { gPending.channelOpener = opener; }

int MovieSetSoundSystem(SoundSystem system, void* argument) {
  if (system == nullptr) return 0;
  if (gSoundSystem != nullptr && system != gSoundSystem && gSoundOpens != 0) return 0;
  gSoundSystem = system;
  SoundOpenFunction open = system(argument);
  if (open != nullptr) gSoundOpen = open;
  return gSoundOpen != nullptr ? 1 : 0;
}

Movie* MovieOpen(const void* source, uint32_t flags) {
  gPending.soundOpen = gSoundOpen;
  gPending.errorText = nullptr;
  Movie* movie = MovieOpenWith(source, flags, &gPending);
  gPending.soundOpen = nullptr;
  return movie;
}

Movie* MovieOpenWith(const void* source, uint32_t flags, MovieOpenValues* values) {
  MovieOpenValues& pending = *values;
  char* error = pending.errorText != nullptr ? pending.errorText : gLastError;
  Movie record;
  std::memset(&record, 0, sizeof(record));
  Movie* m = &record;
  m->openTime = TimerRead();
  m->soundTrack = -1;
  error[0] = '\0';
  const bool fromMemory = (flags & OpenFromMemory) != 0;
  MovieReader* channel = nullptr;

  // Step 2: the header, from memory or through the channel.
  uint8_t headerBytes[kMovieHeaderBytes];
  const uint8_t* memory = static_cast<const uint8_t*>(source);
  if (fromMemory) {
    if (memory == nullptr) return OpenFail(error, kTextOpenFailed, nullptr);
    std::memcpy(headerBytes, memory, kMovieHeaderBytes);
  } else {
    MovieChannelOpener opener = pending.channelOpener;
    pending.channelOpener = nullptr;
    const int opened = (flags & OpenCustomReader) != 0 && opener != nullptr ? opener(&m->reader, source, flags)
                                                                             : ReaderOpen(&m->reader, source, flags);
    if (opened == 0) return OpenFail(error, error[0] != '\0' ? nullptr : kTextOpenFailed, nullptr);
    channel = &m->reader;
    if (channel->read(channel, 0, headerBytes, kMovieHeaderBytes) != kMovieHeaderBytes) {
      // Too short to hold a header: as good as any other non-movie.
      return OpenFail(error, kTextNotVexo, channel);
    }
  }
  const MovieHeader h = MovieHeaderDecode(headerBytes);
  if (const char* refusal = MovieHeaderCheck(h)) return OpenFail(error, refusal, channel);
  // The allocations below are sized from the header. Where the file's real
  // size is known they are bounded by it too, so that a few bytes cannot ask
  // for gigabytes: the tables and the largest packet must fit in the file,
  // and preload and read buffer never exceed what the file holds. (A file
  // that merely ends early still opens; its missing frames read as failed.)
  uint64_t fileAvailable = UINT64_MAX;
  const bool sized = channel != nullptr && (channel->file != kFileInvalid || channel->knownBytes != 0);
  if (sized) {
    const int64_t fileBytes =
        channel->file != kFileInvalid ? FileSize(channel->file) : int64_t(std::min<uint64_t>(channel->knownBytes, INT64_MAX));
    if (fileBytes >= 0) fileAvailable = uint64_t(std::max<int64_t>(fileBytes - channel->baseOffset, 0));
    const uint64_t tablesEnd = kMovieHeaderBytes + 12 * uint64_t(h.trackCount) + 4 * (uint64_t(h.indexCount) + 1);
    if (tablesEnd > fileAvailable || h.largestFrame > fileAvailable) return OpenFail(error, kTextFileShort, channel);
  }

  // Step 4: geometry.
  m->chromaStride = (((h.width + 1) / 2 + 7) / 8) * 8;
  m->chromaRows = (((h.height + 1) / 2 + 7) / 8) * 8;
  m->lumaStride = 2 * m->chromaStride;
  m->lumaRows = 2 * m->chromaRows;
  m->blockColumns = ((h.width + 1) / 2 + 7) / 8;
  m->blockCount = m->blockColumns * m->lumaRows / 16;
  m->width = m->sourceWidth = h.width;
  m->height = m->sourceHeight = h.height;
  m->videoFlags = h.videoFlags;
  m->sizeMinus8 = h.sizeMinus8;
  m->magic = h.magic;

  // Steps 5-7: effective flags, scaling, revision.
  uint32_t open = (flags | (h.videoFlags & kVideoGrayscale)) & ~uint32_t(OpenScaleMask);
  if ((h.videoFlags & kVideoAlpha) == 0) open &= ~uint32_t(OpenAlpha);
  const uint32_t asked = ScaleModeOf(flags);
  if (asked != 7) {
    const uint32_t mode = asked != 0 ? asked : (h.videoFlags & kVideoScaleMask) >> kVideoScaleShift;
    open |= mode << kOpenScaleShift;
    if (ScaleDoublesHeight(mode)) m->height *= 2;
    if (ScaleDoublesWidth(mode)) m->width *= 2;
  }
  if (h.magic == kMagicRevisionF || h.magic == kMagicRevisionG) open |= OpenOldPlaneLayout | OpenOldestRevision;
  if (h.magic == kMagicRevisionH) open |= OpenOldPlaneLayout;
  m->openFlags = open;

  // Step 8: counts and rates.
  m->frameCount = h.frameCount;
  m->largestFrame = h.largestFrame;
  m->indexCount = h.indexCount;
  m->trackCount = h.trackCount;
  m->fileRateNumerator = h.rateNumerator;
  m->fileRateDenominator = h.rateDenominator;
  m->rateNumerator = h.rateNumerator;
  m->rateDenominator = h.rateDenominator;
  // A pending numerator of 0 asks for frames as fast as possible (bare /F
  // gives 0/0); otherwise a pending rate with a zero or negative denominator
  // cannot be a rate and the header's stays.
  if ((flags & OpenRateOverride) != 0 && pending.rateNumerator != -1) {
    if (pending.rateNumerator == 0) {
      m->rateNumerator = 0;
      m->rateDenominator = 0;
    } else if (pending.rateDenominator > 0 && pending.rateNumerator > 0) {
      m->rateNumerator = uint32_t(pending.rateNumerator);
      m->rateDenominator = uint32_t(pending.rateDenominator);
    }
    pending.rateNumerator = pending.rateDenominator = -1;
  }
  // Step 9.
  m->historyLength = std::max<uint32_t>(
      uint32_t((uint64_t(h.rateNumerator) + h.rateDenominator / 2) / h.rateDenominator), 1);
  m->historyLength = std::min<uint32_t>(m->historyLength, 1024);  // rings beyond a few seconds add nothing
  m->historyShift = 4 * (m->historyLength - 1);

  // Step 10: the record group.
  AllocList list;
  AllocPiece(list, &m->changeMap, uint64_t(m->blockCount) + 16);
  for (int i = 0; i < kMovieHistoryRings; ++i) AllocPiece(list, &m->history[i], uint64_t(m->historyLength) * 4);
  uint32_t areaSizes[9];
  ValueStreamStorageSizes(m->lumaStride, areaSizes);
  for (int i = 0; i < 9; ++i) AllocPiece(list, &m->valueStreamAreas[i], areaSizes[i]);
  AllocPiece(list, &m->valueStreams, ValueStreamStorageRecordBytes());
  uint32_t* index = nullptr;
  uint32_t *decodedSize = nullptr, *format = nullptr, *ids = nullptr;
  if (!fromMemory) {
    AllocPiece(list, &index, (uint64_t(h.indexCount) + 1) * 4);
    AllocPiece(list, &decodedSize, uint64_t(h.trackCount) * 4);
    AllocPiece(list, &format, uint64_t(h.trackCount) * 4);
    AllocPiece(list, &ids, uint64_t(h.trackCount) * 4);
  }
  // Step 11.
  Movie* movie = reinterpret_cast<Movie*>(AllocGroup(list, m->memoryTotal, sizeof(Movie)));
  if (movie == nullptr) return OpenFail(error, kTextOutOfMemory, channel);
  std::memcpy(movie, m, sizeof(Movie));
  m = movie;
  channel = fromMemory ? nullptr : &m->reader;
  m->reader.owner = m;
  m->fromMemory = fromMemory ? 1 : 0;
  for (int i = 1; i < kMovieHistoryRings; ++i) m->history[i][0] = 0;
  m->valueStreams = ValueStreamStorageInit(m->valueStreams, m->valueStreamAreas, m->lumaStride);

  // Step 12: the tables.
  if (fromMemory) {
    const uint32_t t = h.trackCount;
    // Used in place: the words are little-endian, as is every target we build for.
    m->trackDecodedSize = reinterpret_cast<const uint32_t*>(memory + 44);
    m->trackFormat = reinterpret_cast<const uint32_t*>(memory + 44 + 4 * t);
    m->trackIds = reinterpret_cast<const uint32_t*>(memory + 44 + 8 * t);
    m->frameIndex = reinterpret_cast<const uint32_t*>(memory + 44 + 12 * t);
  } else {
    if (!ReadWords(channel, decodedSize, h.trackCount) || !ReadWords(channel, format, h.trackCount) ||
        !ReadWords(channel, ids, h.trackCount) || !ReadWords(channel, index, h.indexCount + 1)) {
      MovieRelease(m);
      return OpenFail(error, kTextTablesPastEnd, nullptr);
    }
    m->trackDecodedSize = decodedSize;
    m->trackFormat = format;
    m->trackIds = ids;
    m->frameIndex = index;
  }
  if (const char* refusal = MovieTablesCheck(h, m->trackFormat, m->frameIndex)) {
    MovieRelease(m);
    return OpenFail(error, refusal, nullptr);
  }

  // Step 13.
  const MovieDerived derived = MovieDeriveValues(h, m->frameIndex);
  m->peakOneSecondBytes = derived.peakOneSecondBytes;
  m->peakFrame = derived.peakFrame;
  m->keyFramesOnly = derived.keyFramesOnly ? 1 : 0;

  // Step 14: pictures.
  const uint64_t lumaBytes = uint64_t(m->lumaStride) * m->lumaRows;
  const uint64_t pictureBytes = lumaBytes + 2 * uint64_t(m->chromaStride) * m->chromaRows;
  if ((m->openFlags & OpenAlpha) != 0) {
    AllocPiece(list, &m->alphaBuffers[0], lumaBytes);
    if (!m->keyFramesOnly) AllocPiece(list, &m->alphaBuffers[1], lumaBytes);
  }
  if (!m->keyFramesOnly) AllocPiece(list, &m->pictureBuffers[1], pictureBytes);
  m->pictureBuffers[0] = AllocGroup(list, m->memoryTotal, pictureBytes);
  if (m->pictureBuffers[0] == nullptr) {
    MovieRelease(m);
    return OpenFail(error, kTextOutOfMemory, nullptr);
  }
  if (m->keyFramesOnly) {
    m->pictureBuffers[1] = m->pictureBuffers[0];
    m->alphaBuffers[1] = m->alphaBuffers[0];
  }
  m->copyState = PixelCopyStateCreate();
  if (m->copyState == nullptr) {
    MovieRelease(m);
    return OpenFail(error, kTextOutOfMemory, nullptr);
  }

  // Step 15.
  uint32_t readBufferSize = m->peakOneSecondBytes;
  if ((flags & OpenReadBufferSize) != 0 && pending.bufferSize != -1) {
    readBufferSize = uint32_t(std::max<int32_t>(pending.bufferSize, 0));
    pending.bufferSize = -1;
  }
  uint32_t speed = 0;
  if ((flags & OpenSimulateRate) != 0 && pending.readSpeed != -1) {
    speed = uint32_t(std::max<int32_t>(pending.readSpeed, 0));
    pending.readSpeed = -1;
  }

  // Step 16: preload, or the read buffer.
  const uint32_t firstPacket = m->frameIndex[0] & ~kIndexKeyFrame;
  const uint32_t streamEnd = h.sizeMinus8 + 8;
  if (fromMemory) {
    m->preloadedData = memory + firstPacket;
    m->preloadedBytes = streamEnd - firstPacket;
  } else {
    readBufferSize = uint32_t(std::min<uint64_t>(readBufferSize, fileAvailable));
    readBufferSize = channel->roundSize(channel, readBufferSize);
    if (uint64_t(readBufferSize) >= uint64_t(h.sizeMinus8) * 9 / 10) m->openFlags |= OpenPreload;
    if ((m->openFlags & OpenPreload) != 0) {
      const uint32_t k = uint32_t(std::min<uint64_t>(h.sizeMinus8 - firstPacket + 8,
                                                     std::max<uint64_t>(fileAvailable, firstPacket + 1) - firstPacket));
      uint8_t* data = static_cast<uint8_t*>(MemAlloc(k));
      if (data == nullptr) {
        MovieRelease(m);
        return OpenFail(error, kTextOutOfMemory, nullptr);
      }
      m->memoryTotal += k;
      m->preloadedData = data;
      channel->setBuffer(channel, nullptr, 0, streamEnd, speed);
      const int64_t got = channel->read(channel, firstPacket, data, k);
      // A file shorter than its header claims keeps what arrived; the frames
      // past it fail as a short read would.
      m->preloadedBytes = uint32_t(std::max<int64_t>(got, 0));
      std::memset(data + m->preloadedBytes, 0, k - m->preloadedBytes);
      channel->close(channel);
      m->reader.readTime = 0;
    } else {
      AllocPiece(list, &m->packetBuffer, m->largestFrame);
      m->readBufferBlock = AllocGroup(list, m->memoryTotal, readBufferSize);
      if (m->readBufferBlock == nullptr) {
        MovieRelease(m);
        return OpenFail(error, kTextOutOfMemory, nullptr);
      }
      m->readBufferSize = readBufferSize;
      channel->setBuffer(channel, m->readBufferBlock, readBufferSize, streamEnd, speed);
    }
  }

  // Step 17.
  m->changeMap[m->blockCount] = 0;
  m->currentFrame = -1;
  m->resyncThreshold = m->rateNumerator != 0 ? uint32_t(2000ull * m->rateDenominator / m->rateNumerator) : 2000;
  m->videoOn = 1;
  m->soundTrack = -1;

  // Steps 18-20.
  MovieGoto(m, 1);
  m->openTime = TimerRead() - m->openTime;
  if (m->preloadedData == nullptr && (flags & OpenNoPrefill) == 0) {
    while (m->reader.idleRead(&m->reader) > 0) {
    }
  }

  // Step 21: the sound track. requestedTrack keeps the choice even when no
  // output opens for it.
  int32_t track = -1;
  if (h.trackCount != 0) {
    if ((flags & OpenSelectTrack) != 0) {
      for (uint32_t t = 0; t < h.trackCount && pending.track != -1; ++t) {
        if (m->trackIds[t] == uint32_t(pending.track)) {
          track = int32_t(t);
          break;
        }
      }
    } else {
      track = 0;
    }
  }
  pending.track = -1;
  m->requestedTrack = track;
  m->soundTrack = -1;
  if (track != -1 && (m->trackFormat[track] & kTrackPlayable) != 0 && pending.soundOpen != nullptr) {
    if (MovieSoundStart(m, pending.soundOpen, uint32_t(track)) != 0) ++gSoundOpens;
  }

  // Step 22.
  if (m->soundOutput.timeScale == 0) m->soundOutput.timeScale = 0x10000;

  // Step 23.
  if (((m->openFlags & OpenNoReadThread) == 0 && m->preloadedData == nullptr) || m->soundTrack != -1) {
    m->threadState = 1;
    if (MovieThreadWakeCreate(m)) m->readThread = ThreadStart(ThreadEntry, m);
    if (m->readThread == nullptr) {
      m->threadState = 0;
      MovieClose(m);
      CopyError(error, kTextThreadFailed);
      return nullptr;
    }
  }
  return m;
}

namespace {

void MovieRelease(Movie* m) {
  MovieSetDecodeThreads(m, 1);
  MovieSoundClose(m);
  PixelCopyStateDestroy(m->copyState);
  if (m->preloadedData == nullptr) {
    if (m->reader.close != nullptr && !m->fromMemory) m->reader.close(&m->reader);
    MemFree(m->readBufferBlock);
  } else if (!m->fromMemory) {
    MemFree(const_cast<uint8_t*>(m->preloadedData));
  }
  MemFree(m->soundBuffer);
  MemFree(m->pictureBuffers[0]);
  std::memset(m, 0, sizeof(*m));
  MemFree(m);
}

}  // namespace

void MovieClose(Movie* m) {
  if (m == nullptr) return;
  MoviePause(m, 1);
  MovieStopReadThread(m);
  if (m->readThread != nullptr) ThreadJoin(m->readThread);
  m->readThread = nullptr;
  MovieThreadWakeDestroy(m);
  MovieRelease(m);
}
