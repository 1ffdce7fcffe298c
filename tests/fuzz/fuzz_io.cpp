// The library's open from read callbacks, driven the way a framework's
// demultiplexer drives it: pulling at offsets with the length known or not;
// gathering pushed buffers and opening again whenever the last attempt read
// past what had arrived; or a pushed stream read forward only, whose bytes
// before each read are dropped once the movie is open (packets in order,
// nothing else). The callbacks deliver the bytes in short pieces, may end
// early or fail from an offset on. Then what a demultiplexer does with the
// movie: every frame's packet split into its parts, the frame times,
// pictures and each track's sound.
//
// The same bytes opened from memory are the reference: a callback stream
// that delivers every byte (in whatever pieces) must give the same header,
// packets, pictures and sound.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "movie/movie.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"
#include "vxm/vxm.h"

namespace {

constexpr uint32_t kMaxSide = 512;    // larger pictures are the container harness's
constexpr uint32_t kMaxFrames = 6;    // frames walked per handle
constexpr size_t kMaxPcm = 1 << 20;   // sound parts that claim more are skipped

// The bytes as a stream: `arrived` of them so far, handed out at most
// `piece` at a time; from `faultAt` on a read ends (returns 0) or fails.
struct Stream {
  const uint8_t* bytes;
  size_t size;
  size_t arrived;
  size_t piece;
  uint64_t faultAt;
  bool faultFails;
  bool sizeKnown;
  uint64_t wanted;  // the furthest byte a read asked for
  int calls;
  bool forwardOnly;  // once open, each read drops the bytes before it
  bool open;
  uint64_t base;     // the first byte not dropped
};

int64_t StreamReadAt(void* opaque, uint64_t offset, void* buffer, size_t size) {
  Stream& s = *static_cast<Stream*>(opaque);
  ++s.calls;
  if (size != 0) s.wanted = std::max<uint64_t>(s.wanted, offset + size);
  if (offset >= s.faultAt) return s.faultFails ? -1 : 0;
  if (offset < s.base) return -1;
  if (s.forwardOnly && s.open) s.base = offset;
  if (offset >= s.arrived) return 0;
  uint64_t n = std::min<uint64_t>({size, s.arrived - offset, s.piece, s.faultAt - offset});
  std::memcpy(buffer, s.bytes + offset, size_t(n));
  return int64_t(n);
}

int64_t StreamSize(void* opaque) {
  const Stream& s = *static_cast<const Stream*>(opaque);
  return s.sizeKnown ? int64_t(s.size) : -1;
}

int gCloses = 0;
void StreamClose(void*) { ++gCloses; }

// What one handle showed of a movie; compared between sources.
struct Walk {
  int open = 0;
  vxm_info info{};
  std::vector<int> codes;             // every call's result, in order
  std::vector<uint8_t> bytes;         // packets, pictures and sound, in order
};

void Append(Walk& w, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  w.bytes.insert(w.bytes.end(), b, b + n);
}

void CheckPacket(const vxm_info& info, const vxm_packet& p, uint32_t frame) {
  FuzzCheck(p.frame == frame && p.size <= info.largest_packet, "io: a packet is its frame's and fits the largest");
  for (uint32_t t = 0; t <= info.track_count; ++t) {
    const uint32_t part = t == info.track_count ? VXM_PART_VIDEO : t;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (vxm_packet_part(p.data, p.size, info.track_count, part, &data, &size) != VXM_OK) continue;
    FuzzCheck(data >= p.data && size <= p.size && size_t(data - p.data) <= p.size - size,
              "io: a packet's part lies inside the packet");
  }
}

void CheckPicture(const vxm_info& info, const vxm_picture& pic) {
  FuzzCheck(pic.width == info.width && pic.height == info.height && pic.chroma_width == (info.width + 1) / 2 &&
                pic.chroma_height == (info.height + 1) / 2 && pic.y_stride >= pic.width &&
                pic.chroma_stride >= pic.chroma_width && pic.map_columns * 16 >= pic.width &&
                pic.map_rows * 16 >= pic.height,
            "io: a picture has the movie's geometry");
  FuzzCheck((pic.alpha != nullptr) == (pic.alpha_stride != 0), "io: an alpha plane has a stride");
}

// Everything a demultiplexer and its decoders ask of an open movie; with
// packetsOnly, the packets in order and nothing that reads again.
void WalkMovie(vxm_movie* h, Walk& w, bool packetsOnly) {
  FuzzCheck(vxm_get_info(h, &w.info, sizeof w.info) == VXM_OK, "io: an open movie has its header");
  const vxm_info& info = w.info;
  FuzzCheck(info.frame_count >= 1 && info.width >= 1 && info.height >= 1 && info.key_frame_count <= info.frame_count,
            "io: header values");
  const uint32_t frames = std::min(info.frame_count, kMaxFrames);
  uint64_t lastTime = 0;
  for (uint32_t f = 1; f <= frames; ++f) {
    vxm_packet p{};
    const int code = vxm_read_packet(h, f, &p);
    w.codes.push_back(code);
    if (code == VXM_OK || code == VXM_ERROR_FORMAT) {
      CheckPacket(info, p, f);
      Append(w, p.data, p.size);
      w.codes.push_back(int(p.video_size));
    } else {
      FuzzCheck(vxm_movie_error(h)[0] != '\0', "io: a failed packet read says why");
    }
    const uint64_t t = vxm_frame_time(h, f, 1000000000);
    FuzzCheck(f == 1 ? t == 0 : t >= lastTime, "io: frame times rise");
    lastTime = t;
    const uint32_t key = vxm_key_frame_before(h, f);
    FuzzCheck(key >= 1 && key <= f && (key == f || !vxm_frame_is_key(h, f)), "io: key frame before");
  }
  if (packetsOnly) return;
  for (uint32_t f = 1; f <= frames; ++f) {
    const int code = vxm_decode_next(h);
    w.codes.push_back(code);
    if (code != VXM_OK) {
      FuzzCheck(vxm_movie_error(h)[0] != '\0', "io: a failed decode says why");
      break;
    }
    vxm_picture pic{};
    FuzzCheck(vxm_get_picture(h, &pic, sizeof pic) == VXM_OK && pic.frame == f, "io: the decoded frame's picture");
    CheckPicture(info, pic);
    w.codes.push_back(int(pic.damaged));
    for (uint32_t r = 0; r < pic.height; ++r) Append(w, pic.y + size_t(r) * pic.y_stride, pic.width);
    for (uint32_t r = 0; r < pic.chroma_height; ++r) {
      Append(w, pic.u + size_t(r) * pic.chroma_stride, pic.chroma_width);
      Append(w, pic.v + size_t(r) * pic.chroma_stride, pic.chroma_width);
    }
  }
  for (uint32_t t = 0; t < info.track_count && t < 2; ++t) {
    vxm_track_info track{};
    FuzzCheck(vxm_get_track(h, t, &track, sizeof track) == VXM_OK, "io: a track's description");
    if (track.max_packet_bytes > kMaxPcm) continue;
    std::vector<int16_t> pcm(track.max_packet_bytes / 2 + 1);
    for (uint32_t f = 1; f <= frames; ++f) {
      size_t bytes = 0;
      const int code = vxm_decode_audio(h, t, f, pcm.data(), pcm.size() * 2, &bytes);
      w.codes.push_back(code);
      if (code != VXM_OK) continue;
      FuzzCheck(bytes <= pcm.size() * 2 && bytes % (2 * track.channels) == 0, "io: whole sample frames of sound");
      Append(w, pcm.data(), bytes);
    }
  }
}

// Opens through the callbacks and walks. Push mode gathers the stream in
// pieces of `arrival` bytes and opens again after each one that brought
// what the last attempt wanted, as a demultiplexer in push mode does; the
// last attempt has every byte and the length still unknown.
void OpenStream(Stream& s, const vxm_open_params& params, bool push, size_t arrival, Walk& w, bool packetsOnly) {
  vxm_movie* h = vxm_movie_new();
  const vxm_io io{StreamReadAt, StreamSize, StreamClose, &s};
  gCloses = 0;
  int opens = 0;
  if (push) {
    s.arrived = 0;
    s.wanted = 0;
    for (;;) {
      s.arrived = std::min(s.size, s.arrived + arrival);
      const bool atEnd = s.arrived == s.size;
      if (!atEnd && s.arrived < s.wanted) continue;
      s.wanted = 0;
      w.open = vxm_open_io(h, &io, &params);
      ++opens;
      if (atEnd || s.wanted <= s.arrived) break;
      vxm_close(h);  // it read past what has come: again when more is here
    }
  } else {
    w.open = vxm_open_io(h, &io, &params);
    ++opens;
  }
  if (w.open == VXM_OK) {
    s.arrived = s.size;  // pushed buffers go on arriving until the end
    s.open = true;
    WalkMovie(h, w, packetsOnly);
  } else {
    FuzzCheck(vxm_movie_error(h)[0] != '\0', "io: a refused open says why");
  }
  vxm_movie_free(h);
  FuzzCheck(gCloses == opens, "io: the close callback runs once per open");
}

}  // namespace

int FuzzIo(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint32_t choice = in.Take32();
  const uint32_t fault = in.Take16();
  if (in.left < kMovieHeaderBytes) return 0;
  const MovieHeader header = MovieHeaderDecode(in.at);
  if (header.width > kMaxSide || header.height > kMaxSide) return 0;
  // A heap copy of its own size: the memory open reads it in place.
  const size_t movieSize = in.left;
  std::unique_ptr<uint8_t[]> movie(new uint8_t[movieSize]);
  std::memcpy(movie.get(), in.at, movieSize);

  vxm_open_params params;
  vxm_open_params_init(&params);
  params.flags = ((choice & 1) ? VXM_OPEN_ALPHA : 0) | ((choice & 2) ? VXM_OPEN_GRAYSCALE : 0) |
                 ((choice & 4) ? VXM_OPEN_PRELOAD : 0) | ((choice & 8) ? VXM_OPEN_NO_PREFILL : 0);
  params.scale_mode = (choice >> 4) & 7;
  if (choice & 0x80) params.read_buffer_size = int32_t((choice >> 24) * 512);

  Stream s{movie.get(), movieSize, movieSize, 0, UINT64_MAX, false, true, 0, 0, false, false, 0};
  // Pieces of 1 to 256 bytes, or whole reads.
  s.piece = (choice & 0x100) ? 1 + ((choice >> 16) & 0xff) : SIZE_MAX;
  const uint32_t mode = (choice >> 9) & 3;  // 0 pull, 1 pull of unknown length, 2 push, 3 faulty
  s.sizeKnown = mode == 0 || (mode == 3 && (choice & 0x800) != 0);
  // Pushed: gathered and opened again, or read forward as it comes.
  s.forwardOnly = mode == 2 && (choice & 0x2000) != 0;
  if (mode == 3) {
    s.faultAt = fault * 4;
    s.faultFails = (choice & 0x1000) != 0;
  }
  const size_t arrival = 1 + ((fault & 0xfff) << 2);

  // The stream may claim less than it holds; a memory open takes the
  // stated length only when it is all there.
  Walk reference;
  {
    FuzzAllocationWatch watch(FuzzOpenMemoryBound(movie.get(), movieSize));
    vxm_movie* h = vxm_movie_new();
    reference.open = vxm_open_memory(h, movie.get(), movieSize, &params);
    if (reference.open == VXM_OK) WalkMovie(h, reference, s.forwardOnly);
    vxm_movie_free(h);
    FuzzCheck(watch.Live() == 0, "io: the memory handle releases everything");
  }

  Walk streamed;
  {
    // Of unknown length, the header's word is all there is to bound by.
    FuzzAllocationWatch watch(s.sizeKnown ? FuzzOpenMemoryBound(movie.get(), movieSize) : uint64_t(1) << 28);
    OpenStream(s, params, mode == 2 && !s.forwardOnly, arrival, streamed, s.forwardOnly);
    FuzzCheck(watch.Live() == 0, "io: the callback handle releases everything");
  }
  // Every byte delivered: the callbacks see the movie the memory open saw.
  if (mode != 3 && reference.open == VXM_OK) {
    FuzzCheck(streamed.open == VXM_OK, "io: a movie that opens from memory opens from callbacks");
    FuzzCheck(std::memcmp(&streamed.info, &reference.info, sizeof reference.info) == 0,
              "io: the same header from callbacks as from memory");
    FuzzCheck(streamed.codes == reference.codes, "io: the same results from callbacks as from memory");
    FuzzCheck(streamed.bytes == reference.bytes, "io: the same packets, pictures and sound from callbacks as from memory");
  }
  return 0;
}
