// vxm decode: decodes a movie through the movie engine (open, decode frame,
// copy, next frame), as fast as possible and with no sound device, and
// writes what it decoded: the visible pictures as YUV4MPEG2 or raw planes,
// one sound track as a WAV file, the pictures converted to a surface format
// exactly as the player's frame copy writes them, or one picture as a PNG.
//
// Every output is a sink. The loop hands each sink every decoded frame
// (Decoded: surfaces must follow the frames decoded only to reach --start,
// since a changed-area copy builds on the previous one) and then each frame
// that is written (Frame). Outputs that are regular files go to temporary
// files renamed onto their names only when complete; "-", devices and FIFOs
// are written directly. Each frame reaches an output in one write.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <chrono>
#include <vector>

#include "audio/audio.h"
#include "encoder/encoder.h"
#include "movie/movie.h"
#include "pixels/pixels.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"
#include "tools/vxm/decode_files.h"

namespace {

constexpr const char* kDecodeUsage =
    "usage: vxm decode IN.vxm|- [-o OUT|-]... [--format KIND] [--start N] [--frames K | --frame N] [--md5] ...\n"
    "       [--offset N] [--track ID] [--surface NAME|CODE] [--scale M] [--grey] [--no-simd] [--whole] [--force]\n"
    "  IN \"-\": the movie is read from standard input; -o -: written to standard output (Y4M unless\n"
    "      --format says otherwise); reports then go to stderr\n"
    "  --format y4m|yuv|wav|raw|png: the kind of the outputs whose names do not give one (-, devices);\n"
    "      a name whose extension gives another kind is refused unless --force\n"
    "  -o OUT.y4m: YUV4MPEG2 4:2:0; -o OUT.yuv: raw Y, U, V (and A) planes per frame\n"
    "  -o OUT.wav: one sound track as 16-bit PCM (--track ID, default the first playable track)\n"
    "  -o OUT.raw: every frame as the player's frame copy writes it into a surface of format\n"
    "      --surface NAME|CODE, rows packed (YV12: Y, then V and U at half pitch)\n"
    "  -o OUT.png: the first frame written, as RGB (RGBA for a movie with alpha)\n"
    "  Outputs of different kinds can be given together; they are written in one pass.\n"
    "  --start N: first frame written (1-based); --frames K: at most K frames;\n"
    "  --frame N: frame N alone (--start N --frames 1)\n"
    "  --offset N: the movie starts N bytes into the file (also IN.vxm|N)\n"
    "  --md5: one MD5 per frame of the bytes a frame has in the raw form\n"
    "  Surface and PNG copies: --scale M opens the movie with scaling mode M (0: the movie's,\n"
    "      7: none); --grey grey pictures; --no-simd the plain converters; --whole whole\n"
    "      pictures instead of the changed areas\n"
    "  Surface names: rgb24 bgr24 rgb32 bgr32 argb32 abgr32 argb4444 argb1555 rgb555 rgb565\n"
    "      sixbita sixbitb yuy2 uyvy yv12 (codes 1-15)\n";

// Surface format names, lower-case forms of the SurfaceFormat names.
struct DecodeSurfaceName {
  const char* name;
  SurfaceFormat format;
};
constexpr DecodeSurfaceName kDecodeSurfaceNames[] = {
    {"rgb24", FormatRgb24},       {"bgr24", FormatBgr24},       {"rgb32", FormatRgb32},
    {"bgr32", FormatBgr32},       {"argb32", FormatArgb32},     {"abgr32", FormatAbgr32},
    {"argb4444", FormatArgb4444}, {"argb1555", FormatArgb1555}, {"rgb555", FormatRgb555},
    {"rgb565", FormatRgb565},     {"sixbita", FormatSixBitA},   {"sixbitb", FormatSixBitB},
    {"yuy2", FormatYuy2},         {"uyvy", FormatUyvy},         {"yv12", FormatYv12},
};

// ---------------------------------------------------------------- options

enum class DecodeKind { Y4m, Yuv, Wav, Raw, Png };

struct DecodeOutput {
  DecodeKind kind;
  std::string path;
};

struct DecodeOptions {
  std::string input;
  uint64_t offset = 0;
  uint64_t start = 1, frames = UINT64_MAX;
  bool md5 = false;
  std::vector<DecodeOutput> outputs;
  std::string format;  // --format: the kind of outputs whose names give none
  bool force = false;
  bool haveTrack = false;
  uint32_t trackId = 0;
  uint32_t surface = FormatNone;
  uint32_t scale = 0;
  uint32_t copyFlags = 0;  // CopyGrayscale, CopyNoMmx, CopyWholePicture
};

bool DecodeNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

bool DecodeEndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() > n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

struct DecodeKindName {
  const char* name;
  DecodeKind kind;
};
constexpr DecodeKindName kDecodeKinds[] = {{"y4m", DecodeKind::Y4m},
                                           {"yuv", DecodeKind::Yuv},
                                           {"wav", DecodeKind::Wav},
                                           {"raw", DecodeKind::Raw},
                                           {"png", DecodeKind::Png}};
// Extensions that name something else than a decode output.
constexpr const char* kForeignExtensions[] = {".vxm", ".jpg", ".jpeg", ".bmp", ".gif", ".mp3", ".txt"};

// The output kind a name (or an extension) asks for; false for none.
bool DecodeKindOf(const std::string& path, DecodeKind* kind) {
  for (const DecodeKindName& k : kDecodeKinds) {
    if (DecodeEndsWith(path, (std::string(".") + k.name).c_str()) || strcasecmp(path.c_str(), k.name) == 0 ||
        strcasecmp(path.c_str(), (std::string(".") + k.name).c_str()) == 0) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

// The extension of the last part of a path ("" when it has none).
std::string DecodeExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
  return path.substr(dot);
}

// Gives each output its kind: the name's extension, else --format, else Y4M
// for "-". False with error set when a name and --format disagree (unless
// forced) or nothing gives a kind.
bool DecodeResolveKinds(DecodeOptions* o, std::string* error) {
  DecodeKind forced = DecodeKind::Y4m;
  if (!o->format.empty() && !DecodeKindOf(o->format, &forced)) {
    *error = "Unknown --format " + o->format + " (use y4m, yuv, wav, raw or png).";
    return false;
  }
  for (DecodeOutput& out : o->outputs) {
    DecodeKind named = DecodeKind::Y4m;
    const std::string extension = DecodeExtension(out.path);
    const bool hasKind = out.path != "-" && DecodeKindOf(extension, &named);
    bool foreign = false;
    for (const char* e : kForeignExtensions) foreign = foreign || strcasecmp(extension.c_str(), e) == 0;
    if (!o->format.empty()) {
      if (((hasKind && named != forced) || foreign) && !o->force) {
        *error = "The name " + out.path + " does not fit --format " + o->format + " (--force writes it anyway).";
        return false;
      }
      out.kind = forced;
    } else if (hasKind) {
      out.kind = named;
    } else if (out.path == "-") {
      out.kind = DecodeKind::Y4m;
    } else {
      *error = "Unknown output kind: " + out.path + " (use .y4m, .yuv, .wav, .raw or .png, or --format).";
      return false;
    }
  }
  for (size_t i = 0; i < o->outputs.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (o->outputs[i].kind == o->outputs[k].kind) {
        *error = "Two outputs of the same kind: " + o->outputs[k].path + " and " + o->outputs[i].path + ".";
        return false;
      }
  if (std::count_if(o->outputs.begin(), o->outputs.end(), [](const DecodeOutput& d) { return d.path == "-"; }) > 1) {
    *error = "Only one output can go to standard output.";
    return false;
  }
  return true;
}

// A SurfaceFormat from a name or a code 1-15; FormatNone when neither.
uint32_t DecodeSurfaceOf(const std::string& text) {
  uint64_t code = 0;
  if (DecodeNumber(text, code)) return code >= 1 && code <= 15 ? uint32_t(code) : FormatNone;
  for (const DecodeSurfaceName& s : kDecodeSurfaceNames)
    if (strcasecmp(s.name, text.c_str()) == 0) return s.format;
  return FormatNone;
}

// The options that take a value.
const std::string kValueOptions[] = {"-o",      "--format", "--start", "--frames",  "--frame",
                                     "--offset", "--track", "--surface", "--scale"};

// Reads the command line into options; on refusal sets error.
bool DecodeParse(const std::vector<std::string>& args, DecodeOptions* o, std::string* error) {
  bool haveOffset = false, haveRange = false, haveFrame = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--md5") {
      o->md5 = true;
    } else if (a == "--grey") {
      o->copyFlags |= CopyGrayscale;
    } else if (a == "--no-simd") {
      o->copyFlags |= CopyNoMmx;
    } else if (a == "--whole") {
      o->copyFlags |= CopyWholePicture;
    } else if (a == "--force") {
      o->force = true;
    } else if (o->input.empty() && !a.empty() && (a[0] != '-' || a == "-")) {
      o->input = a;
    } else if (a.empty() || a[0] != '-') {
      *error = "more than one input: " + a;
      return false;
    } else if (i + 1 == args.size() || std::find(std::begin(kValueOptions), std::end(kValueOptions), a) ==
                                           std::end(kValueOptions)) {
      const bool known = std::find(std::begin(kValueOptions), std::end(kValueOptions), a) != std::end(kValueOptions);
      *error = known ? a + " needs a value" : "unknown option " + a;
      return false;
    } else {
      const std::string& value = args[++i];
      uint64_t n = 0;
      if (a == "-o") {
        o->outputs.push_back(DecodeOutput{DecodeKind::Y4m, value});
      } else if (a == "--format") {
        o->format = value;
      } else if (a == "--start" && DecodeNumber(value, o->start) && o->start >= 1) {
        haveRange = true;
      } else if (a == "--frames" && DecodeNumber(value, o->frames)) {
        haveRange = true;
      } else if (a == "--frame" && DecodeNumber(value, o->start) && o->start >= 1) {
        o->frames = 1;
        haveFrame = true;
      } else if (a == "--offset" && DecodeNumber(value, o->offset)) {
        haveOffset = true;
      } else if (a == "--track" && DecodeNumber(value, n) && n <= UINT32_MAX) {
        o->haveTrack = true;
        o->trackId = uint32_t(n);
      } else if (a == "--surface") {
        o->surface = DecodeSurfaceOf(value);
        if (o->surface == FormatNone) {
          *error = "Unknown surface format: " + value + ".";
          return false;
        }
      } else if (a == "--scale" && DecodeNumber(value, n) && n <= 7) {
        o->scale = uint32_t(n);
      } else if (a == "--start" || a == "--frames" || a == "--frame" || a == "--offset" || a == "--track" ||
                 a == "--scale") {
        *error = "bad value for " + a + ": " + value;
        return false;
      } else {
        *error = "unknown option " + a;
        return false;
      }
    }
  }
  if (o->input.empty()) {
    *error = "an input movie is needed";
    return false;
  }
  if (!DecodeResolveKinds(o, error)) return false;
  if (haveFrame && haveRange) {
    *error = "--frame cannot be combined with --start or --frames.";
    return false;
  }
  const bool raw = std::any_of(o->outputs.begin(), o->outputs.end(),
                               [](const DecodeOutput& out) { return out.kind == DecodeKind::Raw; });
  if (raw != (o->surface != FormatNone)) {
    *error = raw ? "A .raw output needs --surface NAME|CODE." : "--surface needs a .raw output.";
    return false;
  }
  const size_t bar = o->input.rfind('|');
  if (bar != std::string::npos && !haveOffset) {
    if (!DecodeNumber(o->input.substr(bar + 1), o->offset)) {
      *error = "bad offset after '|' in " + o->input;
      return false;
    }
    o->input.resize(bar);
  }
  for (const DecodeOutput& out : o->outputs) {
    if (o->input != "-" && out.path != "-" && PlatformSameFile(o->input.c_str(), out.path.c_str())) {
      *error = "The output " + out.path + " is the input file.";
      return false;
    }
  }
  return true;
}

// Where reports go: stdout, unless an output is written there.
FILE* gReport = stdout;

// ----------------------------------------------------------------- frames

// One decoded frame's visible planes, U (blue difference) before V.
struct DecodedFrame {
  Movie* movie;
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

DecodedFrame DecodeFrameOf(Movie* m, uint32_t number) {
  const uint8_t* picture = m->pictureBuffers[m->currentPicture];
  DecodedFrame f{};
  f.movie = m;
  f.number = number;
  f.width = m->sourceWidth;
  f.height = m->sourceHeight;
  f.chromaWidth = (f.width + 1) / 2;
  f.chromaHeight = (f.height + 1) / 2;
  f.y = picture;
  // Plane 1 holds V and plane 2 U, except in the oldest revisions.
  const uint8_t* plane1 = picture + size_t(m->lumaStride) * m->lumaRows;
  const uint8_t* plane2 = plane1 + size_t(m->chromaStride) * m->chromaRows;
  const bool oldest = (m->openFlags & OpenOldestRevision) != 0;
  f.u = oldest ? plane1 : plane2;
  f.v = oldest ? plane2 : plane1;
  f.alpha = (m->openFlags & OpenAlpha) != 0 ? m->alphaBuffers[m->currentPicture] : nullptr;
  f.lumaStride = m->lumaStride;
  f.chromaStride = m->chromaStride;
  f.grayscale = (m->openFlags & OpenGrayscale) != 0;
  f.damaged = m->frameDamaged != 0;
  return f;
}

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

// ------------------------------------------------------------------ sinks

struct DecodeSink {
  virtual ~DecodeSink() = default;
  // Every decoded frame, also those decoded only to reach the first one written.
  virtual void Decoded(Movie* movie) {}
  // Each frame written, in order; false on failure (with error set).
  virtual bool Frame(const DecodedFrame& frame) = 0;
  // Completes the output after the last frame; false on failure (with error set).
  virtual bool Finish() = 0;
  std::string error;
};

// Writes error for a failed output file and returns false.
bool DecodeWriteFailed(DecodeSink* sink, const OutputFile& file) {
  sink->error = std::string("Cannot write ") + file.Path() + ": " + file.Problem() + ".";
  return false;
}

// YUV4MPEG2 or raw planes.
class PlaneSink : public DecodeSink {
 public:
  PlaneSink(bool y4m) : y4m_(y4m) {}
  bool Open(const std::string& path, const Movie* m) {
    if (!file_.Open(path.c_str())) return DecodeWriteFailed(this, file_);
    if (y4m_) {
      char header[128];
      const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n",
                                  m->sourceWidth, m->sourceHeight, m->rateNumerator, m->rateDenominator);
      file_.Write(header, size_t(n));
    }
    return true;
  }
  // The frame is gathered and handed over in one write.
  bool Frame(const DecodedFrame& f) override {
    frame_.clear();
    if (y4m_) frame_.insert(frame_.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
    DecodeFrameRows(f, !y4m_, [&](const uint8_t* p, size_t n) { frame_.insert(frame_.end(), p, p + n); });
    file_.Write(frame_.data(), frame_.size());
    return true;  // a write failure is reported by Finish
  }
  bool Finish() override { return file_.Commit() || DecodeWriteFailed(this, file_); }

 private:
  bool y4m_;
  std::vector<uint8_t> frame_;
  OutputFile file_;
};

// One line per frame: number, MD5 of its raw bytes, damage.
class Md5Sink : public DecodeSink {
 public:
  bool Frame(const DecodedFrame& f) override {
    DecodeFrameRows(f, true, [&](const uint8_t* p, size_t n) { md5_.Update(p, n); });
    std::fprintf(gReport, "frame %u md5 %s%s\n", f.number, md5_.Hex().c_str(), f.damaged ? " damaged" : "");
    return true;
  }
  bool Finish() override { return true; }

 private:
  DecodeMd5 md5_;
};

uint32_t DecodeLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The sound part of track `track` in the loaded packet (size 0: no sound in
// this frame). The parts of the tracks before it are stepped over by their
// size words; false when the packet is too short for what they claim.
bool DecodeTrackPart(const Movie* m, uint32_t track, const uint8_t** part, uint32_t* size) {
  const uint8_t* p = m->packet;
  const uint8_t* end = m->packet + m->packetBytes;
  for (uint32_t t = 0; t <= track; ++t) {
    if (end - p < 4) return false;
    const uint32_t s = DecodeLe32(p);
    p += 4;
    if (uint64_t(s) > uint64_t(end - p)) return false;
    *part = p;
    *size = s;
    p += s;
  }
  return true;
}

// One sound track as 16-bit PCM WAV: each frame's packet of the track,
// decoded by the audio decoder, contributes the PCM bytes its count gives.
class WavSink : public DecodeSink {
 public:
  ~WavSink() override { AudioDecoderClose(decoder_); }
  // Opens the decoder and the file; false with error set.
  bool Open(const std::string& path, const Movie* m, uint32_t track) {
    const uint32_t format = m->trackFormat[track];
    track_ = track;
    id_ = m->trackIds[track];
    rate_ = format & kTrackRateMask;
    channels_ = (format & kTrackStereo) != 0 ? 2 : 1;
    decoder_ = AudioDecoderOpen(rate_, channels_);
    if (decoder_ == nullptr) {
      error = AudioFormatUsable(rate_, channels_) ? "Out of memory." : "The sound track's format cannot be decoded.";
      return false;
    }
    if (!file_.Open(path.c_str())) return DecodeWriteFailed(this, file_);
    // Sizes are completed by Finish; a stream that cannot seek gets the
    // largest sizes, which readers of streamed WAV take as "to the end".
    const auto header = WavHeader(rate_, channels_, 16, file_.Seekable() ? 0 : kWavMaxData);
    file_.Write(header.data(), header.size());
    return true;
  }
  bool Frame(const DecodedFrame& f) override {
    const uint8_t* part = nullptr;
    uint32_t size = 0;
    if (!DecodeTrackPart(f.movie, track_, &part, &size)) {
      ++shortPackets_;  // the video decode reports the damaged packet too
      return true;
    }
    if (size == 0) return true;
    if (size < 4) {  // too short for its count
      ++shortPackets_;
      return true;
    }
    // The count, cut to whole sample frames as the decoder hands them over.
    const uint32_t count = DecodeLe32(part) / (2 * channels_) * (2 * channels_);
    bytes_.clear();
    const uint32_t produced = AudioDecodePacket(decoder_, part, size, &WavSink::Put, this);
    if (!error.empty()) return false;
    file_.Write(bytes_.data(), bytes_.size());
    if (produced != count) ++shortPackets_;
    return true;
  }
  bool Finish() override {
    const auto header = WavHeader(rate_, channels_, 16, uint32_t(dataBytes_));
    if (file_.Seekable()) file_.Patch(0, header.data(), header.size());
    if (!file_.Commit()) return DecodeWriteFailed(this, file_);
    std::fprintf(gReport, "track %u: %u Hz, %u channel%s, %llu sound bytes, %u packets short of their count\n", id_, rate_,
                channels_, channels_ == 2 ? "s" : "", static_cast<unsigned long long>(dataBytes_), shortPackets_);
    return true;
  }

 private:
  static bool Put(void* context, const int16_t* pcm, uint32_t bytes) {
    WavSink* self = static_cast<WavSink*>(context);
    if (self->dataBytes_ + bytes > kWavMaxData) {
      self->error = "The sound is longer than a WAV file can hold.";
      return false;
    }
    // WAV samples are little-endian whatever the processor; the frame's
    // blocks are gathered and written together.
    for (uint32_t i = 0; i < bytes / 2; ++i) {
      self->bytes_.push_back(uint8_t(uint16_t(pcm[i])));
      self->bytes_.push_back(uint8_t(uint16_t(pcm[i]) >> 8));
    }
    self->dataBytes_ += bytes;
    return true;
  }

  AudioDecoder* decoder_ = nullptr;
  uint32_t track_ = 0, id_ = 0, rate_ = 0, channels_ = 1;
  uint64_t dataBytes_ = 0;
  uint32_t shortPackets_ = 0;
  std::vector<uint8_t> bytes_;
  OutputFile file_;
};

// A destination surface of the movie's output size that persists from frame
// to frame and starts zero-filled, as the player's surface does: each
// decoded frame is copied into it with MovieCopyToBuffer, so a changed-area
// copy leaves unchanged areas as they were and interlaced modes leave their
// other rows untouched. Rows are packed, pitch = bytes per pixel x width;
// YV12 adds the V and then the U plane at half the pitch.
class SurfaceSink : public DecodeSink {
 public:
  SurfaceSink(const Movie* m, uint32_t copyFlags)
      : flags_(copyFlags),
        width_(m->width),
        height_(m->height),
        pitch_(size_t(PixelBytesPerPixel(copyFlags & CopyFormatMask)) * m->width) {
    size_t bytes = pitch_ * height_;
    if ((copyFlags & CopyFormatMask) == FormatYv12) bytes += 2 * (pitch_ / 2) * (height_ / 2);
    surface_.assign(bytes, 0);
  }
  bool Open(const std::string& path) { return file_.Open(path.c_str()) || DecodeWriteFailed(this, file_); }
  void Decoded(Movie* m) override { MovieCopyToBuffer(m, surface_.data(), int32_t(pitch_), height_, 0, 0, flags_); }
  bool Frame(const DecodedFrame&) override {
    file_.Write(surface_.data(), surface_.size());
    return true;
  }
  bool Finish() override { return file_.Commit() || DecodeWriteFailed(this, file_); }

 protected:
  uint32_t flags_, width_, height_;
  size_t pitch_;
  std::vector<uint8_t> surface_;
  OutputFile file_;
};

// The first frame written as a PNG: the surface copy in bytes R, G, B (and
// A for a movie with alpha), then encoded.
class PngSink : public SurfaceSink {
 public:
  PngSink(const Movie* m, uint32_t copyFlags) : SurfaceSink(m, copyFlags) {}
  // The surface formats whose bytes are PNG's RGB and RGBA orders.
  static uint32_t FormatFor(const Movie* m) { return (m->openFlags & OpenAlpha) != 0 ? FormatAbgr32 : FormatBgr24; }
  bool Frame(const DecodedFrame&) override {
    if (written_) return true;
    written_ = true;
    const uint32_t channels = (flags_ & CopyFormatMask) == FormatAbgr32 ? 4 : 3;
    const std::vector<uint8_t> png = DecodePngEncode(surface_.data(), width_, height_, pitch_, channels);
    file_.Write(png.data(), png.size());
    return true;
  }
  bool Finish() override {
    if (!written_) {
      file_.Abandon();
      error = std::string("No frame was decoded for ") + file_.Path() + ".";
      return false;
    }
    return SurfaceSink::Finish();
  }

 private:
  bool written_ = false;
};

// ------------------------------------------------------------------- run

// The track a WAV output decodes: the one with identifier id when asked for,
// else the first playable one. -1 with error set when there is none.
int32_t DecodeChooseTrack(const Movie* m, const DecodeOptions& o, std::string* error) {
  for (uint32_t t = 0; t < m->trackCount; ++t) {
    const bool playable = (m->trackFormat[t] & kTrackPlayable) != 0;
    if (o.haveTrack && m->trackIds[t] == o.trackId) {
      if (playable) return int32_t(t);
      *error = "Sound track " + std::to_string(o.trackId) + " is not playable.";
      return -1;
    }
    if (!o.haveTrack && playable) return int32_t(t);
  }
  *error = o.haveTrack ? "The movie has no sound track " + std::to_string(o.trackId) + "."
                       : "The movie has no playable sound track.";
  return -1;
}

// Creates the sinks the options ask for; false with error set.
bool DecodeMakeSinks(Movie* m, const DecodeOptions& o, std::vector<std::unique_ptr<DecodeSink>>* sinks,
                     std::string* error) {
  const uint32_t copyFlags = o.copyFlags;
  for (const DecodeOutput& out : o.outputs) {
    bool opened = false;
    switch (out.kind) {
      case DecodeKind::Y4m:
      case DecodeKind::Yuv: {
        auto s = std::make_unique<PlaneSink>(out.kind == DecodeKind::Y4m);
        opened = s->Open(out.path, m);
        sinks->push_back(std::move(s));
        break;
      }
      case DecodeKind::Wav: {
        const int32_t track = DecodeChooseTrack(m, o, error);
        if (track < 0) return false;
        auto s = std::make_unique<WavSink>();
        opened = s->Open(out.path, m, uint32_t(track));
        sinks->push_back(std::move(s));
        break;
      }
      case DecodeKind::Raw: {
        auto s = std::make_unique<SurfaceSink>(m, copyFlags | o.surface);
        opened = s->Open(out.path);
        sinks->push_back(std::move(s));
        break;
      }
      case DecodeKind::Png: {
        auto s = std::make_unique<PngSink>(m, copyFlags | PngSink::FormatFor(m));
        opened = s->Open(out.path);
        sinks->push_back(std::move(s));
        break;
      }
    }
    if (!opened) {
      *error = sinks->back()->error;
      return false;
    }
  }
  if (o.md5) sinks->push_back(std::make_unique<Md5Sink>());
  return true;
}

// Decodes the frames the options ask for into the sinks; the exit code.
// `available` is how many bytes of the movie there are: frames past the
// last complete one are reported as a truncation.
int DecodeFrames(Movie* m, const DecodeOptions& o, const std::vector<std::unique_ptr<DecodeSink>>& sinks,
                 uint64_t available) {
  const uint32_t first = uint32_t(o.start);
  const uint64_t last = std::min<uint64_t>(m->frameCount, o.frames >= m->frameCount ? m->frameCount
                                                                                     : first + o.frames - 1);
  // Decoding starts at the last key frame at or before the first frame
  // written, so that frame is whole.
  uint32_t from = first;
  while (from > 1 && (m->frameIndex[from - 1] & kIndexKeyFrame) == 0) --from;
  if (from > 1) MovieGoto(m, from);

  const auto started = std::chrono::steady_clock::now();
  const bool progress = VxmProgressWanted();
  uint32_t written = 0, damaged = 0;
  int result = 0;
  for (uint32_t n = from; n <= last && result == 0; ++n) {
    if (PlatformStopRequested() != 0) {
      result = 1;
      break;
    }
    if (MovieDecodeFrame(m) != 0) {
      const uint32_t complete = VxmCompleteFrames(m->frameIndex, m->frameCount, available);
      if (complete < m->frameCount) {
        std::fprintf(stderr, "frame %u: the file ends early: the movie is truncated, %u of %u frames complete\n", n,
                     complete, m->frameCount);
      } else {
        std::fprintf(stderr, "frame %u: the file cannot be read\n", n);
      }
      result = 1;
      break;
    }
    for (const auto& sink : sinks) sink->Decoded(m);
    if (n >= first) {
      const DecodedFrame f = DecodeFrameOf(m, n);
      for (const auto& sink : sinks) {
        if (!sink->Frame(f)) {
          std::fprintf(stderr, "%s\n", sink->error.c_str());
          result = 1;
        }
      }
      ++written;
      if (f.damaged) {
        ++damaged;
        if (!o.md5) std::fprintf(gReport, "frame %u: damaged\n", n);
      }
      if (progress && written % 5 == 0)
        VxmProgress(written, last - first + 1,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    if (n < last) MovieNextFrame(m);
  }
  if (progress) VxmProgressEnd();
  if (PlatformStopRequested() != 0) return 1;  // the sinks' temporary files go with them
  // Outputs keep what was decoded before a read failure; a failed output is removed.
  for (const auto& sink : sinks) {
    if (!sink->Finish()) {
      std::fprintf(stderr, "%s\n", sink->error.c_str());
      result = 1;
    }
  }
  std::fprintf(gReport, "%u frames decoded, %u damaged\n", written, damaged);
  return result;
}

int DecodeRun(const std::vector<std::string>& args) {
  if (VxmAsksHelp(args)) {
    std::fputs(kDecodeUsage, stdout);
    return 0;
  }
  DecodeOptions o;
  std::string error;
  if (!DecodeParse(args, &o, &error)) return VxmUsageError("decode", error, kDecodeUsage);
  gReport = std::any_of(o.outputs.begin(), o.outputs.end(), [](const DecodeOutput& d) { return d.path == "-"; })
                ? stderr
                : stdout;

  // A file is read through the engine's input channel; standard input is
  // read whole into memory first (a pipe cannot seek).
  std::vector<uint8_t> memory;
  PlatformFile file = kFileInvalid;
  uint64_t available = 0;
  uint32_t flags = OpenNoReadThread | OpenAlpha | OpenNeverSkip | (o.scale << kOpenScaleShift);
  if (o.input == "-") {
    if (!VxmReadInput(o.input, &memory, &error)) return VxmFail("decode", error);
    if (o.offset > memory.size()) return VxmFail("decode", "standard input is shorter than --offset");
    memory.erase(memory.begin(), memory.begin() + long(o.offset));
    available = memory.size();
    // Used in place: a short or cut stream is refused before the open reads it.
    if (const char* refusal = MovieMemoryCheck(memory.data(), memory.size())) {
      std::fprintf(stderr, "%s\n", refusal);
      return 1;
    }
    flags |= OpenFromMemory;
  } else {
    file = FileOpen(o.input.c_str());
    if (file == kFileInvalid || FileSeek(file, int64_t(o.offset), SeekFrom::Begin) != int64_t(o.offset)) {
      if (file != kFileInvalid) FileClose(file);
      std::fprintf(stderr, "Error opening file.\n");
      return VxmFail("decode", VxmOpenProblem(o.input));
    }
    const int64_t size = FileSize(file);
    available = size > int64_t(o.offset) ? uint64_t(size) - o.offset : 0;
    flags |= OpenFileHandle;
  }
  // No sound system is installed: the engine steps over the sound parts,
  // and a WAV output decodes its track itself. Alpha movies are opened with
  // their alpha plane, so alpha surfaces carry it.
  Movie* m = MovieOpen(file != kFileInvalid ? static_cast<const void*>(&file) : memory.data(), flags);
  if (m == nullptr) {
    std::fprintf(stderr, "%s\n", MovieGetLastError());
    if (file != kFileInvalid) FileClose(file);
    return 1;
  }
  int result = 1;
  std::vector<std::unique_ptr<DecodeSink>> sinks;
  if (o.start > m->frameCount) {
    std::fprintf(stderr, "The movie has %u frames; frame %llu is past its end.\n", m->frameCount,
                 static_cast<unsigned long long>(o.start));
  } else if (!DecodeMakeSinks(m, o, &sinks, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
  } else {
    result = DecodeFrames(m, o, sinks, available);
  }
  sinks.clear();  // removes unfinished outputs
  MovieClose(m);
  if (file != kFileInvalid) FileClose(file);
  return result;
}

const VxmCommand kDecode("decode",
                         "decode IN.vxm|- [-o OUT.y4m|.yuv|.wav|.raw|.png|-]... [options]   decode pictures and sound",
                         DecodeRun);

}  // namespace
