// DecodeVideoFrame: the parts of a frame's video data (alpha, luma, two
// chroma planes) and the plane geometry they are decoded with.
#include <cstdint>
#include <cstring>
#include <new>

#include "video/decode_plane.h"
#include "video/video.h"

namespace {

inline uint32_t Round8(uint32_t v) { return (v + 7) & ~7u; }

// Video parts may start at any byte (audio part sizes are free), so words
// are loaded without assuming alignment.
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct FrameGeometry {
  uint32_t lumaWidth, lumaHeight;      // decoded luma area
  uint32_t chromaWidth, chromaHeight;  // decoded chroma area
};

// The buffers must hold every decoded area; anything else is refused before
// a byte is touched.
bool FrameGeometryCheck(const VideoFrameInput& in, FrameGeometry& g) {
  if (in.width == 0 || in.height == 0 || in.width > 0xFFFF0 || in.height > 0xFFFF0) return false;
  if (in.lumaStride % 16 != 0 || in.lumaRows % 16 != 0) return false;
  g.lumaWidth = Round8(in.width);
  g.lumaHeight = Round8(in.height);
  g.chromaWidth = Round8((in.width + 1) / 2);
  g.chromaHeight = Round8((in.height + 1) / 2);
  return g.lumaWidth <= in.lumaStride && g.lumaHeight <= in.lumaRows && g.chromaWidth <= in.lumaStride / 2 &&
         g.chromaHeight <= in.lumaRows / 2 && in.streams != nullptr && in.streams->lumaStride >= in.lumaStride &&
         in.newPicture != nullptr && in.previousPicture != nullptr && in.changeMap != nullptr &&
         (in.data != nullptr || in.dataEnd == nullptr) && in.dataEnd >= in.data;
}

// Decodes one plane from [start, limit) and returns where the next starts;
// null when its end is unknown (damaged). `last` becomes the end of what was
// read.
// With a ring, the plane's rows are recorded for the drawing thread.
const uint8_t* DecodeInOrder(PlaneJob& job, const uint8_t* start, const uint8_t* limit, const uint8_t*& last,
                             bool& damaged, PlaneRing* ring = nullptr) {
  job.data = start;
  job.size = static_cast<size_t>(limit - start);
  PlaneResult r = ring != nullptr ? DecodePlaneRecorded(job, *ring) : DecodePlane(job);
  size_t used = r.wordEnd < job.size ? r.wordEnd : job.size;
  last = start + used;
  if (r.damaged) {
    damaged = true;
    return nullptr;
  }
  return start + r.wordEnd > limit ? nullptr : start + r.wordEnd;
}

void DrawRows(void* ring) { PlaneRingDraw(*static_cast<PlaneRing*>(ring)); }

// The two chroma planes, one after the other, as offered to the helper.
struct ChromaTask {
  PlaneJob planes[2];
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* last = nullptr;
  bool damaged = false;
  static void Run(void* task) {
    auto* t = static_cast<ChromaTask*>(task);
    const uint8_t* second = DecodeInOrder(t->planes[0], t->start, t->end, t->last, t->damaged);
    if (second == nullptr) {
      PlaneKeepPrevious(t->planes[1]);
      t->damaged = true;
    } else {
      DecodeInOrder(t->planes[1], second, t->end, t->last, t->damaged);
    }
  }
};

}  // namespace

// The area: its record, the ring's rows, the helper's nine value-stream
// areas and their record, each 64-byte aligned.
size_t VideoHelperAreaBytes(uint32_t lumaStride, uint32_t lumaRows) {
  uint32_t sizes[9];
  ValueStreamStorageSizes(lumaStride, sizes);
  size_t bytes = sizeof(VideoHelperArea) + 64 + PlaneRingRowBytes(lumaStride, lumaRows) + 64 +
                 ValueStreamStorageRecordBytes() + 64;
  for (uint32_t size : sizes) bytes += size + 64;
  return bytes;
}

VideoHelperArea* VideoHelperAreaInit(void* memory, uint32_t lumaStride, uint32_t lumaRows) {
  uintptr_t at = reinterpret_cast<uintptr_t>(memory);
  auto take = [&at](size_t bytes) {
    const uintptr_t p = (at + 63) & ~uintptr_t{63};
    at = p + bytes;
    return reinterpret_cast<uint8_t*>(p);
  };
  auto* area = new (take(sizeof(VideoHelperArea))) VideoHelperArea;
  PlaneRingInit(area->ring, take(PlaneRingRowBytes(lumaStride, lumaRows)), lumaStride, lumaRows);
  uint8_t* record = take(ValueStreamStorageRecordBytes());
  uint32_t sizes[9];
  ValueStreamStorageSizes(lumaStride, sizes);
  uint8_t* areas[9];
  for (int i = 0; i < 9; ++i) areas[i] = take(sizes[i]);
  area->ring.helperStreams = ValueStreamStorageInit(record, areas, lumaStride);
  return area;
}

VideoFrameResult DecodeVideoFrame(const VideoFrameInput& in) {
  FrameGeometry g;
  if (!FrameGeometryCheck(in, g)) return {in.data, true};

  const bool oldLayout = (in.openFlags & kOpenOldPlaneLayout) != 0;
  const size_t lumaBytes = size_t{in.lumaStride} * in.lumaRows;
  const size_t chromaBytes = lumaBytes / 4;

  PlaneJob luma{};
  luma.stride = in.lumaStride;
  luma.rows = in.lumaRows;
  luma.width = g.lumaWidth;
  luma.height = g.lumaHeight;
  luma.changeMap = in.changeMap;
  luma.mapStride = in.lumaStride / 16;
  luma.mapShift = 4;
  luma.storage = in.streams;
  luma.oldColours = oldLayout;
  luma.dst = in.newPicture;
  luma.ref = in.previousPicture;
  luma.kernels = in.kernels != nullptr ? in.kernels : &VideoKernelsActive();

  PlaneJob chroma[2];
  for (int k = 0; k < 2; ++k) {
    chroma[k] = luma;
    chroma[k].stride = in.lumaStride / 2;
    chroma[k].rows = in.lumaRows / 2;
    chroma[k].width = g.chromaWidth;
    chroma[k].height = g.chromaHeight;
    chroma[k].mapShift = 3;
    size_t offset = lumaBytes + k * chromaBytes;
    chroma[k].dst = in.newPicture + offset;
    chroma[k].ref = in.previousPicture + offset;
  }

  const bool grayscale = ((in.openFlags & kOpenGrayscale) | (in.videoFlags & kVideoFlagGrayscale)) != 0;
  const uint8_t* pos = in.data;
  const uint8_t* const end = in.dataEnd;
  bool damaged = false;
  const uint8_t* last = pos;

  auto decode = [&](PlaneJob& job, const uint8_t* start, const uint8_t* limit) {
    return DecodeInOrder(job, start, limit, last, damaged);
  };
  // Planes after a part whose end is unknown keep the previous picture.
  auto keepRest = [&](bool withLuma) {
    damaged = true;
    if (withLuma) PlaneKeepPrevious(luma);
    if (!grayscale) {
      PlaneKeepPrevious(chroma[0]);
      PlaneKeepPrevious(chroma[1]);
    }
  };

  const uint8_t* alphaStart = nullptr;  // the alpha plane's bits, which end where luma's part starts
  bool alphaWanted = false;
  if (in.videoFlags & kVideoFlagAlpha) {
    uint32_t a = end - pos >= 4 ? LoadWord(pos) : 0;
    if (a < 4 || a > static_cast<size_t>(end - pos)) {
      keepRest(true);
      return {last, true};
    }
    alphaWanted = (in.openFlags & kOpenAlpha) && in.newAlpha != nullptr && in.previousAlpha != nullptr;
    alphaStart = pos + 4;
    pos += a;
  }
  // With a helper, alpha and luma are parsed here and drawn there (or here,
  // whatever it has not drawn); the drawing stays in each plane's order.
  PlaneRing* ring = nullptr;
  bool helped = false;
  auto startDrawing = [&] {
    if (in.helper == nullptr || in.helperArea == nullptr || in.helperArea->ring.lumaStride < in.lumaStride ||
        in.helperArea->ring.lumaRows < in.lumaRows)
      return;
    if (!PlaneRingOpen(in.helperArea->ring)) return;
    ring = &in.helperArea->ring;
    // Refused, the rows are still recorded, and drawn here.
    helped = in.helper->start(in.helper->context, &DrawRows, ring);
  };
  PlaneJob alpha = luma;
  alpha.dst = in.newAlpha;
  alpha.ref = in.previousAlpha;
  auto decodeAlpha = [&] {
    if (alphaStart == nullptr) return;
    if (alphaWanted) DecodeInOrder(alpha, alphaStart, pos, last, damaged, ring);
    last = pos;
  };

  const uint8_t* chromaStart;
  ChromaTask chromaTask{};
  bool chromaOffered = false;
  if (!oldLayout) {
    uint32_t s = end - pos >= 4 ? LoadWord(pos) : 0;
    if (s < 4 || s > static_cast<size_t>(end - pos)) {
      decodeAlpha();
      keepRest(true);
      return {last, true};
    }
    chromaStart = pos + s;
    startDrawing();
    // The chroma planes start where luma's size word says, so they are
    // offered to the helper before its rows come (on the footage they are
    // about a tenth of the frame); this thread takes them back if the
    // helper has not begun them by the end of luma.
    if (helped && !grayscale && ring->helperStreams != nullptr) {
      chromaTask = ChromaTask{{chroma[0], chroma[1]}, chromaStart, end};
      chromaTask.planes[0].storage = chromaTask.planes[1].storage = ring->helperStreams;
      PlaneRingOffer(*ring, &ChromaTask::Run, &chromaTask);
      chromaOffered = true;
    }
    decodeAlpha();
    DecodeInOrder(luma, pos + 4, pos + s, last, damaged, ring);
  } else {
    startDrawing();
    decodeAlpha();
    chromaStart = DecodeInOrder(luma, pos, end, last, damaged, ring);
  }
  // The chroma planes (unless the helper took them) on this thread while
  // the helper draws luma's last rows; then what is left of them here.
  if (ring != nullptr) PlaneRingClose(*ring);
  auto chromaPlanes = [&]() -> VideoFrameResult {
    if (grayscale) return {last, damaged};
    if (chromaStart == nullptr) {
      keepRest(false);
      return {last, true};
    }
    const uint8_t* second = decode(chroma[0], chromaStart, end);
    if (second == nullptr) {
      PlaneKeepPrevious(chroma[1]);
      return {last, true};
    }
    decode(chroma[1], second, end);
    return {last, damaged};
  };
  VideoFrameResult result;
  if (chromaOffered) {
    if (PlaneRingTakeBack(*ring)) ChromaTask::Run(&chromaTask);
    result = {chromaTask.last, damaged || chromaTask.damaged};
  } else {
    result = chromaPlanes();
  }
  if (ring != nullptr) PlaneRingFinish(*ring, helped);
  return result;
}
