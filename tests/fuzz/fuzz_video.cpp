// Video: several frames decoded in a row against a picture whose geometry,
// revision, alpha and grey flags come from the input's first bytes, each
// frame's data in a block of its own exact size, the two pictures
// alternating as the engine alternates them (or one buffer serving as both),
// so motion from a damaged previous picture is covered too.
//
// Each frame is decoded a second time into its own pictures the way a
// helper thread is given work (the plane's rows recorded, then drawn), with
// a helper that never starts, so this thread draws every recorded row: the
// same pictures, change map, end and damage as the direct decode.
#include <cstring>
#include <memory>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"
#include "video/video.h"

namespace {

// A heap block of exactly `size` bytes, so that any access past it is caught.
struct ExactBlock {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  explicit ExactBlock(size_t n, uint8_t fill = 0) : bytes(new uint8_t[n]), size(n) {
    std::memset(bytes.get(), fill, n);
  }
  uint8_t* get() const { return bytes.get(); }
};

}  // namespace

int FuzzVideo(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t width = 1 + in.Take16() % 1024, height = 1 + in.Take16() % 1024;
  const uint32_t choice = in.TakeByte();
  const uint32_t revision = choice & 3;  // f, g, h, i
  const bool alphaPlane = (choice & 4) != 0, grey = (choice & 8) != 0, decodeAlpha = (choice & 16) != 0;
  const bool oneBuffer = (choice & 32) != 0;
  const uint32_t frames = 1 + (choice >> 6);

  const uint32_t chromaStride = ((width + 1) / 2 + 7) / 8 * 8, chromaRows = ((height + 1) / 2 + 7) / 8 * 8;
  const uint32_t lumaStride = 2 * chromaStride, lumaRows = 2 * chromaRows;
  const size_t lumaBytes = size_t(lumaStride) * lumaRows;
  const size_t pictureBytes = lumaBytes + 2 * size_t(chromaStride) * chromaRows;
  const size_t mapBytes = size_t(lumaStride / 16) * (lumaRows / 16);

  uint32_t areaSizes[9];
  ValueStreamStorageSizes(lumaStride, areaSizes);
  std::vector<ExactBlock> areas;
  uint8_t* areaPointers[9];
  for (int i = 0; i < 9; ++i) {
    areas.emplace_back(areaSizes[i]);
    areaPointers[i] = areas.back().get();
  }
  ExactBlock record(ValueStreamStorageRecordBytes());
  ValueStreamStorage* streams = ValueStreamStorageInit(record.get(), areaPointers, lumaStride);

  // Mid-grey start pictures, as a damaged or missing first frame leaves them.
  ExactBlock pictures[2] = {ExactBlock(pictureBytes, 128), ExactBlock(oneBuffer ? 1 : pictureBytes, 128)};
  ExactBlock alphas[2] = {ExactBlock(lumaBytes, 255), ExactBlock(oneBuffer ? 1 : lumaBytes, 255)};
  ExactBlock changeMap(mapBytes);

  // The recorded decode's own pictures and the area it records rows in
  // (not filled: the decoder writes before it reads).
  ExactBlock pictures2[2] = {ExactBlock(pictureBytes, 128), ExactBlock(oneBuffer ? 1 : pictureBytes, 128)};
  ExactBlock alphas2[2] = {ExactBlock(lumaBytes, 255), ExactBlock(oneBuffer ? 1 : lumaBytes, 255)};
  ExactBlock changeMap2(mapBytes);
  const size_t helperBytes = VideoHelperAreaBytes(lumaStride, lumaRows);
  std::unique_ptr<uint8_t[]> helperMemory(new uint8_t[helperBytes]);
  VideoHelperArea* helperArea = VideoHelperAreaInit(helperMemory.get(), lumaStride, lumaRows);
  const VideoHelperThread neverStarts{[](void*, void (*)(void*), void*) { return false; }, nullptr};

  uint32_t openFlags = 0;
  if (revision <= 1) openFlags |= kOpenOldPlaneLayout | kOpenOldestRevision;
  if (revision == 2) openFlags |= kOpenOldPlaneLayout;
  if (grey) openFlags |= kOpenGrayscale;
  const bool withAlpha = alphaPlane && decodeAlpha;
  if (withAlpha) openFlags |= kOpenAlpha;
  const uint32_t videoFlags = (alphaPlane ? kVideoFlagAlpha : 0) | (grey ? kVideoFlagGrayscale : 0);

  int current = 0;
  std::vector<uint8_t> reference;
  for (uint32_t f = 0; f < frames; ++f) {
    size_t length = 0;
    const uint32_t wanted = f + 1 == frames ? uint32_t(in.left) : in.Take16();
    const uint8_t* source = in.TakeSpan(wanted, &length);
    ExactBlock frame(length);
    if (length != 0) std::memcpy(frame.get(), source, length);

    const int next = oneBuffer ? 0 : current ^ 1;
    VideoFrameInput v{};
    v.newPicture = pictures[next].get();
    v.previousPicture = pictures[current].get();
    if (withAlpha) {
      v.newAlpha = alphas[next].get();
      v.previousAlpha = alphas[current].get();
    }
    v.changeMap = changeMap.get();
    std::memset(changeMap.get(), 0, mapBytes);
    v.width = width;
    v.height = height;
    v.lumaStride = lumaStride;
    v.lumaRows = lumaRows;
    v.data = frame.get();
    v.dataEnd = frame.get() + length;
    v.keyFrame = f == 0;
    v.streams = streams;
    v.openFlags = openFlags;
    v.videoFlags = videoFlags;
    // The previous picture is only read: keep a copy to prove it.
    if (!oneBuffer) reference.assign(pictures[current].get(), pictures[current].get() + pictureBytes);
    const VideoFrameResult r = DecodeVideoFrame(v);
    FuzzCheck(r.end >= v.data && r.end <= v.dataEnd, "video: end of the decoded data inside the frame");
    if (!oneBuffer)
      FuzzCheck(std::memcmp(reference.data(), pictures[current].get(), pictureBytes) == 0,
                "video: the previous picture is left as it was");

    VideoFrameInput recorded = v;
    recorded.newPicture = pictures2[next].get();
    recorded.previousPicture = pictures2[current].get();
    if (withAlpha) {
      recorded.newAlpha = alphas2[next].get();
      recorded.previousAlpha = alphas2[current].get();
    }
    recorded.changeMap = changeMap2.get();
    std::memset(changeMap2.get(), 0, mapBytes);
    recorded.helper = &neverStarts;
    recorded.helperArea = helperArea;
    const VideoFrameResult r2 = DecodeVideoFrame(recorded);
    FuzzCheck(r2.end == r.end && r2.damaged == r.damaged, "video: recorded rows end and are damaged alike");
    FuzzCheck(std::memcmp(pictures2[next].get(), pictures[next].get(), pictureBytes) == 0,
              "video: recorded rows draw the same picture");
    FuzzCheck(!withAlpha || std::memcmp(alphas2[next].get(), alphas[next].get(), lumaBytes) == 0,
              "video: recorded rows draw the same alpha plane");
    FuzzCheck(std::memcmp(changeMap2.get(), changeMap.get(), mapBytes) == 0,
              "video: recorded rows mark the same areas");
    current = next;
  }
  return 0;
}
