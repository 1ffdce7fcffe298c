// vxm decode: decodes a movie through the library (include/vxm/vxm.h: open,
// decode frame, copy), as fast as possible and with no sound device, and
// writes what it decoded: the visible pictures as YUV4MPEG2 or raw planes,
// one sound track as a WAV file, the pictures converted to a surface format
// exactly as the player's frame copy writes them, or pictures as PNG files.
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
#include "platform/platform.h"
#include "tools/vxm/command.h"
#include "tools/vxm/decode_files.h"
#include "vxm/vxm.h"

namespace {

constexpr const char* kDecodeUsage =
    "usage: vxm decode IN.vxm|- [-o OUT|-]... [--format KIND] [--start N] [--frames K | --frame N] [--md5] ...\n"
    "       [--offset N] [--track ID] [--surface NAME|CODE] [--scale M] [--grey] [--no-simd] [--whole] [--force]\n"
    "       [--threads 1|2]\n"
    "  IN \"-\": the movie is read from standard input; -o -: written to standard output (Y4M unless\n"
    "      --format says otherwise); reports then go to stderr\n"
    "  --format y4m|yuv|wav|raw|png: the kind of the outputs whose names do not give one (-, devices);\n"
    "      a name whose extension gives another kind is refused unless --force\n"
    "  -o OUT.y4m: YUV4MPEG2 4:2:0; -o OUT.yuv: raw Y, U, V (and A) planes per frame\n"
    "  -o OUT.wav: one sound track as 16-bit PCM (--track ID, default the first playable track)\n"
    "  -o OUT.raw: every frame as the player's frame copy writes it into a surface of format\n"
    "      --surface NAME|CODE, rows packed (YV12: Y, then V and U at half pitch)\n"
    "  -o OUT.png: the first frame written, as RGB (RGBA for a movie with alpha); a name with a\n"
    "      frame-number field writes every frame, numbered as in the movie: -o f%04d.png gives\n"
    "      f0001.png, f0002.png, ... (%d: no padding; %%: a percent sign)\n"
    "  Outputs of different kinds can be given together; they are written in one pass.\n"
    "  --start N: first frame written (1-based); --frames K: at most K frames;\n"
    "  --frame N: frame N alone (--start N --frames 1)\n"
    "  --offset N: the movie starts N bytes into the file (also IN.vxm|N)\n"
    "  --md5: one MD5 per frame of the bytes a frame has in the raw form\n"
    "  --threads 2: luma drawn on a second thread while this one parses (same pictures)\n"
    "  Surface and PNG copies: --scale M opens the movie with scaling mode M (0: the movie's,\n"
    "      7: none); --grey grey pictures; --no-simd the plain converters; --whole whole\n"
    "      pictures instead of the changed areas\n"
    "  Surface names: rgb24 bgr24 rgb32 bgr32 argb32 abgr32 argb4444 argb1555 rgb555 rgb565\n"
    "      sixbita sixbitb yuy2 uyvy yv12 (codes 1-15)\n";

// Surface format names, lower-case forms of the SurfaceFormat names.
struct DecodeSurfaceName {
  const char* name;
  uint32_t format;
};
constexpr DecodeSurfaceName kDecodeSurfaceNames[] = {
    {"rgb24", VXM_FORMAT_RGB24},       {"bgr24", VXM_FORMAT_BGR24},       {"rgb32", VXM_FORMAT_RGB32},
    {"bgr32", VXM_FORMAT_BGR32},       {"argb32", VXM_FORMAT_ARGB32},     {"abgr32", VXM_FORMAT_ABGR32},
    {"argb4444", VXM_FORMAT_ARGB4444}, {"argb1555", VXM_FORMAT_ARGB1555}, {"rgb555", VXM_FORMAT_RGB555},
    {"rgb565", VXM_FORMAT_RGB565},     {"sixbita", VXM_FORMAT_SIXBIT_A},   {"sixbitb", VXM_FORMAT_SIXBIT_B},
    {"yuy2", VXM_FORMAT_YUY2},         {"uyvy", VXM_FORMAT_UYVY},         {"yv12", VXM_FORMAT_YV12},
};

// ---------------------------------------------------------------- options

enum class DecodeKind { Y4m, Yuv, Wav, Raw, Png };

// A PNG output's name with a field for the frame number: "%d", or "%0Nd"
// for at least N digits (N 1-9); "%%" stands for a percent sign.
struct DecodeNamePattern {
  std::string before, after;  // around the field, percent signs undoubled
  int digits = 0;
  // The file name of frame `number`.
  std::string Name(uint32_t number) const {
    char field[16];
    std::snprintf(field, sizeof field, "%0*u", digits, number);
    return before + field + after;
  }
};

// Reads a name as a pattern: 1 when it has a field, 0 when it has none
// (percent signs only as "%%", or none: the name is then `before`), -1 when
// a percent sign starts something else or there are two fields.
int DecodePatternOf(const std::string& name, DecodeNamePattern* pattern) {
  DecodeNamePattern p;
  std::string* part = &p.before;
  bool field = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *part += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    int digits = 0;
    size_t at = i + 1;
    if (at + 2 < name.size() && name[at] == '0' && name[at + 1] >= '1' && name[at + 1] <= '9') {
      digits = name[at + 1] - '0';
      at += 2;
    }
    if (field || at >= name.size() || name[at] != 'd') return -1;
    field = true;
    p.digits = digits;
    part = &p.after;
    i = at;
  }
  *pattern = p;
  return field ? 1 : 0;
}

struct DecodeOutput {
  DecodeKind kind;
  std::string path;
  // PNG files: the name, or with `sequence` the pattern of one file per frame.
  DecodeNamePattern png;
  bool sequence = false;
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
  uint32_t surface = 0;
  uint32_t scale = 0;
  uint32_t copyFlags = 0;  // VXM_COPY_GRAYSCALE, VXM_COPY_PLAIN, VXM_COPY_WHOLE
  uint32_t threads = 1;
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
  for (DecodeOutput& out : o->outputs) {
    if (out.kind != DecodeKind::Png || out.path == "-") continue;
    const int field = DecodePatternOf(out.path, &out.png);
    if (field < 0) {
      *error = "Bad frame-number field in " + out.path + " (use %d or %04d, and %% for a percent sign).";
      return false;
    }
    out.sequence = field == 1;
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

// A SurfaceFormat from a name or a code 1-15; 0 when neither.
uint32_t DecodeSurfaceOf(const std::string& text) {
  uint64_t code = 0;
  if (DecodeNumber(text, code)) return code >= 1 && code <= 15 ? uint32_t(code) : 0;
  for (const DecodeSurfaceName& s : kDecodeSurfaceNames)
    if (strcasecmp(s.name, text.c_str()) == 0) return s.format;
  return 0;
}

// The options that take a value.
const std::string kValueOptions[] = {"-o",      "--format", "--start", "--frames",  "--frame",
                                     "--offset", "--track", "--surface", "--scale", "--threads"};

// Reads the command line into options; on refusal sets error.
bool DecodeParse(const std::vector<std::string>& args, DecodeOptions* o, std::string* error) {
  bool haveOffset = false, haveRange = false, haveFrame = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--md5") {
      o->md5 = true;
    } else if (a == "--grey") {
      o->copyFlags |= VXM_COPY_GRAYSCALE;
    } else if (a == "--no-simd") {
      o->copyFlags |= VXM_COPY_PLAIN;
    } else if (a == "--whole") {
      o->copyFlags |= VXM_COPY_WHOLE;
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
        o->outputs.push_back(DecodeOutput{DecodeKind::Y4m, value, {}, false});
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
        if (o->surface == 0) {
          *error = "Unknown surface format: " + value + ".";
          return false;
        }
      } else if (a == "--scale" && DecodeNumber(value, n) && n <= 7) {
        o->scale = uint32_t(n);
      } else if (a == "--threads" && DecodeNumber(value, n) && n >= 1 && n <= 2) {
        o->threads = uint32_t(n);
      } else if (a == "--start" || a == "--frames" || a == "--frame" || a == "--offset" || a == "--track" ||
                 a == "--scale" || a == "--threads") {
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
  if (raw != (o->surface != 0)) {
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

// One decoded frame: its number and the library's picture of it (grey
// pictures have neutral chroma planes).
struct DecodedFrame {
  vxm_movie* movie;
  uint32_t number;
  vxm_picture picture;
  bool damaged() const { return picture.damaged != 0; }
};

DecodedFrame DecodeFrameOf(vxm_movie* m, uint32_t number) {
  DecodedFrame f{m, number, {}};
  vxm_get_picture(m, &f.picture, sizeof f.picture);
  return f;
}

// Calls put(bytes, count) for each row of the frame in the raw order.
template <typename Put>
void DecodeFrameRows(const DecodedFrame& f, bool withAlpha, Put put) {
  const vxm_picture& p = f.picture;
  for (uint32_t r = 0; r < p.height; ++r) put(p.y + size_t(r) * p.y_stride, p.width);
  for (const uint8_t* plane : {p.u, p.v})
    for (uint32_t r = 0; r < p.chroma_height; ++r) put(plane + size_t(r) * p.chroma_stride, p.chroma_width);
  if (withAlpha && p.alpha != nullptr)
    for (uint32_t r = 0; r < p.height; ++r) put(p.alpha + size_t(r) * p.alpha_stride, p.width);
}

// ------------------------------------------------------------------ sinks

struct DecodeSink {
  virtual ~DecodeSink() = default;
  // Every decoded frame, also those decoded only to reach the first one written.
  virtual void Decoded(vxm_movie* movie) {}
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
  bool Open(const std::string& path, const vxm_info& info) {
    if (!file_.Open(path.c_str())) return DecodeWriteFailed(this, file_);
    if (y4m_) {
      char header[128];
      const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", info.width,
                                  info.height, info.rate_numerator, info.rate_denominator);
      file_.Write(header, size_t(n));
    }
    return true;
  }
  // The frame is handed over in one write: its rows as pieces where they
  // are few enough (rows that follow each other in memory, as whole planes
  // do when the stride is the width, make one piece), else gathered.
  bool Frame(const DecodedFrame& f) override {
    static constexpr char kFrameLine[] = "FRAME\n";
    pieces_.clear();
    if (y4m_) pieces_.push_back({kFrameLine, 6});
    DecodeFrameRows(f, !y4m_, [&](const uint8_t* p, size_t n) {
      if (!pieces_.empty() && static_cast<const uint8_t*>(pieces_.back().bytes) + pieces_.back().count == p)
        pieces_.back().count += n;
      else
        pieces_.push_back({p, n});
    });
    if (pieces_.size() <= kMostPieces) {
      file_.WriteGather(pieces_.data(), pieces_.size());
      return true;  // a write failure is reported by Finish
    }
    frame_.clear();
    if (y4m_) frame_.assign(kFrameLine, kFrameLine + 6);
    DecodeFrameRows(f, !y4m_, [&](const uint8_t* p, size_t n) { frame_.insert(frame_.end(), p, p + n); });
    file_.Write(frame_.data(), frame_.size());
    return true;
  }
  bool Finish() override { return file_.Commit() || DecodeWriteFailed(this, file_); }

 private:
  static constexpr size_t kMostPieces = 1024;  // the fewest pieces a system takes in one write
  bool y4m_;
  std::vector<OutputFile::Piece> pieces_;
  std::vector<uint8_t> frame_;
  OutputFile file_;
};

// One line per frame: number, MD5 of its raw bytes, damage.
class Md5Sink : public DecodeSink {
 public:
  bool Frame(const DecodedFrame& f) override {
    DecodeFrameRows(f, true, [&](const uint8_t* p, size_t n) { md5_.Update(p, n); });
    std::fprintf(gReport, "frame %u md5 %s%s\n", f.number, md5_.Hex().c_str(), f.damaged() ? " damaged" : "");
    return true;
  }
  bool Finish() override { return true; }

 private:
  DecodeMd5 md5_;
};

uint32_t DecodeLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The sound part of track `track` in frame's packet (size 0: no sound in
// this frame). The parts of the tracks before it are stepped over by their
// size words; false when the packet is too short for what they claim.
bool DecodeTrackPart(vxm_movie* m, uint32_t frame, uint32_t track, const uint8_t** part, uint32_t* size) {
  vxm_packet packet{};
  if (vxm_read_packet(m, frame, &packet) == VXM_ERROR_READ) return false;
  const uint8_t* p = packet.data;
  const uint8_t* end = packet.data + packet.size;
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
  bool Open(const std::string& path, const vxm_movie* m, uint32_t track) {
    vxm_track_info info{};
    vxm_get_track(m, track, &info, sizeof info);
    track_ = track;
    id_ = info.id;
    rate_ = info.sample_rate;
    channels_ = info.channels;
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
    if (!DecodeTrackPart(f.movie, f.number, track_, &part, &size)) {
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
// decoded frame is copied into it with vxm_copy_picture, so a changed-area
// copy leaves unchanged areas as they were and interlaced modes leave their
// other rows untouched. Rows are packed, pitch = bytes per pixel x width;
// YV12 adds the V and then the U plane at half the pitch.
class SurfaceSink : public DecodeSink {
 public:
  SurfaceSink(const vxm_info& info, uint32_t copyFlags)
      : flags_(copyFlags),
        width_(info.output_width),
        height_(info.output_height),
        pitch_(size_t(vxm_format_bytes_per_pixel(copyFlags & VXM_COPY_FORMAT_MASK)) * info.output_width) {
    size_t bytes = pitch_ * height_;
    if ((copyFlags & VXM_COPY_FORMAT_MASK) == VXM_FORMAT_YV12) bytes += 2 * (pitch_ / 2) * (height_ / 2);
    surface_.assign(bytes, 0);
  }
  bool Open(const std::string& path) { return file_.Open(path.c_str()) || DecodeWriteFailed(this, file_); }
  void Decoded(vxm_movie* m) override {
    vxm_copy_picture(m, surface_.data(), int32_t(pitch_), height_, 0, 0, flags_);
  }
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

// Pictures as PNG files: the surface copy in bytes R, G, B (and A for a
// movie with alpha), then encoded. One file holds the first frame written;
// a pattern gives every frame written a file of its own, each complete
// before the next frame is decoded.
class PngSink : public SurfaceSink {
 public:
  PngSink(const vxm_info& info, uint32_t copyFlags, const DecodeOutput& out)
      : SurfaceSink(info, copyFlags), out_(out) {}
  // The surface formats whose bytes are PNG's RGB and RGBA orders.
  static uint32_t FormatFor(const vxm_info& info) {
    return (info.flags & VXM_MOVIE_ALPHA) != 0 ? VXM_FORMAT_ABGR32 : VXM_FORMAT_BGR24;
  }
  bool Open() { return out_.sequence || SurfaceSink::Open(out_.path == "-" ? out_.path : out_.png.before); }
  bool Frame(const DecodedFrame& f) override {
    if (written_ && !out_.sequence) return true;
    written_ = true;
    const uint32_t channels = (flags_ & VXM_COPY_FORMAT_MASK) == VXM_FORMAT_ABGR32 ? 4 : 3;
    const std::vector<uint8_t> png = DecodePngEncode(surface_.data(), width_, height_, pitch_, channels);
    if (png.empty()) {
      failed_ = true;
      error = "Cannot encode frame " + std::to_string(f.number) + " as a PNG: out of memory.";
      return false;
    }
    if (!out_.sequence) {
      file_.Write(png.data(), png.size());
      return true;
    }
    OutputFile file;
    const std::string name = out_.png.Name(f.number);
    if (!file.Open(name.c_str())) return DecodeWriteFailed(this, file);
    file.Write(png.data(), png.size());
    return file.Commit() || DecodeWriteFailed(this, file);
  }
  bool Finish() override {
    if (failed_) {  // reported by Frame already; nothing half-written is left
      file_.Abandon();
      return true;
    }
    if (!written_) {
      if (!out_.sequence) file_.Abandon();
      error = "No frame was decoded for " + out_.path + ".";
      return false;
    }
    return out_.sequence || SurfaceSink::Finish();
  }

 private:
  const DecodeOutput out_;  // its name or pattern
  bool written_ = false, failed_ = false;
};

// ------------------------------------------------------------------- run

// The track a WAV output decodes: the one with identifier id when asked for,
// else the first playable one. -1 with error set when there is none.
int32_t DecodeChooseTrack(const vxm_movie* m, const vxm_info& info, const DecodeOptions& o, std::string* error) {
  for (uint32_t t = 0; t < info.track_count; ++t) {
    vxm_track_info track{};
    vxm_get_track(m, t, &track, sizeof track);
    const bool playable = (track.flags & VXM_TRACK_PLAYABLE) != 0;
    if (o.haveTrack && track.id == o.trackId) {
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
bool DecodeMakeSinks(vxm_movie* m, const vxm_info& info, const DecodeOptions& o, std::vector<std::unique_ptr<DecodeSink>>* sinks,
                     std::string* error) {
  const uint32_t copyFlags = o.copyFlags;
  for (const DecodeOutput& out : o.outputs) {
    bool opened = false;
    switch (out.kind) {
      case DecodeKind::Y4m:
      case DecodeKind::Yuv: {
        auto s = std::make_unique<PlaneSink>(out.kind == DecodeKind::Y4m);
        opened = s->Open(out.path, info);
        sinks->push_back(std::move(s));
        break;
      }
      case DecodeKind::Wav: {
        const int32_t track = DecodeChooseTrack(m, info, o, error);
        if (track < 0) return false;
        auto s = std::make_unique<WavSink>();
        opened = s->Open(out.path, m, uint32_t(track));
        sinks->push_back(std::move(s));
        break;
      }
      case DecodeKind::Raw: {
        auto s = std::make_unique<SurfaceSink>(info, copyFlags | o.surface);
        opened = s->Open(out.path);
        sinks->push_back(std::move(s));
        break;
      }
      case DecodeKind::Png: {
        auto s = std::make_unique<PngSink>(info, copyFlags | PngSink::FormatFor(info), out);
        opened = s->Open();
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
int DecodeFrames(vxm_movie* m, const vxm_info& info, const DecodeOptions& o,
                 const std::vector<std::unique_ptr<DecodeSink>>& sinks, uint64_t available) {
  const uint32_t first = uint32_t(o.start);
  const uint64_t last = std::min<uint64_t>(info.frame_count, o.frames >= info.frame_count ? info.frame_count
                                                                                         : first + o.frames - 1);
  // Decoding starts at the last key frame at or before the first frame
  // written, so that frame is whole.
  const uint32_t from = vxm_key_frame_before(m, first);

  const auto started = std::chrono::steady_clock::now();
  const bool progress = VxmProgressWanted();
  uint32_t written = 0, damaged = 0;
  int result = 0;
  for (uint32_t n = from; n <= last && result == 0; ++n) {
    if (PlatformStopRequested() != 0) {
      result = 1;
      break;
    }
    if (vxm_decode_frame(m, n) != VXM_OK) {
      const uint32_t complete = VxmCompleteFrames(m, available);
      if (complete < info.frame_count) {
        std::fprintf(stderr, "frame %u: the file ends early: the movie is truncated, %u of %u frames complete\n", n,
                     complete, info.frame_count);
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
      if (f.damaged()) {
        ++damaged;
        if (!o.md5) std::fprintf(gReport, "frame %u: damaged\n", n);
      }
      if (progress && written % 5 == 0)
        VxmProgress(written, last - first + 1,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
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

  // No sound output is opened: a WAV output decodes its track itself. Alpha
  // movies are opened with their alpha plane, so alpha surfaces carry it.
  vxm_open_params params;
  vxm_open_params_init(&params);
  params.flags = VXM_OPEN_ALPHA;
  params.scale_mode = o.scale;
  params.decode_threads = o.threads;  // a second thread that cannot start leaves one: same pictures
  VxmInputMovie input;
  if (!input.Open("decode", o.input, o.offset, params)) return 1;
  vxm_movie* m = input.movie;
  vxm_info info{};
  vxm_get_info(m, &info, sizeof info);
  int result = 1;
  std::vector<std::unique_ptr<DecodeSink>> sinks;
  if (o.start > info.frame_count) {
    std::fprintf(stderr, "The movie has %u frames; frame %llu is past its end.\n", info.frame_count,
                 static_cast<unsigned long long>(o.start));
  } else if (!DecodeMakeSinks(m, info, o, &sinks, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
  } else {
    result = DecodeFrames(m, info, o, sinks, input.available);
  }
  sinks.clear();  // removes unfinished outputs
  return result;
}

const VxmCommand kDecode("decode",
                         "decode IN.vxm|- [-o OUT.y4m|.yuv|.wav|.raw|.png|-]... [options]   decode pictures and sound",
                         DecodeRun);

}  // namespace
