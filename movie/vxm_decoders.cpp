// The public interface's stand-alone decoders: the video decoder over its
// own pair of picture buffers, the audio decoder of one track, and the
// picture and sound-part helpers the movie handle shares with them.
#include <algorithm>
#include <cstring>
#include <new>

#include "movie/movie.h"
#include "movie/movie_texts.h"
#include "movie/vxm_internal.h"
#include "video/video.h"

namespace {

// Reads four bytes as an unsigned 32-bit value, lowest byte first, so the bytes 10 00 00 00 give
// 16.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Open flags that a format revision implies, as the engine's open sets them.
bool RevisionFlags(uint32_t revision, uint32_t* flags) {
  // Unknown revisions return false and leave *flags untouched, which makes vxm_video_decoder_new
  // refuse the format.
  switch (revision) {
    case 'f':
    case 'g': *flags = OpenOldPlaneLayout | OpenOldestRevision; return true;
    case 'h': *flags = OpenOldPlaneLayout; return true;
    case 'i': *flags = 0; return true;
    default: return false;
  }
}

// Receives PutSound's output; capacity and written both count bytes, not samples.
struct SoundSink {
  int16_t* pcm;
  size_t capacity;  // bytes
  size_t written;
};

bool PutSound(void* context, const int16_t* pcm, uint32_t bytes) {
  SoundSink* s = static_cast<SoundSink*>(context);
  // Each append checks the remaining room before copying, so written never passes capacity and
  // this subtraction cannot wrap. A chunk that does not fit is refused whole, never copied in
  // part.
  if (bytes > s->capacity - s->written) return false;
  std::memcpy(reinterpret_cast<uint8_t*>(s->pcm) + s->written, pcm, bytes);
  s->written += bytes;
  return true;
}

}  // namespace

// Expects the picture as one block: the luma plane, then two chroma planes, each at half the luma
// stride and half the luma rows. With lumaStride 32 and lumaRows 32, plane 1 starts at byte 1024
// and plane 2 at 1024 + 16*16 = 1280.
vxm_picture VxmPictureOf(const VxmPlanes& p) {
  vxm_picture out{};
  const uint32_t chromaStride = p.lumaStride / 2, chromaRows = p.lumaRows / 2;
  const uint8_t* plane1 = p.picture + size_t(p.lumaStride) * p.lumaRows;
  const uint8_t* plane2 = plane1 + size_t(chromaStride) * chromaRows;
  // Plane 1 holds V and plane 2 U, except in the oldest revisions.
  const bool oldest = (p.openFlags & OpenOldestRevision) != 0;
  // With grayscale set, U and V both point at the neutral plane instead of the decoded chroma.
  const bool grey = (p.openFlags & OpenGrayscale) != 0;
  out.width = p.width;
  out.height = p.height;
  // Chroma sizes round up, so a width of 5 gives 3 chroma columns.
  out.chroma_width = (p.width + 1) / 2;
  out.chroma_height = (p.height + 1) / 2;
  out.y = p.picture;
  out.u = grey ? p.neutral : oldest ? plane1 : plane2;
  out.v = grey ? p.neutral : oldest ? plane2 : plane1;
  out.alpha = p.alpha;
  out.y_stride = p.lumaStride;
  out.chroma_stride = chromaStride;
  // Callers get stride 0 when there is no alpha plane.
  out.alpha_stride = p.alpha != nullptr ? p.lumaStride : 0;
  out.change_map = p.changeMap;
  out.map_columns = p.mapColumns;
  // One change-map row covers 16 luma rows.
  out.map_rows = p.lumaRows / 16;
  return out;
}

// A sound part starts with a 4-byte little-endian byte count. That count is checked against the
// caller's capacity before any decoding. PutSound then bounds each chunk again while the decoder
// writes.
int VxmDecodeSoundPart(AudioDecoder* decoder, uint32_t channels, const uint8_t* part, size_t size, int16_t* pcm,
                       size_t capacity, size_t* bytes, char* error, size_t errorCapacity) {
  *bytes = 0;
  // An empty part succeeds with zero bytes even when part is null, so this test must come before
  // the null check.
  if (size == 0) {
    error[0] = '\0';
    return VXM_OK;
  }
  if (part == nullptr) {
    VxmCopyText(error, errorCapacity, "No sound data was given.");
    return VXM_ERROR_ARGUMENT;
  }
  if (size < 4) {
    VxmCopyText(error, errorCapacity, "The sound part is too short for its count.");
    return VXM_ERROR_FORMAT;
  }
  // The count, cut to whole sample frames as the decoder hands them over.
  const uint32_t count = LoadLe32(part) / (2 * channels) * (2 * channels);
  // A null pcm buffer is accepted only when nothing would be written.
  if (count > capacity || (pcm == nullptr && count != 0)) {
    VxmCopyText(error, errorCapacity, "The sound buffer is smaller than the sound part's count.");
    return VXM_ERROR_BUFFER;
  }
  SoundSink sink{pcm, capacity, 0};
  // *bytes reports what the sink actually took, which can be less than count.
  AudioDecodePacket(decoder, part, size, PutSound, &sink);
  *bytes = sink.written;
  error[0] = '\0';
  return VXM_OK;
}

// ------------------------------------------------------------------- video

struct vxm_video_decoder {
  // The two pictures alternate: pictures[current] holds the last decoded frame and serves as the
  // reference, and the other one receives the next frame.
  uint8_t* pictures[2] = {};
  uint8_t* alpha[2] = {};
  uint8_t* changeMap = nullptr;
  uint8_t* neutral = nullptr;
  // Nine zeroed areas sized by ValueStreamStorageSizes for this luma stride, handed to
  // ValueStreamStorageInit along with record.
  uint8_t* areas[9] = {};
  void* record = nullptr;
  ValueStreamStorage* streams = nullptr;
  // Index 0 or 1 into pictures and alpha, flipped by each decode.
  uint32_t current = 0;
  // Counts decode calls; the picture's frame number is this count, so the first frame is 1.
  uint32_t frames = 0;
  uint32_t width = 0, height = 0, lumaStride = 0, lumaRows = 0, blockColumns = 0, blockCount = 0;
  uint32_t openFlags = 0, videoFlags = 0;
  char error[256] = {};
};

namespace {

// Serves both vxm_video_decoder_free and the failure path of vxm_video_decoder_new, where later
// pointers are still null from their initialisers.
void VideoRelease(vxm_video_decoder* d) {
  for (uint8_t* p : d->pictures) MemFree(p);
  for (uint8_t* p : d->alpha) MemFree(p);
  for (uint8_t* p : d->areas) MemFree(p);
  MemFree(d->changeMap);
  MemFree(d->neutral);
  MemFree(d->record);
  delete d;
}

// A zeroed MemAlloc block; null when memory is short.
uint8_t* Zeroed(size_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(MemAlloc(bytes));
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

}  // namespace

int vxm_get_video_format(const vxm_movie* movie, vxm_video_format* format) {
  vxm_info info;
  if (format == nullptr) return VXM_ERROR_ARGUMENT;
  if (const int code = vxm_get_info(movie, &info, sizeof info)) return code;
  format->width = info.width;
  format->height = info.height;
  format->revision = info.revision;
  format->flags = info.flags & (VXM_MOVIE_ALPHA | VXM_MOVIE_GRAYSCALE);
  return VXM_OK;
}

// Pads the chroma size up to multiples of 8 and doubles it for luma. For a 100x100 format: chroma
// 50 becomes 56, so lumaStride and lumaRows are 112, blockColumns is 7 and blockCount is 7 * 112 /
// 16 = 49.
int vxm_video_decoder_new(const vxm_video_format* format, uint32_t openFlags, vxm_video_decoder** decoder) {
  if (decoder == nullptr) return VXM_ERROR_ARGUMENT;
  *decoder = nullptr;
  uint32_t flags = 0;
  if (format == nullptr || !RevisionFlags(format->revision, &flags) || format->width == 0 || format->height == 0 ||
      format->width > kMaxPictureSide || format->height > kMaxPictureSide ||
      (format->flags & ~uint32_t(VXM_MOVIE_ALPHA | VXM_MOVIE_GRAYSCALE)) != 0 ||
      (openFlags & ~uint32_t(VXM_OPEN_ALPHA | VXM_OPEN_GRAYSCALE)) != 0)
    return VXM_ERROR_ARGUMENT;
  vxm_video_decoder* d = new (std::nothrow) vxm_video_decoder;
  if (d == nullptr) return VXM_ERROR_MEMORY;
  d->width = format->width;
  d->height = format->height;
  const uint32_t chromaStride = (((d->width + 1) / 2 + 7) / 8) * 8;
  const uint32_t chromaRows = (((d->height + 1) / 2 + 7) / 8) * 8;
  d->lumaStride = 2 * chromaStride;
  d->lumaRows = 2 * chromaRows;
  d->blockColumns = ((d->width + 1) / 2 + 7) / 8;
  d->blockCount = d->blockColumns * d->lumaRows / 16;
  if (format->flags & VXM_MOVIE_ALPHA) d->videoFlags |= kVideoAlpha;
  if (format->flags & VXM_MOVIE_GRAYSCALE) d->videoFlags |= kVideoGrayscale;
  d->openFlags = flags | (d->videoFlags & kVideoGrayscale);
  if (openFlags & VXM_OPEN_GRAYSCALE) d->openFlags |= OpenGrayscale;
  // Alpha is decoded only when the caller asks for it and the format has it. Alpha buffers are
  // allocated only in that case.
  if ((openFlags & VXM_OPEN_ALPHA) && (d->videoFlags & kVideoAlpha)) d->openFlags |= OpenAlpha;

  const size_t lumaBytes = size_t(d->lumaStride) * d->lumaRows;
  const size_t chromaBytes = size_t(chromaStride) * chromaRows;
  bool ok = true;
  // Once ok is false the && skips the remaining allocations, leaving those pointers null for
  // VideoRelease.
  for (uint8_t*& p : d->pictures) ok = ok && (p = Zeroed(lumaBytes + 2 * chromaBytes)) != nullptr;
  if (d->openFlags & OpenAlpha)
    for (uint8_t*& p : d->alpha) ok = ok && (p = Zeroed(lumaBytes)) != nullptr;
  // Holds 16 bytes beyond blockCount; each frame clears only the first blockCount bytes.
  ok = ok && (d->changeMap = Zeroed(d->blockCount + 16)) != nullptr;
  // Not zeroed here, because it is filled with 128 once every allocation has succeeded.
  ok = ok && (d->neutral = static_cast<uint8_t*>(MemAlloc(chromaBytes))) != nullptr;
  uint32_t sizes[9];
  ValueStreamStorageSizes(d->lumaStride, sizes);
  for (int i = 0; i < 9; ++i) ok = ok && (d->areas[i] = Zeroed(sizes[i])) != nullptr;
  ok = ok && (d->record = MemAlloc(ValueStreamStorageRecordBytes())) != nullptr;
  if (!ok) {
    VideoRelease(d);
    return VXM_ERROR_MEMORY;
  }
  std::memset(d->neutral, 128, chromaBytes);
  d->streams = ValueStreamStorageInit(d->record, d->areas, d->lumaStride);
  *decoder = d;
  return VXM_OK;
}

void vxm_video_decoder_free(vxm_video_decoder* d) {
  if (d != nullptr) VideoRelease(d);
}

// Decodes one frame into the spare picture using the current one as the reference, swaps the two,
// and reports the new picture through VxmPictureOf.
int vxm_video_decode(vxm_video_decoder* d, const void* data, size_t size, vxm_picture* picture, size_t pictureSize) {
  if (d == nullptr) return VXM_ERROR_ARGUMENT;
  if ((data == nullptr && size != 0) || picture == nullptr || pictureSize == 0) {
    VxmCopyText(d->error, sizeof d->error, "No video data or picture was given.");
    return VXM_ERROR_ARGUMENT;
  }
  std::memset(d->changeMap, 0, d->blockCount);
  const uint32_t next = d->current ^ 1;
  static const uint8_t kEmpty = 0;
  // Empty input still gets a non-null pointer, with data equal to dataEnd so the range holds no
  // bytes.
  const uint8_t* bytes = size != 0 ? static_cast<const uint8_t*>(data) : &kEmpty;
  VideoFrameInput in{};
  in.newPicture = d->pictures[next];
  in.previousPicture = d->pictures[d->current];
  if (d->openFlags & OpenAlpha) {
    in.newAlpha = d->alpha[next];
    in.previousAlpha = d->alpha[d->current];
  }
  in.changeMap = d->changeMap;
  in.width = d->width;
  in.height = d->height;
  in.lumaStride = d->lumaStride;
  in.lumaRows = d->lumaRows;
  in.data = bytes;
  in.dataEnd = bytes + size;
  in.streams = d->streams;
  in.openFlags = d->openFlags;
  in.videoFlags = d->videoFlags;
  const VideoFrameResult result = DecodeVideoFrame(in);
  // The swap happens whatever the result, so a damaged frame still becomes the reference for the
  // next decode.
  d->current = next;
  ++d->frames;
  const VxmPlanes planes{d->pictures[d->current], (d->openFlags & OpenAlpha) ? d->alpha[d->current] : nullptr,
                         d->changeMap, d->neutral, d->width, d->height, d->lumaStride, d->lumaRows,
                         d->blockColumns, d->openFlags};
  vxm_picture p = VxmPictureOf(planes);
  p.frame = d->frames;
  p.damaged = result.damaged ? 1 : 0;
  // Copies at most pictureSize bytes, so a caller with a shorter vxm_picture receives only its
  // leading fields.
  std::memcpy(picture, &p, std::min(pictureSize, sizeof p));
  d->error[0] = '\0';
  return VXM_OK;
}

// The text is empty after a successful call and holds the last failure's message otherwise.
const char* vxm_video_decoder_error(const vxm_video_decoder* d) { return d != nullptr ? d->error : ""; }

// ------------------------------------------------------------------- audio

struct vxm_audio_decoder {
  AudioDecoder* decoder = nullptr;
  uint32_t sampleRate = 0, channels = 0;
  char error[256] = {};
};

// Checks the format before allocating. A failed AudioDecoderOpen is reported as a memory error.
int vxm_audio_decoder_new(uint32_t sampleRate, uint32_t channels, vxm_audio_decoder** decoder) {
  if (decoder == nullptr) return VXM_ERROR_ARGUMENT;
  *decoder = nullptr;
  if (!AudioFormatUsable(sampleRate, channels)) return VXM_ERROR_UNSUPPORTED;
  vxm_audio_decoder* d = new (std::nothrow) vxm_audio_decoder;
  if (d == nullptr) return VXM_ERROR_MEMORY;
  d->sampleRate = sampleRate;
  d->channels = channels;
  d->decoder = AudioDecoderOpen(sampleRate, channels);
  if (d->decoder == nullptr) {
    delete d;
    return VXM_ERROR_MEMORY;
  }
  *decoder = d;
  return VXM_OK;
}

void vxm_audio_decoder_free(vxm_audio_decoder* d) {
  if (d == nullptr) return;
  AudioDecoderClose(d->decoder);
  delete d;
}

void vxm_audio_decoder_reset(vxm_audio_decoder* d) {
  if (d == nullptr) return;
  // Opens the fresh state before closing the old one, so a failed open leaves the decoder as it
  // was.
  AudioDecoder* fresh = AudioDecoderOpen(d->sampleRate, d->channels);
  if (fresh == nullptr) return;  // memory short: the old state stays, still usable
  AudioDecoderClose(d->decoder);
  d->decoder = fresh;
}

int vxm_audio_decode(vxm_audio_decoder* d, const void* data, size_t size, int16_t* pcm, size_t capacity,
                     size_t* bytes) {
  if (d == nullptr || bytes == nullptr) return VXM_ERROR_ARGUMENT;
  // Sound parts here follow VxmDecodeSoundPart's rules, including success for an empty part;
  // failures leave their message in d->error.
  return VxmDecodeSoundPart(d->decoder, d->channels, static_cast<const uint8_t*>(data), size, pcm, capacity, bytes,
                            d->error, sizeof d->error);
}

const char* vxm_audio_decoder_error(const vxm_audio_decoder* d) { return d != nullptr ? d->error : ""; }
