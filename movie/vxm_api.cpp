// The public library interface (include/vxm/vxm.h) over the engine: a handle
// that owns one open movie, its packet buffer, the sound decoders of its
// tracks and the text of its last failure. Nothing here keeps process-wide
// state: every open passes its values to MovieOpenWith and gets its failure
// text back in the handle.
#include <algorithm>
#include <cstring>
#include <new>

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/movie_texts.h"
#include "movie/vxm_internal.h"
#include "pixels/pixels.h"
#include "vxm/vxm.h"

// The public copy options are the frame copy's own bits, and the formats its
// codes: a caller's word goes to the copy unchanged.
static_assert(VXM_COPY_FORMAT_MASK == CopyFormatMask);
// A mismatch between a public option bit and the engine's bit stops the build, so the public
// header and the frame copy cannot drift apart.
static_assert(VXM_COPY_SWAP_CHROMA == CopySwapChroma);
static_assert(VXM_COPY_GRAYSCALE == CopyGrayscale);
static_assert(VXM_COPY_PLAIN == CopyNoMmx);
static_assert(VXM_COPY_WHOLE == CopyWholePicture);
// Every public format and scaling mode is the frame copy's own code.
constexpr bool SameCodes() {
  // The two arrays pair by position: the i-th public code must equal the i-th engine code. Note
  // that VXM_SCALE_MOVIE pairs with ScaleNone and VXM_SCALE_NONE with ScaleForceNone. An entry
  // added to one list needs its partner at the same index in the other, and the loop walks pub's
  // length, so own must have at least as many entries.
  constexpr uint32_t pub[] = {VXM_FORMAT_RGB24, VXM_FORMAT_BGR24, VXM_FORMAT_RGB32, VXM_FORMAT_BGR32,
                              VXM_FORMAT_ARGB32, VXM_FORMAT_ABGR32, VXM_FORMAT_ARGB4444, VXM_FORMAT_ARGB1555,
                              VXM_FORMAT_RGB555, VXM_FORMAT_RGB565, VXM_FORMAT_SIXBIT_A, VXM_FORMAT_SIXBIT_B,
                              VXM_FORMAT_YUY2, VXM_FORMAT_UYVY, VXM_FORMAT_YV12,
                              VXM_SCALE_MOVIE, VXM_SCALE_DOUBLE_HEIGHT, VXM_SCALE_INTERLACE_HEIGHT,
                              VXM_SCALE_DOUBLE_WIDTH, VXM_SCALE_DOUBLE_BOTH, VXM_SCALE_DOUBLE_WIDTH_INTERLACE,
                              VXM_SCALE_INTERLACE, VXM_SCALE_NONE};
  constexpr uint32_t own[] = {FormatRgb24, FormatBgr24, FormatRgb32, FormatBgr32, FormatArgb32, FormatAbgr32,
                              FormatArgb4444, FormatArgb1555, FormatRgb555, FormatRgb565, FormatSixBitA,
                              FormatSixBitB, FormatYuy2, FormatUyvy, FormatYv12,
                              ScaleNone, ScaleDoubleHeight, ScaleInterlaceHeight, ScaleDoubleWidth,
                              ScaleDoubleBoth, ScaleDoubleWidthInterlace, ScaleHalfInterlace, ScaleForceNone};
  for (size_t i = 0; i < sizeof pub / sizeof pub[0]; ++i)
    if (pub[i] != own[i]) return false;
  return true;
}
// Because this holds, OpenRequest can shift p.scale_mode straight into the open flags, and
// vxm_get_info can report the engine's mode as a public one without any table.
static_assert(SameCodes());

namespace {

// These are the only bits vxm_copy_picture accepts in a caller's copy word. Any other bit is
// refused with VXM_ERROR_ARGUMENT before the copy runs.
constexpr uint32_t kCopyAllowed = CopyFormatMask | CopySwapChroma | CopyGrayscale | CopyNoMmx | CopyWholePicture;

const char* const kTextNoMovie = "No movie is open.";
const char* const kTextNothingDecoded = "No frame has been decoded yet.";

// Stores the failure text in the handle's fixed error array, which VxmCopyText cuts to fit and
// always terminates. It hands the code back so that callers can write return Fail(...).
int Fail(vxm_movie* h, int code, const char* text) {
  VxmCopyText(h->error, sizeof h->error, text);
  return code;
}

// Clearing the text on success means vxm_movie_error describes the last call only if that call
// failed, and gives an empty string after any success.
int Succeed(vxm_movie* h) {
  h->error[0] = '\0';
  return VXM_OK;
}

// The code that goes with a text the open gave.
int OpenCode(const char* text) {
  // The engine reports why an open failed only through the text it wrote into the handle, so the
  // code is recovered by comparing that text with the known ones. Any text not listed here,
  // including header refusals such as kTextFileShort, maps to VXM_ERROR_FORMAT.
  if (std::strcmp(text, kTextOpenFailed) == 0) return VXM_ERROR_OPEN;
  if (std::strcmp(text, kTextOutOfMemory) == 0 || std::strcmp(text, kTextThreadFailed) == 0) return VXM_ERROR_MEMORY;
  return VXM_ERROR_FORMAT;
}

// Assembles the value byte by byte, so it works at any alignment and on any host byte order. The
// size of each packet part is stored little-endian.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The engine's open flags and values for what a caller asked for; false
// when params hold something that cannot be asked for.
bool OpenRequest(const vxm_open_params* given, uint32_t* flags, MovieOpenValues* values, uint32_t* threads) {
  // Starting from the defaults lets a caller pass an older, shorter struct. Only struct_size bytes
  // are copied over the defaults, so fields the caller does not know keep them, and a larger
  // struct_size is cut to this library's size.
  vxm_open_params p;
  vxm_open_params_init(&p);
  if (given != nullptr) {
    // A struct too short to hold even its own struct_size field is refused.
    if (given->struct_size < sizeof(uint32_t)) return false;
    std::memcpy(&p, given, std::min<size_t>(given->struct_size, sizeof p));
  }
  const uint32_t known = VXM_OPEN_ALPHA | VXM_OPEN_GRAYSCALE | VXM_OPEN_PRELOAD | VXM_OPEN_READ_THREAD |
                         VXM_OPEN_NO_PREFILL;
  // Any unknown flag, a scale mode past VXM_SCALE_NONE, or a decode_threads other than 1 or 2 is
  // refused here, before the engine is touched.
  if ((p.flags & ~known) != 0 || p.scale_mode > VXM_SCALE_NONE || p.decode_threads < 1 || p.decode_threads > 2)
    return false;
  *threads = p.decode_threads;
  // The library has no clock of its own: a frame copy is never skipped.
  uint32_t f = OpenNeverSkip | (p.scale_mode << kOpenScaleShift);
  if (p.flags & VXM_OPEN_ALPHA) f |= OpenAlpha;
  if (p.flags & VXM_OPEN_GRAYSCALE) f |= OpenGrayscale;
  if (p.flags & VXM_OPEN_PRELOAD) f |= OpenPreload;
  // The public flag asks for the read thread, while the engine's flag means the opposite. So the
  // absence of the public flag sets OpenNoReadThread.
  if (!(p.flags & VXM_OPEN_READ_THREAD)) f |= OpenNoReadThread;
  if (p.flags & VXM_OPEN_NO_PREFILL) f |= OpenNoPrefill;
  // -1 is the "not given" value that vxm_open_params_init sets. Only a given value sets the engine
  // flag for the matching field of values. For the rate only the numerator is tested, so a given
  // numerator carries whatever denominator came with it.
  if (p.rate_numerator != -1) {
    f |= OpenRateOverride;
    values->rateNumerator = p.rate_numerator;
    values->rateDenominator = p.rate_denominator;
  }
  if (p.track_id != -1) {
    f |= OpenSelectTrack;
    values->track = p.track_id;
  }
  if (p.read_buffer_size != -1) {
    f |= OpenReadBufferSize;
    values->bufferSize = p.read_buffer_size;
  }
  if (p.read_speed != -1) {
    f |= OpenSimulateRate;
    values->readSpeed = p.read_speed;
  }
  *flags = f;
  return true;
}

// Refuses a header whose tables or largest packet cannot lie inside `size`
// bytes (so that a few bytes cannot ask for gigabytes), and with
// `wholeMovie` a movie longer than them. Null when acceptable.
const char* CheckAgainstSize(const uint8_t header[kMovieHeaderBytes], uint64_t size, bool wholeMovie) {
  const MovieHeader h = MovieHeaderDecode(header);
  // MovieHeaderCheck's own refusals come first, so the size tests below only see headers that pass
  // it.
  if (const char* refusal = MovieHeaderCheck(h)) return refusal;
  // The tables must fit before any packet can. For example, 2 tracks and 100 index entries need
  // kMovieHeaderBytes + 24 + 404 bytes. Without wholeMovie, only the tables and the largest packet
  // are held to size.
  const uint64_t tablesEnd = kMovieHeaderBytes + 12 * uint64_t(h.trackCount) + 4 * (uint64_t(h.indexCount) + 1);
  if (tablesEnd > size || h.largestFrame > size) return kTextFileShort;
  // sizeMinus8 + 8 is the movie's total size, as vxm_get_info reports it. It is computed in 64
  // bits so that a value near UINT32_MAX cannot wrap.
  if (wholeMovie && uint64_t(h.sizeMinus8) + 8 > size) return kTextFileShort;
  return nullptr;
}

// Returns the handle to its unopened state so it can be reopened or freed, with each pointer
// nulled after it is freed. The per-track decoders are closed before MovieClose, because their
// count comes from movie->trackCount.
void ReleaseMovie(vxm_movie* h) {
  if (h->movie != nullptr) {
    for (uint32_t t = 0; h->sound != nullptr && t < h->movie->trackCount; ++t) AudioDecoderClose(h->sound[t]);
    MovieClose(h->movie);
  }
  // io.close runs only while ioOpen is set. Together with the failure paths of vxm_open_io and
  // OpenWith, which clear the flag after closing, this keeps a caller's stream from being closed
  // twice.
  if (h->ioOpen && h->io.close != nullptr) h->io.close(h->io.opaque);
  MemFree(h->packet);
  MemFree(h->neutral);
  MemFree(h->sound);
  MemFree(h->soundNext);
  const vxm_io none{};
  h->io = none;
  h->ioOpen = false;
  h->movie = nullptr;
  h->packet = h->neutral = nullptr;
  h->sound = nullptr;
  h->soundNext = nullptr;
  h->derived = MovieDerived{};
  // decoded 0 means nothing has been decoded, which the picture, rectangle and copy calls refuse.
  h->decoded = h->copied = h->previous = 0;
}

// The engine's open, then the handle's own buffers.
int OpenWith(vxm_movie* h, const void* source, uint32_t extraFlags, const vxm_open_params* params,
             MovieChannelOpener opener) {
  uint32_t flags = 0;
  MovieOpenValues values;
  uint32_t threads = 1;
  // Refused parameters fail before the engine runs. So a stream handed to vxm_open_io must be
  // closed here as well, or it would stay open with the handle no longer marking it.
  if (!OpenRequest(params, &flags, &values, &threads)) {
    if (h->ioOpen && h->io.close != nullptr) h->io.close(h->io.opaque);
    h->ioOpen = false;
    return Fail(h, VXM_ERROR_ARGUMENT, "The open parameters are not valid.");
  }
  values.channelOpener = opener;
  // The engine writes its failure text straight into the handle's error array. OpenCode then reads
  // that same text to pick the public code.
  values.errorText = h->error;
  Movie* m = MovieOpenWith(source, flags | extraFlags, &values);
  if (m == nullptr) {
    // A channel that never opened was never closed by the engine.
    if (h->ioOpen && h->io.close != nullptr) h->io.close(h->io.opaque);
    h->ioOpen = false;
    return OpenCode(h->error);
  }
  // A second thread that cannot start leaves the decoding on one: same pictures.
  if (threads > 1) MovieSetDecodeThreads(m, threads);
  // Changed rectangles are in output pixels from the first frame on.
  m->copyFlags = m->openFlags & kOpenCopyCarried;
  return VxmAdopt(h, m);
}

}  // namespace

int VxmFail(vxm_movie* h, int code, const char* text) { return Fail(h, code, text); }

// Takes ownership of an opened movie and allocates the handle's buffers, sized from it. On any
// allocation failure it releases the movie as well, so the caller must not close it again.
int VxmAdopt(vxm_movie* h, Movie* m) {
  h->movie = m;
  // The header as the file holds it, for the values derived from it.
  MovieHeader header{};
  header.magic = m->magic;
  header.sizeMinus8 = m->sizeMinus8;
  header.frameCount = m->frameCount;
  header.largestFrame = m->largestFrame;
  header.indexCount = m->indexCount;
  header.width = m->sourceWidth;
  header.height = m->sourceHeight;
  header.rateNumerator = m->fileRateNumerator;
  header.rateDenominator = m->fileRateDenominator;
  header.videoFlags = m->videoFlags;
  header.trackCount = m->trackCount;
  // MovieDeriveValues reads the frame index to produce the key-frame count, peak and average data
  // rates, and average frame size that vxm_get_info reports.
  h->derived = MovieDeriveValues(header, m->frameIndex);
  // At least one byte is asked for, so a movie whose largest packet is 0 never requests a
  // zero-sized allocation.
  h->packet = static_cast<uint8_t*>(MemAlloc(std::max<uint32_t>(m->largestFrame, 1)));
  const size_t chromaBytes = size_t(m->chromaStride) * m->chromaRows;
  // neutral is one chroma plane's worth of bytes. It is filled with 128, the middle of an unsigned
  // byte, and handed to VxmPictureOf with the planes.
  h->neutral = static_cast<uint8_t*>(MemAlloc(chromaBytes));
  // Both arrays get at least one entry, so a movie without sound still gets non-null arrays and
  // passes the null check below.
  const size_t tracks = std::max<uint32_t>(m->trackCount, 1);
  h->sound = static_cast<AudioDecoder**>(MemAlloc(tracks * sizeof(AudioDecoder*)));
  h->soundNext = static_cast<uint32_t*>(MemAlloc(tracks * sizeof(uint32_t)));
  if (h->packet == nullptr || h->neutral == nullptr || h->sound == nullptr || h->soundNext == nullptr) {
    ReleaseMovie(h);
    return Fail(h, VXM_ERROR_MEMORY, kTextOutOfMemory);
  }
  std::memset(h->neutral, 128, chromaBytes);
  // All-null decoders and all-zero next frames mean that the first vxm_decode_audio call for each
  // track opens a fresh decoder.
  std::memset(h->sound, 0, tracks * sizeof(AudioDecoder*));
  std::memset(h->soundNext, 0, tracks * sizeof(uint32_t));
  return Succeed(h);
}

namespace {

// ------------------------------------------------------ the io channel

vxm_io& IoOf(MovieReader* r) { return *static_cast<vxm_io*>(r->context); }

// Reads until size bytes arrived, the stream ended or it failed.
uint32_t IoReadFully(MovieReader* r, uint64_t at, void* destination, uint32_t size) {
  // A read_at that returns 0, a negative value, or more than was asked stops the loop, leaving a
  // short count that callers treat as the end or a failure. For example, size 100 served as 60
  // then 40 takes two calls and returns 100.
  uint32_t got = 0;
  while (got < size) {
    const int64_t n = IoOf(r).read_at(IoOf(r).opaque, at + got, static_cast<uint8_t*>(destination) + got, size - got);
    if (n <= 0 || uint64_t(n) > size - got) break;
    got += uint32_t(n);
  }
  r->totalBytesRead += got;
  return got;
}

int64_t IoRead(MovieReader* r, int64_t position, void* destination, uint32_t size) {
  // A position of -1 means "read on from the reader's own position". Either way, the position is
  // moved past the bytes that arrived.
  const uint64_t at = position == -1 ? r->filePos : uint64_t(position);
  const uint32_t got = IoReadFully(r, at, destination, size);
  r->filePos = uint32_t(at + got);
  return got;
}

uint32_t IoReadFrame(MovieReader* r, uint32_t, int64_t position, void* destination, uint32_t size) {
  // Once a packet read comes up short, failed stays set and every later packet read returns 0 at
  // once. LoadPacket checks failed to report the read error.
  if (r->failed != 0) return 0;
  const uint32_t got = IoReadFully(r, uint64_t(position), destination, size);
  if (got < size) r->failed = 1;
  return got;
}

uint32_t IoRoundSize(MovieReader*, uint32_t size) {
  // Rounds up to a multiple of 4096, capped at UINT32_MAX - 4095 so the result still fits in 32
  // bits. For example, 5000 becomes 8192 and 4096 stays 4096.
  return uint32_t(std::min<uint64_t>((uint64_t(size) + 4095) / 4096 * 4096, UINT32_MAX - 4095));
}

// Only the size and the stream end are kept. The buffer itself goes unused because every read goes
// straight to read_at.
void IoSetBuffer(MovieReader* r, uint8_t*, uint32_t size, uint32_t streamEnd, uint32_t) {
  r->bufferSize = size;
  r->streamEnd = streamEnd;
}

// Every packet is read when it is wanted: there is nothing to read ahead.
int32_t IoIdleRead(MovieReader*) { return 0; }

void IoClose(MovieReader*) {}  // the handle calls io.close once, when it closes

// The engine calls this through values.channelOpener, with source pointing at the handle's own io
// copy, which lives as long as the handle. The reader keeps that copy in context for IoOf.
int IoChannelOpen(MovieReader* r, const void* source, uint32_t) {
  std::memset(r, 0, sizeof(*r));
  r->file = kFileInvalid;
  r->context = const_cast<void*>(source);
  const vxm_io& io = *static_cast<const vxm_io*>(source);
  const int64_t size = io.size != nullptr ? io.size(io.opaque) : -1;
  // A missing size callback, or one that answers 0 or less, leaves knownBytes at 0.
  r->knownBytes = size > 0 ? uint64_t(size) : 0;
  r->read = IoRead;
  r->readFrame = IoReadFrame;
  r->roundSize = IoRoundSize;
  r->setBuffer = IoSetBuffer;
  r->idleRead = IoIdleRead;
  r->close = IoClose;
  return 1;
}

// Reads at most 44 bytes of an io stream's start; the bytes read.
uint32_t IoHeader(const vxm_io& io, uint8_t header[kMovieHeaderBytes]) {
  // A zeroed local reader is enough here, because IoReadFully only uses the reader's context and
  // its byte counter.
  MovieReader r{};
  r.context = const_cast<vxm_io*>(&io);
  return IoReadFully(&r, 0, header, kMovieHeaderBytes);
}

// ------------------------------------------------------- frames and packets

bool FrameInRange(const Movie* m, uint32_t frame) { return frame >= 1 && frame <= m->frameCount; }

// Loads frame's packet through the engine (which moves its position; the
// decoding goes back to where it was before it decodes again) and copies it
// into the handle. VXM_OK, or a code with the text set.
int LoadPacket(vxm_movie* h, uint32_t frame, size_t* size) {
  Movie* m = h->movie;
  if (m->currentFrame != int32_t(frame)) MovieGoto(m, frame);
  // want is the distance from this frame's start to the next frame's start, with the key-frame bit
  // masked out of both. Reading frameIndex[frame] means the index needs an entry past the last
  // frame.
  const uint32_t want = (m->frameIndex[frame] & ~kIndexKeyFrame) - (m->frameIndex[frame - 1] & ~kIndexKeyFrame);
  // A reader that has failed, or an engine packet shorter than the index promises, is reported as
  // a read error before anything is copied.
  if (m->reader.failed != 0 || m->packet == nullptr || m->packetBytes < want) {
    return Fail(h, VXM_ERROR_READ, "The file ends before the data of the frame.");
  }
  std::memcpy(h->packet, m->packet, want);
  *size = want;
  return VXM_OK;
}

// Decodes frame n on top of the current picture.
int DecodeOne(vxm_movie* h, uint32_t n) {
  Movie* m = h->movie;
  if (m->currentFrame != int32_t(n)) MovieGoto(m, n);
  if (MovieDecodeFrame(m) != 0) {
    // Any decode failure forgets all three frame numbers. As a result the next copy is whole, and
    // the next vxm_decode_frame restarts from a key frame.
    h->decoded = h->previous = h->copied = 0;
    return Fail(h, VXM_ERROR_READ, "The file ends before the data of the frame.");
  }
  // previous keeps the frame decoded just before only when n follows it directly; vxm_copy_picture
  // uses this to tell whether its last copy holds the picture that this frame changed. For
  // example, decoded 4 then n 5 gives previous 4, while a jump from 4 to 9 gives 0.
  h->previous = h->decoded != 0 && h->decoded + 1 == n ? h->decoded : 0;
  h->decoded = n;
  return VXM_OK;
}

}  // namespace

// Every open calls this first, so opening on a handle that already holds a movie closes that movie
// and its stream. A null handle comes back null for the caller to refuse.
vxm_movie* VxmReopen(vxm_movie* h) {
  if (h != nullptr) {
    ReleaseMovie(h);
    h->error[0] = '\0';
  }
  return h;
}

// Copies at most capacity - 1 bytes and always terminates the result, and a null text gives an
// empty string. For example, capacity 8 with "No movie is open." keeps "No movi".
void VxmCopyText(char* to, size_t capacity, const char* text) {
  if (capacity == 0) return;
  if (text == nullptr) text = "";
  const size_t n = std::min(std::strlen(text), capacity - 1);
  std::memcpy(to, text, n);
  to[n] = '\0';
}

// ----------------------------------------------------------------- version

uint32_t vxm_version(void) { return VXM_VERSION; }

const char* vxm_version_string(void) {
// The two macro levels make the version numbers expand before # turns them into text, so the
// string holds the numbers rather than the macro names.
#define VXM_TEXT_(x) #x
#define VXM_TEXT(x) VXM_TEXT_(x)
  return VXM_TEXT(VXM_VERSION_MAJOR) "." VXM_TEXT(VXM_VERSION_MINOR) "." VXM_TEXT(VXM_VERSION_PATCH);
#undef VXM_TEXT
#undef VXM_TEXT_
}

const char* vxm_error_name(int code) {
  switch (code) {
    case VXM_OK: return "VXM_OK";
    case VXM_ERROR_ARGUMENT: return "VXM_ERROR_ARGUMENT";
    case VXM_ERROR_OPEN: return "VXM_ERROR_OPEN";
    case VXM_ERROR_FORMAT: return "VXM_ERROR_FORMAT";
    case VXM_ERROR_MEMORY: return "VXM_ERROR_MEMORY";
    case VXM_ERROR_READ: return "VXM_ERROR_READ";
    case VXM_ERROR_UNSUPPORTED: return "VXM_ERROR_UNSUPPORTED";
    case VXM_ERROR_STATE: return "VXM_ERROR_STATE";
    case VXM_ERROR_END: return "VXM_ERROR_END";
    case VXM_ERROR_BUFFER: return "VXM_ERROR_BUFFER";
    default: return "unknown";
  }
}

// ---------------------------------------------------------------- opening

void vxm_open_params_init(vxm_open_params* p) {
  // OpenRequest starts from these defaults. -1 in the optional fields means "not given", and alpha
  // is on unless a caller clears it.
  if (p == nullptr) return;
  std::memset(p, 0, sizeof *p);
  p->struct_size = sizeof *p;
  p->flags = VXM_OPEN_ALPHA;
  p->scale_mode = VXM_SCALE_MOVIE;
  p->rate_numerator = p->rate_denominator = -1;
  p->track_id = -1;
  p->read_buffer_size = -1;
  p->read_speed = -1;
  p->decode_threads = 1;
}

// The nothrow form of new gives null when allocation fails, instead of throwing across the C
// interface.
vxm_movie* vxm_movie_new(void) { return new (std::nothrow) vxm_movie; }

void vxm_movie_free(vxm_movie* h) {
  if (h == nullptr) return;
  ReleaseMovie(h);
  delete h;
}

// Unlike vxm_movie_free, this keeps the handle, which stays usable for another open.
void vxm_close(vxm_movie* h) {
  if (h != nullptr) ReleaseMovie(h);
}

// The text belongs to the handle and changes with the next call on it that fails or succeeds.
const char* vxm_movie_error(const vxm_movie* h) { return h != nullptr ? h->error : ""; }

int vxm_open_file(vxm_movie* h, const char* path, const vxm_open_params* params) {
  if (VxmReopen(h) == nullptr) return VXM_ERROR_ARGUMENT;
  if (path == nullptr) return Fail(h, VXM_ERROR_ARGUMENT, "No file name was given.");
  return OpenWith(h, path, 0, params, nullptr);
}

int vxm_open_descriptor(vxm_movie* h, intptr_t descriptor, const vxm_open_params* params) {
  if (VxmReopen(h) == nullptr) return VXM_ERROR_ARGUMENT;
  PlatformFile file = descriptor;
  if (file == kFileInvalid) return Fail(h, VXM_ERROR_ARGUMENT, "The file descriptor is not valid.");
  return OpenWith(h, &file, OpenFileHandle, params, nullptr);
}

namespace {

struct MemoryStream {
  const uint8_t* data;
  size_t size;
};

// A read at or past the end returns 0, which IoReadFully takes as the end of the stream. Otherwise
// the call copies what lies between offset and the end, up to size.
int64_t MemoryReadAt(void* opaque, uint64_t offset, void* buffer, size_t size) {
  const MemoryStream* s = static_cast<const MemoryStream*>(opaque);
  if (offset >= s->size) return 0;
  const size_t n = size_t(std::min<uint64_t>(size, s->size - offset));
  std::memcpy(buffer, s->data + offset, n);
  return int64_t(n);
}

int64_t MemorySize(void* opaque) { return int64_t(static_cast<const MemoryStream*>(opaque)->size); }

// The stream is made with new in vxm_open_memory, and this is where it is deleted, reached through
// io.close when an open fails or the handle closes.
void MemoryClose(void* opaque) { delete static_cast<MemoryStream*>(opaque); }

}  // namespace

int vxm_open_memory(vxm_movie* h, const void* data, size_t size, const vxm_open_params* params) {
  if (VxmReopen(h) == nullptr) return VXM_ERROR_ARGUMENT;
  if (data == nullptr) return Fail(h, VXM_ERROR_ARGUMENT, "No memory was given.");
  // Memory is checked against the whole movie, since its exact size is known before the engine
  // sees it.
  if (size < kMovieHeaderBytes) return Fail(h, VXM_ERROR_FORMAT, kTextHeaderShort);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (const char* refusal = CheckAgainstSize(bytes, size, true)) return Fail(h, OpenCode(refusal), refusal);
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0) {
    return OpenWith(h, data, OpenFromMemory, params, nullptr);
  }
  // The engine reads the tables in place as 32-bit words; memory that does
  // not allow that is read as a stream instead.
  MemoryStream* stream = new (std::nothrow) MemoryStream{bytes, size};
  if (stream == nullptr) return Fail(h, VXM_ERROR_MEMORY, kTextOutOfMemory);
  // From here the stream belongs to vxm_open_io. That function, OpenWith and ReleaseMovie close
  // it, and so delete it, on every failure, so nothing is freed here.
  const vxm_io io{MemoryReadAt, MemorySize, MemoryClose, stream};
  return vxm_open_io(h, &io, params);
}

int vxm_open_io(vxm_movie* h, const vxm_io* io, const vxm_open_params* params) {
  // The function owns io from its start. Every refusal, even for a null handle, calls io->close,
  // so the caller never has to.
  if (VxmReopen(h) == nullptr) {
    if (io != nullptr && io->close != nullptr) io->close(io->opaque);
    return VXM_ERROR_ARGUMENT;
  }
  if (io == nullptr || io->read_at == nullptr) {
    if (io != nullptr && io->close != nullptr) io->close(io->opaque);
    return Fail(h, VXM_ERROR_ARGUMENT, "No read callback was given.");
  }
  // The handle keeps its own copy of io, so the caller's struct need not outlive this call. ioOpen
  // marks that a close is still owed.
  h->io = *io;
  h->ioOpen = true;
  uint8_t header[kMovieHeaderBytes];
  const char* refusal = IoHeader(h->io, header) != kMovieHeaderBytes ? kTextHeaderShort : nullptr;
  const int64_t size = h->io.size != nullptr ? h->io.size(h->io.opaque) : -1;
  // An unknown size, whether from no callback or a negative answer, is treated as unlimited, and
  // the whole-movie length is never checked for streams.
  if (refusal == nullptr) refusal = CheckAgainstSize(header, size >= 0 ? uint64_t(size) : UINT64_MAX, false);
  if (refusal != nullptr) {
    if (h->io.close != nullptr) h->io.close(h->io.opaque);
    h->ioOpen = false;
    return Fail(h, OpenCode(refusal), refusal);
  }
  return OpenWith(h, &h->io, OpenCustomReader, params, IoChannelOpen);
}

// ------------------------------------------------------ header and tracks

int vxm_get_info(const vxm_movie* ch, vxm_info* info, size_t size) {
  // The handle is const in the interface, but its error text is still written, hence the cast.
  vxm_movie* h = const_cast<vxm_movie*>(ch);
  if (h == nullptr || info == nullptr || size == 0) return VXM_ERROR_ARGUMENT;
  const Movie* m = h->movie;
  // Every query on a handle without a movie fails with VXM_ERROR_STATE and a text. Only bad
  // arguments return a bare code and leave the text as it was.
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  const MovieDerived& derived = h->derived;
  vxm_info v{};
  v.width = m->sourceWidth;
  v.height = m->sourceHeight;
  v.output_width = m->width;
  v.output_height = m->height;
  // scale_mode is the mode asked for at open, while file_scale_mode below is the one carried in
  // the file's video flags.
  v.scale_mode = (m->openFlags & OpenScaleMask) >> kOpenScaleShift;
  v.rate_numerator = m->rateNumerator;
  v.rate_denominator = m->rateDenominator;
  v.file_rate_numerator = m->fileRateNumerator;
  v.file_rate_denominator = m->fileRateDenominator;
  v.frame_count = m->frameCount;
  v.key_frame_count = derived.keyFrameCount;
  v.track_count = m->trackCount;
  if (m->videoFlags & kVideoAlpha) v.flags |= VXM_MOVIE_ALPHA;
  if (m->videoFlags & kVideoGrayscale) v.flags |= VXM_MOVIE_GRAYSCALE;
  if (derived.keyFramesOnly) v.flags |= VXM_MOVIE_KEY_FRAMES_ONLY;
  v.revision = m->magic >> 24;
  v.largest_packet = m->largestFrame;
  v.movie_bytes = uint64_t(m->sizeMinus8) + 8;
  v.peak_one_second_bytes = derived.peakOneSecondBytes;
  v.average_data_rate = derived.averageDataRate;
  v.video_flags = m->videoFlags;
  v.file_scale_mode = (m->videoFlags & kVideoScaleMask) >> kVideoScaleShift;
  v.index_count = m->indexCount;
  // The derived peak frame counts from 0, so 1 is added to make it a frame number counted from 1,
  // like every other frame number here.
  v.peak_frame = derived.peakFrame + 1;
  v.average_frame_size = derived.averageFrameSize;
  // Only size bytes are copied, so a caller built against a shorter vxm_info gets the leading
  // fields and nothing is written past its struct.
  std::memcpy(info, &v, std::min(size, sizeof v));
  return Succeed(h);
}

int vxm_get_track(const vxm_movie* ch, uint32_t index, vxm_track_info* track, size_t size) {
  vxm_movie* h = const_cast<vxm_movie*>(ch);
  if (h == nullptr || track == nullptr || size == 0) return VXM_ERROR_ARGUMENT;
  const Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (index >= m->trackCount) return Fail(h, VXM_ERROR_ARGUMENT, "The movie has no track of that number.");
  const uint32_t format = m->trackFormat[index];
  vxm_track_info t{};
  t.id = m->trackIds[index];
  t.sample_rate = format & kTrackRateMask;
  t.channels = (format & kTrackStereo) ? 2 : 1;
  if (format & kTrackPlayable) t.flags |= VXM_TRACK_PLAYABLE;
  if (format & kTrackStereo) t.flags |= VXM_TRACK_STEREO;
  // The file's bit marks 16-bit tracks, so the public 8-bit flag is set when that bit is clear.
  if (!(format & kTrack16Bit)) t.flags |= VXM_TRACK_8BIT;
  t.max_packet_bytes = m->trackDecodedSize[index];
  std::memcpy(track, &t, std::min(size, sizeof t));
  return Succeed(h);
}

int vxm_frame_is_key(const vxm_movie* h, uint32_t frame) {
  if (h == nullptr || h->movie == nullptr || !FrameInRange(h->movie, frame)) return 0;
  // Frame n's entry is frameIndex[n - 1]. Its offset is where the frame starts, and its
  // kIndexKeyFrame bit marks a key frame.
  return (h->movie->frameIndex[frame - 1] & kIndexKeyFrame) ? 1 : 0;
}

uint32_t vxm_key_frame_before(const vxm_movie* h, uint32_t frame) {
  if (h == nullptr || h->movie == nullptr || !FrameInRange(h->movie, frame)) return 0;
  // Walks back to the nearest key frame, returning frame 1 when none comes before it, so the
  // result is never 0 for a frame in range. For example, with key frames 1 and 10, frame 14 gives
  // 10 and frame 10 gives 10.
  uint32_t from = frame;
  while (from > 1 && (h->movie->frameIndex[from - 1] & kIndexKeyFrame) == 0) --from;
  return from;
}

int vxm_frame_extent(const vxm_movie* ch, uint32_t frame, uint64_t* offset, uint32_t* size) {
  vxm_movie* h = const_cast<vxm_movie*>(ch);
  if (h == nullptr || offset == nullptr || size == nullptr) return VXM_ERROR_ARGUMENT;
  const Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (!FrameInRange(m, frame)) return Fail(h, VXM_ERROR_ARGUMENT, "The movie has no frame of that number.");
  const uint32_t start = m->frameIndex[frame - 1] & ~kIndexKeyFrame;
  *offset = start;
  *size = (m->frameIndex[frame] & ~kIndexKeyFrame) - start;
  return Succeed(h);
}

uint64_t vxm_frame_time(const vxm_movie* h, uint32_t frame, uint64_t unitsPerSecond) {
  if (h == nullptr || h->movie == nullptr || !FrameInRange(h->movie, frame)) return 0;
  const Movie* m = h->movie;
  // (frame - 1) * units * d / n without a 128-bit product: whole seconds
  // first, then the remainder.
  const uint64_t frames = uint64_t(frame - 1) * m->fileRateDenominator;
  const uint64_t n = m->fileRateNumerator;
  const uint64_t seconds = frames / n, rest = frames % n;
  // rest * units / n, exactly, with units = q * n + r: rest * q + rest * r / n.
  const uint64_t q = unitsPerSecond / n, r = unitsPerSecond % n;
  // Example: a 30/1 rate, frame 46 and 1000 units gives frames 45, seconds 1 and rest 15; q is 33
  // and r is 10; the result is 1000 + 495 + 150 / 30 = 1500.
  return seconds * unitsPerSecond + rest * q + rest * r / n;
}

// ------------------------------------------------------------------ packets

int vxm_packet_part(const uint8_t* packet, size_t size, uint32_t trackCount, uint32_t part, const uint8_t** data,
                    size_t* partSize) {
  if (packet == nullptr || data == nullptr || partSize == nullptr) return VXM_ERROR_ARGUMENT;
  if (part != VXM_PART_VIDEO && part >= trackCount) return VXM_ERROR_ARGUMENT;
  const uint8_t* p = packet;
  const uint8_t* end = packet + size;
  // The packet holds one part per sound track, each a 4-byte little-endian size followed by its
  // bytes, and the video is whatever follows the last of them. Each size up to the wanted part is
  // checked against the bytes left.
  for (uint32_t t = 0; t < trackCount; ++t) {
    if (end - p < 4) return VXM_ERROR_FORMAT;
    const uint32_t s = LoadLe32(p);
    p += 4;
    if (uint64_t(s) > uint64_t(end - p)) return VXM_ERROR_FORMAT;
    if (t == part) {
      *data = p;
      *partSize = s;
      return VXM_OK;
    }
    p += s;
  }
  *data = p;
  *partSize = size_t(end - p);
  return VXM_OK;
}

int vxm_read_packet(vxm_movie* h, uint32_t frame, vxm_packet* packet) {
  if (h == nullptr || packet == nullptr) return VXM_ERROR_ARGUMENT;
  Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (!FrameInRange(m, frame)) return Fail(h, VXM_ERROR_ARGUMENT, "The movie has no frame of that number.");
  size_t size = 0;
  if (const int code = LoadPacket(h, frame, &size)) return code;
  vxm_packet p{};
  p.frame = frame;
  p.key_frame = (m->frameIndex[frame - 1] & kIndexKeyFrame) ? 1 : 0;
  p.data = h->packet;
  p.size = size;
  // If the split fails, the whole packet is still handed back with its video cleared, and the
  // split's own code is returned with the text.
  const int split = vxm_packet_part(h->packet, size, m->trackCount, VXM_PART_VIDEO, &p.video, &p.video_size);
  if (split != VXM_OK) {
    p.video = nullptr;
    p.video_size = 0;
  }
  *packet = p;
  if (split != VXM_OK) return Fail(h, split, "The frame's sound parts run past the end of its packet.");
  return Succeed(h);
}

// ----------------------------------------------------------------- pictures

int vxm_decode_next(vxm_movie* h) {
  if (h == nullptr) return VXM_ERROR_ARGUMENT;
  if (h->movie == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  // decoded is 0 before the first decode, which makes the next frame 1.
  if (h->decoded >= h->movie->frameCount) return Fail(h, VXM_ERROR_END, "The last frame has been decoded.");
  if (const int code = DecodeOne(h, h->decoded + 1)) return code;
  return Succeed(h);
}

int vxm_decode_frame(vxm_movie* h, uint32_t frame) {
  if (h == nullptr) return VXM_ERROR_ARGUMENT;
  if (h->movie == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (!FrameInRange(h->movie, frame)) return Fail(h, VXM_ERROR_ARGUMENT, "The movie has no frame of that number.");
  // Asking again for the frame already decoded does no work.
  if (h->decoded == frame) return Succeed(h);
  const uint32_t key = vxm_key_frame_before(h, frame);
  // On from the current picture when it lies between the key frame and the
  // target; else from the key frame.
  uint32_t n = h->decoded != 0 && h->decoded >= key && h->decoded < frame ? h->decoded + 1 : key;
  // Example: with key frame 10, decoded 12 and frame 15, frames 13 to 15 are decoded. With decoded
  // 16 or 8, decoding restarts at 10.
  for (; n <= frame; ++n)
    if (const int code = DecodeOne(h, n)) return code;
  return Succeed(h);
}

uint32_t vxm_current_frame(const vxm_movie* h) { return h != nullptr ? h->decoded : 0; }

int vxm_get_picture(const vxm_movie* ch, vxm_picture* picture, size_t size) {
  vxm_movie* h = const_cast<vxm_movie*>(ch);
  if (h == nullptr || picture == nullptr || size == 0) return VXM_ERROR_ARGUMENT;
  const Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (h->decoded == 0) return Fail(h, VXM_ERROR_STATE, kTextNothingDecoded);
  // The planes of the last decoded picture are the buffers at currentPicture. The alpha plane is
  // passed only when the movie was opened with alpha.
  VxmPlanes planes{m->pictureBuffers[m->currentPicture],
                   (m->openFlags & OpenAlpha) ? m->alphaBuffers[m->currentPicture] : nullptr,
                   m->changeMap,
                   h->neutral,
                   m->sourceWidth,
                   m->sourceHeight,
                   m->lumaStride,
                   m->lumaRows,
                   m->blockColumns,
                   m->openFlags};
  vxm_picture p = VxmPictureOf(planes);
  p.frame = h->decoded;
  p.damaged = m->frameDamaged != 0 ? 1 : 0;
  std::memcpy(picture, &p, std::min(size, sizeof p));
  return Succeed(h);
}

int vxm_get_changed_rects(vxm_movie* h, vxm_rect* rects, int capacity) {
  if (h == nullptr || capacity < 0 || (rects == nullptr && capacity > 0)) return VXM_ERROR_ARGUMENT;
  Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (h->decoded == 0) return Fail(h, VXM_ERROR_STATE, kTextNothingDecoded);
  // Blit flags 0 ask for neither a direct nor a stretched copy, so the rectangles are split as far
  // as eight allow. With OpenNeverSkip set by OpenRequest, a skipped copy does not make the count
  // 0.
  const int count = MovieGetChangedRects(m, 0);
  for (int i = 0; i < count && i < capacity; ++i)
    rects[i] = vxm_rect{m->changedRects[i].x, m->changedRects[i].y, m->changedRects[i].width,
                        m->changedRects[i].height};
  Succeed(h);
  // The full count is returned even when capacity is smaller, so a caller can size its array and
  // ask again. Only the first min(count, capacity) entries are written.
  return count;
}

// --------------------------------------------------------------- frame copy

int vxm_format_bytes_per_pixel(uint32_t format) { return format <= 15 ? PixelBytesPerPixel(format) : 0; }

int vxm_copy_picture(vxm_movie* h, void* destination, int32_t pitch, uint32_t height, int32_t x, int32_t y,
                     uint32_t copyFlags) {
  if (h == nullptr) return VXM_ERROR_ARGUMENT;
  Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (h->decoded == 0) return Fail(h, VXM_ERROR_STATE, kTextNothingDecoded);
  const uint32_t format = copyFlags & CopyFormatMask;
  if ((copyFlags & ~kCopyAllowed) != 0 || format == FormatNone)
    return Fail(h, VXM_ERROR_ARGUMENT, "The copy flags name no surface format or unknown options.");
  if (destination == nullptr || x < 0 || y < 0 || pitch == INT32_MIN)
    return Fail(h, VXM_ERROR_ARGUMENT, "The destination is not valid.");
  // The row must fit in the pitch's absolute value, with x counted in pixels of the chosen format.
  // For example, x 10 and width 320 in a 4-byte format need 1320 bytes.
  const uint64_t rowBytes = (uint64_t(x) + m->width) * uint64_t(PixelBytesPerPixel(format));
  const uint64_t absPitch = uint64_t(pitch < 0 ? -int64_t(pitch) : pitch);
  // height is the destination's row count. It must hold y plus the output height and stay within
  // int32 range.
  if (rowBytes > absPitch || uint64_t(y) + m->height > height || height > INT32_MAX)
    return Fail(h, VXM_ERROR_BUFFER, "The picture does not fit in the destination.");
  // A changed-area copy is right only on top of the copy of the frame just before.
  uint32_t flags = copyFlags;
  // copied 0 means nothing has been copied yet. For example, copied 7 and previous 7, meaning
  // frame 8 was decoded straight after 7, let the copy touch only the changed areas, while a seek
  // leaves previous 0 and forces the whole picture.
  if (h->copied == 0 || h->copied != h->previous) flags |= CopyWholePicture;
  MovieCopyToBuffer(m, destination, pitch, height, x, y, flags);
  // This is recorded after every copy so the next copy can tell whether it follows on from this
  // one.
  h->copied = h->decoded;
  return Succeed(h);
}

// -------------------------------------------------------------------- sound

int vxm_decode_audio(vxm_movie* h, uint32_t track, uint32_t frame, int16_t* pcm, size_t capacity, size_t* bytes) {
  // bytes is checked first and then zeroed, so every later failure reports that nothing was
  // written.
  if (h == nullptr || bytes == nullptr) return VXM_ERROR_ARGUMENT;
  *bytes = 0;
  Movie* m = h->movie;
  if (m == nullptr) return Fail(h, VXM_ERROR_STATE, kTextNoMovie);
  if (track >= m->trackCount) return Fail(h, VXM_ERROR_ARGUMENT, "The movie has no track of that number.");
  if (!FrameInRange(m, frame)) return Fail(h, VXM_ERROR_ARGUMENT, "The movie has no frame of that number.");
  const uint32_t format = m->trackFormat[track];
  const uint32_t rate = format & kTrackRateMask, channels = (format & kTrackStereo) ? 2 : 1;
  // A decoder carries state from one frame to the next, so it is reused only when the requested
  // frame is the one after the last decoded. Any other frame gets a fresh decoder.
  if (h->sound[track] == nullptr || h->soundNext[track] != frame) {
    AudioDecoderClose(h->sound[track]);
    h->sound[track] = AudioDecoderOpen(rate, channels);
    h->soundNext[track] = 0;
    if (h->sound[track] == nullptr) {
      // AudioFormatUsable separates a format the decoder cannot handle from a failed allocation.
      return AudioFormatUsable(rate, channels)
                 ? Fail(h, VXM_ERROR_MEMORY, kTextOutOfMemory)
                 : Fail(h, VXM_ERROR_UNSUPPORTED, "The sound track's format cannot be decoded.");
    }
  }
  size_t size = 0;
  if (const int code = LoadPacket(h, frame, &size)) return code;
  const uint8_t* part = nullptr;
  size_t partSize = 0;
  if (vxm_packet_part(h->packet, size, m->trackCount, track, &part, &partSize) != VXM_OK)
    return Fail(h, VXM_ERROR_FORMAT, "The frame's sound parts run past the end of its packet.");
  const int code = VxmDecodeSoundPart(h->sound[track], channels, part, partSize, pcm, capacity, bytes, h->error,
                                      sizeof h->error);
  // A refused part leaves the decoder as it was, so the same frame may come again.
  h->soundNext[track] = code == VXM_OK || code == VXM_ERROR_FORMAT ? frame + 1 : frame;
  return code == VXM_OK ? Succeed(h) : code;
}
