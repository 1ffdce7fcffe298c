// vxm decode IN.vxm [-o OUT.y4m|OUT.yuv] [--start N] [--frames K] [--offset N]
// [--md5]: decodes frames through the movie engine (open, decode frame,
// next frame), as fast as possible and with no sound device, and writes the
// visible pictures as YUV4MPEG2 or raw planes. Each output is a sink that
// receives the movie once and then every frame; a sound sink can join the
// list the same way.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

constexpr const char* kDecodeUsage =
    "usage: vxm decode IN.vxm [-o OUT.y4m|OUT.yuv] [--start N] [--frames K] [--offset N] [--md5]\n"
    "  OUT.y4m: YUV4MPEG2 4:2:0; OUT.yuv: raw Y, U, V (and A) planes per frame\n"
    "  --start N: first frame written (1-based); --frames K: at most K frames\n"
    "  --offset N: the movie starts N bytes into the file (also IN.vxm|N)\n"
    "  --md5: one MD5 per frame of the bytes a frame has in the raw form\n";

// ------------------------------------------------------------------ MD5

// MD5 of a message given in pieces.
class DecodeMd5 {
 public:
  DecodeMd5() { Reset(); }
  void Reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    used_ = 0;
  }
  void Update(const uint8_t* p, size_t n) {
    length_ += n;
    while (n > 0) {
      size_t take = std::min(n, sizeof block_ - used_);
      std::memcpy(block_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == 64) {
        Transform(block_);
        used_ = 0;
      }
    }
  }
  std::string Hex() {
    uint64_t bits = length_ * 8;
    uint8_t pad = 0x80;
    Update(&pad, 1);
    uint8_t zero = 0;
    while (used_ != 56) Update(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(tail, 8);
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", (state_[i / 4] >> (8 * (i % 4))) & 0xFF);
    Reset();
    return out;
  }

 private:
  static uint32_t Rotate(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  void Transform(const uint8_t* b) {
    // Per-round shifts; the additive constants are floor(|sin(i + 1)| x 2^32).
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    static const std::vector<uint32_t> kSine = [] {
      std::vector<uint32_t> k(64);
      for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
      return k;
    }();
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 | uint32_t(b[4 * i + 3]) << 24;
    uint32_t a = state_[0], bb = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      uint32_t next = bb + Rotate(a + f + kSine[i] + m[g], kShift[i / 16][i % 4]);
      a = d;
      d = c;
      c = bb;
      bb = next;
    }
    state_[0] += a;
    state_[1] += bb;
    state_[2] += c;
    state_[3] += d;
  }
  uint32_t state_[4];
  uint8_t block_[64];
  uint64_t length_;
  size_t used_;
};

// --------------------------------------------------------------- frames

// One decoded frame's visible planes, U (blue difference) before V.
struct DecodedFrame {
  uint32_t number;
  uint32_t width, height, chromaWidth, chromaHeight;
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  const uint8_t* alpha;  // null without an alpha plane
  uint32_t lumaStride, chromaStride;
  bool grayscale;        // no chroma: both chroma planes are 128
  bool damaged;
};

// Calls put(bytes, count) for each row of the frame in the raw order.
template <typename Put>
void DecodeFrameRows(const DecodedFrame& f, bool withAlpha, Put put) {
  for (uint32_t r = 0; r < f.height; ++r) put(f.y + size_t(r) * f.lumaStride, f.width);
  std::vector<uint8_t> gray(f.chromaWidth, 128);
  for (const uint8_t* plane : {f.u, f.v})
    for (uint32_t r = 0; r < f.chromaHeight; ++r)
      put(f.grayscale ? gray.data() : plane + size_t(r) * f.chromaStride, f.chromaWidth);
  if (withAlpha && f.alpha != nullptr)
    for (uint32_t r = 0; r < f.height; ++r) put(f.alpha + size_t(r) * f.lumaStride, f.width);
}

struct DecodeSink {
  virtual ~DecodeSink() = default;
  virtual bool Frame(const DecodedFrame& frame) = 0;
  virtual bool Finish() { return true; }
};

class FileSink : public DecodeSink {
 public:
  FileSink(FILE* out, bool y4m) : out_(out), y4m_(y4m) {}
  ~FileSink() override {
    if (out_ != nullptr) std::fclose(out_);
  }
  void Header(uint32_t w, uint32_t h, uint32_t rateNumerator, uint32_t rateDenominator) {
    if (y4m_)
      std::fprintf(out_, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", w, h, rateNumerator, rateDenominator);
  }
  bool Frame(const DecodedFrame& f) override {
    if (y4m_) std::fputs("FRAME\n", out_);
    bool ok = true;
    DecodeFrameRows(f, !y4m_, [&](const uint8_t* p, size_t n) { ok &= std::fwrite(p, 1, n, out_) == n; });
    return ok;
  }
  bool Finish() override {
    bool ok = std::fclose(out_) == 0;
    out_ = nullptr;
    return ok;
  }

 private:
  FILE* out_;
  bool y4m_;
};

// One line per frame: number, MD5 of its raw bytes, damage.
class Md5Sink : public DecodeSink {
 public:
  bool Frame(const DecodedFrame& f) override {
    DecodeFrameRows(f, true, [&](const uint8_t* p, size_t n) { md5_.Update(p, n); });
    std::printf("frame %u md5 %s%s\n", f.number, md5_.Hex().c_str(), f.damaged ? " damaged" : "");
    return true;
  }

 private:
  DecodeMd5 md5_;
};

bool DecodeNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

bool DecodeEndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int DecodeRun(const std::vector<std::string>& args) {
  std::string name, outName;
  uint64_t start = 1, frames = UINT64_MAX, offset = 0;
  bool md5 = false, haveOffset = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      std::fputs(kDecodeUsage, stdout);
      return 0;
    } else if (a == "-o" && hasValue) {
      outName = args[++i];
    } else if (a == "--start" && hasValue && DecodeNumber(args[i + 1], start) && start >= 1) {
      ++i;
    } else if (a == "--frames" && hasValue && DecodeNumber(args[i + 1], frames)) {
      ++i;
    } else if (a == "--offset" && hasValue && DecodeNumber(args[i + 1], offset)) {
      ++i;
      haveOffset = true;
    } else if (a == "--md5") {
      md5 = true;
    } else if (name.empty() && a.rfind("-", 0) != 0) {
      name = a;
    } else {
      std::fputs(kDecodeUsage, stderr);
      return 1;
    }
  }
  const size_t bar = name.rfind('|');
  if (bar != std::string::npos && !haveOffset) {
    if (!DecodeNumber(name.substr(bar + 1), offset)) name.clear();
    name.resize(bar);
  }
  bool y4m = DecodeEndsWith(outName, ".y4m");
  if (name.empty() || (!outName.empty() && !y4m && !DecodeEndsWith(outName, ".yuv"))) {
    std::fputs(kDecodeUsage, stderr);
    return 1;
  }

  PlatformFile file = FileOpen(name.c_str());
  if (file == kFileInvalid || FileSeek(file, int64_t(offset), SeekFrom::Begin) != int64_t(offset)) {
    if (file != kFileInvalid) FileClose(file);
    std::fprintf(stderr, "Error opening file.\n");
    return 1;
  }
  // No sound system is installed: the engine steps over the sound parts.
  Movie* m = MovieOpen(&file, OpenFileHandle | OpenNoReadThread | OpenAlpha | OpenNeverSkip);
  if (m == nullptr) {
    std::fprintf(stderr, "%s\n", MovieGetLastError());
    FileClose(file);
    return 1;
  }

  std::vector<std::unique_ptr<DecodeSink>> sinks;
  if (!outName.empty()) {
    FILE* out = std::fopen(outName.c_str(), "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "Cannot write %s.\n", outName.c_str());
      MovieClose(m);
      FileClose(file);
      return 1;
    }
    auto sink = std::make_unique<FileSink>(out, y4m);
    sink->Header(m->sourceWidth, m->sourceHeight, m->rateNumerator, m->rateDenominator);
    sinks.push_back(std::move(sink));
  }
  if (md5) sinks.push_back(std::make_unique<Md5Sink>());

  // Frames before the start are decoded from the last key frame at or
  // before it, so the first written picture is whole.
  uint32_t first = uint32_t(std::min<uint64_t>(start, m->frameCount + 1ull));
  uint32_t from = first;
  while (from > 1 && from <= m->frameCount && (m->frameIndex[from - 1] & kIndexKeyFrame) == 0) --from;
  uint64_t last = frames >= m->frameCount ? m->frameCount : std::min<uint64_t>(m->frameCount, first + frames - 1);
  if (from > 1) MovieGoto(m, from);

  const bool oldest = (m->openFlags & OpenOldestRevision) != 0;
  const bool gray = (m->openFlags & OpenGrayscale) != 0;
  const size_t lumaBytes = size_t(m->lumaStride) * m->lumaRows;
  const size_t chromaBytes = size_t(m->chromaStride) * m->chromaRows;
  uint32_t written = 0, damagedCount = 0;
  int result = 0;
  for (uint32_t n = from; n <= last; ++n) {
    if (MovieDecodeFrame(m) != 0) {
      std::fprintf(stderr, "frame %u: the file ends early\n", n);
      result = 1;
      break;
    }
    if (n >= first) {
      const uint8_t* picture = m->pictureBuffers[m->currentPicture];
      DecodedFrame f{};
      f.number = n;
      f.width = m->sourceWidth;
      f.height = m->sourceHeight;
      f.chromaWidth = (f.width + 1) / 2;
      f.chromaHeight = (f.height + 1) / 2;
      f.y = picture;
      // Plane 1 holds V and plane 2 U, except in the oldest revisions.
      const uint8_t* plane1 = picture + lumaBytes;
      const uint8_t* plane2 = plane1 + chromaBytes;
      f.u = oldest ? plane1 : plane2;
      f.v = oldest ? plane2 : plane1;
      f.alpha = (m->openFlags & OpenAlpha) != 0 ? m->alphaBuffers[m->currentPicture] : nullptr;
      f.lumaStride = m->lumaStride;
      f.chromaStride = m->chromaStride;
      f.grayscale = gray;
      f.damaged = m->frameDamaged != 0;
      for (auto& sink : sinks) {
        if (!sink->Frame(f)) {
          std::fprintf(stderr, "Cannot write %s.\n", outName.c_str());
          result = 1;
        }
      }
      ++written;
      if (f.damaged) {
        ++damagedCount;
        if (!md5) std::printf("frame %u: damaged\n", n);
      }
    }
    if (result != 0) break;
    if (n < last) MovieNextFrame(m);
  }
  for (auto& sink : sinks)
    if (!sink->Finish() && result == 0) {
      std::fprintf(stderr, "Cannot write %s.\n", outName.c_str());
      result = 1;
    }
  std::printf("%u frames decoded, %u damaged\n", written, damagedCount);
  MovieClose(m);
  FileClose(file);
  return result;
}

const VxmCommand kDecode("decode", "decode IN.vxm [-o OUT.y4m|OUT.yuv] [--start N] [--frames K] [--md5]   decode frames",
                         DecodeRun);

}  // namespace
