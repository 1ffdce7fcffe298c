// Input readers for the encoder: Y4M pictures (4:2:0 8-bit as they stand;
// 4:2:2, 4:4:4, 4:1:1, 4:4:0, mono and 9 to 16 bits converted) and PCM WAV
// sound, refusing every other kind with a message that says what was found;
// and the writers of the same formats that the tools use.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/encoder.h"
#include "platform/platform.h"

namespace {

std::FILE* File(void* f) { return static_cast<std::FILE*>(f); }

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// Parses a decimal number of at most 9 digits from the start of text.
bool ParseNumber(const std::string& text, size_t* at, uint32_t* value) {
  size_t i = *at;
  uint64_t v = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10) {
    v = v * 10 + uint32_t(text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || digits > 9) return false;
  *at = i;
  *value = uint32_t(v);
  return true;
}

// A chroma tag's layout: chroma planes 2^shiftX x 2^shiftY times smaller
// than luma (none for mono) and bits per sample. False for a tag that is
// not one of those.
bool ParseChromaTag(const std::string& tag, uint32_t* shiftX, uint32_t* shiftY, bool* mono, uint32_t* depth) {
  static const struct {
    const char* name;
    uint32_t shiftX, shiftY;
    bool mono;
  } kLayouts[] = {{"420jpeg", 1, 1, false}, {"420paldv", 1, 1, false}, {"420mpeg2", 1, 1, false},
                  {"420", 1, 1, false},     {"422", 1, 0, false},      {"444", 0, 0, false},
                  {"411", 2, 0, false},     {"440", 0, 1, false},      {"mono", 0, 0, true}};
  const std::string body = tag.substr(1);
  for (const auto& l : kLayouts) {
    const size_t n = std::strlen(l.name);
    if (body.compare(0, n, l.name) != 0) continue;
    // Deeper samples: "420p10"; mono also "mono16".
    std::string rest = body.substr(n);
    if (!rest.empty() && rest[0] == 'p') rest.erase(0, 1);
    else if (!rest.empty() && !l.mono) continue;
    uint32_t bits = 8;
    size_t at = 0;
    if (body.size() > n && (!ParseNumber(rest, &at, &bits) || at != rest.size() || bits < 8 || bits > 16)) return false;
    *shiftX = l.shiftX;
    *shiftY = l.shiftY;
    *mono = l.mono;
    *depth = bits;
    return true;
  }
  return false;
}

// One sample as 16 bits: 8-bit samples widened; deeper ones rounded to the
// nearest, floating point scaled by 32768; both clipped to the 16-bit range.
int16_t WavSample(const uint8_t* p, uint32_t bits, bool floats) {
  double value;
  if (floats && bits == 32) {
    float x;
    const uint32_t word = Le32(p);
    std::memcpy(&x, &word, 4);
    value = double(x) * 32768;
  } else if (floats) {
    double x;
    const uint64_t word = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
    std::memcpy(&x, &word, 8);
    value = x * 32768;
  } else if (bits == 8) {
    return int16_t((int(p[0]) - 128) * 256);
  } else if (bits == 16) {
    return int16_t(Le16(p));
  } else {
    const uint32_t word = bits == 24 ? Le16(p) << 8 | uint32_t(p[2]) << 24 : Le32(p);  // top-aligned
    value = double(int32_t(word)) / 65536;
  }
  if (!(value > -32768.5)) return value != value ? 0 : -32768;  // NaN is silence
  if (value >= 32767) return 32767;
  return int16_t(std::lround(value));
}

}  // namespace

Y4mReader::~Y4mReader() {
  if (file_ && File(file_) != stdin) std::fclose(File(file_));
}

bool Y4mReader::Open(const std::string& name, std::string* error) {
  // Standard input as it stands: a system that has no name for it (Windows)
  // reads a pipe as well.
  const bool standardInput = name == "-";
  const std::string path = standardInput ? "standard input" : name;
  std::FILE* f = standardInput ? stdin : PlatformFileOpenRead(name.c_str());
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  file_ = f;
  std::string header;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) {
    header.push_back(char(c));
    if (header.size() > 4096) break;
  }
  if (header.compare(0, 10, "YUV4MPEG2 ") != 0) {
    *error = path + ": not a Y4M file (no YUV4MPEG2 signature)";
    return false;
  }
  size_t i = 9;
  while (i < header.size()) {
    while (i < header.size() && header[i] == ' ') ++i;
    if (i >= header.size()) break;
    size_t end = header.find(' ', i);
    if (end == std::string::npos) end = header.size();
    std::string tag = header.substr(i, end - i);
    size_t at = 1;
    switch (tag[0]) {
      case 'W':
        if (!ParseNumber(tag, &at, &width_) || at != tag.size()) width_ = 0;
        break;
      case 'H':
        if (!ParseNumber(tag, &at, &height_) || at != tag.size()) height_ = 0;
        break;
      case 'F': {
        uint32_t n = 0, d = 0;
        if (!ParseNumber(tag, &at, &n) || at >= tag.size() || tag[at] != ':' || !ParseNumber(tag, &++at, &d) ||
            n == 0 || d == 0) {
          *error = path + ": bad frame rate '" + tag + "'";
          return false;
        }
        rateNumerator_ = n;
        rateDenominator_ = d;
        break;
      }
      case 'C':
        chroma_ = tag;
        if (!ParseChromaTag(tag, &shiftX_, &shiftY_, &mono_, &depth_)) {
          *error = path + ": colour space " + tag.substr(1) +
                   " is not supported (4:2:0, 4:2:2, 4:4:4, 4:1:1, 4:4:0 or mono, 8 to 16 bits)";
          return false;
        }
        break;
      case 'I':
        if (tag != "Ip" && tag != "I?") {
          *error = path + ": interlaced pictures are not supported";
          return false;
        }
        break;
      case 'A':
        aspect_ = tag;
        break;
      default:
        break;  // comments and extensions do not matter here
    }
    i = end;
  }
  if (width_ == 0 || height_ == 0 || width_ > 16384 || height_ > 16384) {
    *error = path + ": missing or unusable picture size";
    return false;
  }
  long start = std::ftell(f);
  if (start >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
    long end = std::ftell(f);
    const uint64_t chroma = mono_ ? 0 : 2ull * InputChromaWidth() * InputChromaHeight();
    const uint64_t frameBytes = 6 + (uint64_t(width_) * height_ + chroma) * (depth_ > 8 ? 2 : 1);
    if (end > start) frameEstimate_ = uint64_t(end - start) / frameBytes;
    std::fseek(f, start, SEEK_SET);
  }
  return true;
}

bool Y4mReader::ReadFrame(Picture* picture, std::string* error) {
  error->clear();
  std::FILE* f = File(file_);
  if (!f) return false;
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    line.push_back(char(c));
    if (line.size() > 4096) break;
  }
  if (line.empty() && c == EOF) return false;
  if (line.compare(0, 5, "FRAME") != 0) {
    *error = "damaged Y4M stream (no FRAME marker)";
    return false;
  }
  PictureResize(picture, width_, height_);
  bool ok = ReadSamples(picture->y.data(), picture->y.size());
  if (mono_) {
    std::fill(picture->u.begin(), picture->u.end(), uint8_t(128));
    std::fill(picture->v.begin(), picture->v.end(), uint8_t(128));
  } else if (shiftX_ == 1 && shiftY_ == 1) {
    ok = ok && ReadSamples(picture->u.data(), picture->u.size()) && ReadSamples(picture->v.data(), picture->v.size());
  } else {
    ok = ok && ReadChromaPlane(picture, &picture->u) && ReadChromaPlane(picture, &picture->v);
  }
  if (!ok) {
    *error = "Y4M stream ends inside a frame";
    return false;
  }
  return true;
}

uint32_t Y4mReader::InputChromaWidth() const { return (width_ + (1u << shiftX_) - 1) >> shiftX_; }
uint32_t Y4mReader::InputChromaHeight() const { return (height_ + (1u << shiftY_) - 1) >> shiftY_; }

bool Y4mReader::ReadSamples(uint8_t* out, size_t count) {
  std::FILE* f = File(file_);
  if (depth_ == 8) return std::fread(out, 1, count, f) == count;
  // Little-endian 16-bit words, rounded to 8 bits; values past the depth's
  // largest are taken as the largest. Read in pieces of at most 32768
  // samples: no second buffer of a whole plane.
  const uint32_t top = (1u << depth_) - 1, shift = depth_ - 8, half = 1u << (shift - 1);
  wide_.resize(2 * std::min<size_t>(count, 32768));
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, wide_.size() / 2);
    if (std::fread(wide_.data(), 1, 2 * n, f) != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = std::min(top, Le16(&wide_[2 * i]));
      out[done + i] = uint8_t(std::min(255u, (v + half) >> shift));
    }
    done += n;
  }
  return true;
}

// One chroma plane of another layout as 4:2:0: each 4:2:0 sample is the
// mean of the input samples over its 2x2 pixels (the nearest inside the
// picture where they pass its edge), read a row at a time.
bool Y4mReader::ReadChromaPlane(const Picture* picture, std::vector<uint8_t>* plane) {
  const uint32_t inWidth = InputChromaWidth(), inHeight = InputChromaHeight();
  const uint32_t outWidth = PictureChromaWidth(*picture), outHeight = PictureChromaHeight(*picture);
  rows_.resize(2 * size_t(inWidth));
  uint8_t* held[2] = {rows_.data(), rows_.data() + inWidth};
  int64_t heldRow[2] = {-1, -1};  // the input rows in held[0] and held[1]
  uint32_t nextRow = 0;
  for (uint32_t y = 0; y < outHeight; ++y) {
    const uint32_t r0 = (2 * y) >> shiftY_, r1 = std::min((2 * y + 1) >> shiftY_, inHeight - 1);
    const uint8_t* row[2];
    for (int k = 0; k < 2; ++k) {
      const uint32_t r = k == 0 ? r0 : r1;
      // Rows come in order: each is read once, into the slot not holding r0.
      while (heldRow[0] != r && heldRow[1] != r) {
        const int slot = heldRow[0] == int64_t(r0) ? 1 : 0;
        if (nextRow >= inHeight || !ReadSamples(held[slot], inWidth)) return false;
        heldRow[slot] = nextRow++;
      }
      row[k] = heldRow[0] == r ? held[0] : held[1];
    }
    uint8_t* out = plane->data() + size_t(y) * outWidth;
    for (uint32_t x = 0; x < outWidth; ++x) {
      const uint32_t c0 = (2 * x) >> shiftX_, c1 = std::min((2 * x + 1) >> shiftX_, inWidth - 1);
      out[x] = uint8_t((row[0][c0] + row[0][c1] + row[1][c0] + row[1][c1] + 2) >> 2);
    }
  }
  // Rows no 4:2:0 sample covers (none for these layouts) are still read.
  for (; nextRow < inHeight; ++nextRow)
    if (!ReadSamples(held[0], inWidth)) return false;
  return true;
}

bool WavParse(const uint8_t* data, size_t size, WavSound* sound, std::string* error) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    *error = "not a WAV file (no RIFF/WAVE signature)";
    return false;
  }
  bool haveFormat = false;
  uint32_t format = 0, channels = 0, rate = 0, bits = 0, blockAlign = 0;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint8_t* chunk = data + at;
    uint64_t length = Le32(chunk + 4);
    const uint8_t* body = chunk + 8;
    const uint64_t available = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > available) {
        *error = "WAV format chunk is damaged";
        return false;
      }
      format = Le16(body);
      channels = Le16(body + 2);
      rate = Le32(body + 4);
      blockAlign = Le16(body + 12);
      bits = Le16(body + 14);
      // The extensible form names its real format in a sub-format tag.
      if (format == 0xfffe && length >= 26) format = Le16(body + 24);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *error = "WAV data comes before its format";
        return false;
      }
      if (format != 1 && format != 3) {
        *error = "WAV sound is not PCM (format " + std::to_string(format) + ")";
        return false;
      }
      const bool floats = format == 3;
      if (floats ? bits != 32 && bits != 64 : bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        *error = "WAV sound has " + std::to_string(bits) + "-bit " + (floats ? "floating-point " : "") +
                 "samples (8, 16, 24 or 32-bit integers, or 32 or 64-bit floating point)";
        return false;
      }
      if (channels != 1 && channels != 2) {
        *error = "WAV sound has " + std::to_string(channels) + " channels (only mono or stereo)";
        return false;
      }
      if (rate == 0 || rate > 65535) {
        *error = "WAV sample rate " + std::to_string(rate) + " Hz is not supported (1..65535 Hz)";
        return false;
      }
      if (blockAlign != channels * bits / 8) {
        *error = "WAV block alignment does not match its format";
        return false;
      }
      length = std::min<uint64_t>(length, available);  // a short last chunk keeps what is there
      const uint64_t frames = length / blockAlign;
      sound->sampleRate = rate;
      sound->channels = channels;
      sound->bitsPerSample = bits == 8 ? 8 : 16;
      sound->samples.resize(size_t(frames * channels));
      for (size_t i = 0; i < sound->samples.size(); ++i)
        sound->samples[i] = WavSample(body + i * (bits / 8), bits, floats);
      if (sound->samples.empty()) {
        *error = "WAV file holds no samples";
        return false;
      }
      return true;
    }
    at += 8 + size_t(length) + (length & 1);
    if (length > available) break;
  }
  *error = haveFormat ? "WAV file has no data chunk" : "WAV file has no format chunk";
  return false;
}

bool WavRead(const std::string& path, WavSound* sound, std::string* error) {
  std::FILE* f = PlatformFileOpenRead(path.c_str());
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  if (!WavParse(bytes.data(), bytes.size(), sound, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::string Y4mHeaderText(uint32_t width, uint32_t height, uint32_t rateNumerator, uint32_t rateDenominator) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
         std::to_string(rateNumerator) + ":" + std::to_string(rateDenominator) + " Ip A1:1 C420jpeg\n";
}

void Y4mAppendFrame(const Picture& picture, std::vector<uint8_t>* out) {
  for (char c : std::string("FRAME\n")) out->push_back(uint8_t(c));
  out->insert(out->end(), picture.y.begin(), picture.y.end());
  out->insert(out->end(), picture.u.begin(), picture.u.end());
  out->insert(out->end(), picture.v.begin(), picture.v.end());
}

std::array<uint8_t, kWavHeaderBytes> WavHeader(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                                               uint32_t dataBytes) {
  std::array<uint8_t, kWavHeaderBytes> h{};
  auto put = [&h](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  const uint32_t frameBytes = channels * (bitsPerSample / 8);
  std::copy_n("RIFF", 4, h.begin());
  // A chunk of odd size is followed by a pad byte, which the RIFF size counts.
  put(4, uint32_t(std::min<uint64_t>(36ull + dataBytes + (dataBytes & 1), 0xFFFFFFFFull)), 4);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  put(16, 16, 4);  // size of the format chunk
  put(20, 1, 2);   // integer PCM
  put(22, channels, 2);
  put(24, sampleRate, 4);
  put(28, sampleRate * frameBytes, 4);
  put(32, frameBytes, 2);
  put(34, bitsPerSample, 2);
  std::copy_n("data", 4, h.begin() + 36);
  put(40, dataBytes, 4);
  return h;
}

std::vector<uint8_t> WavBytes(const std::vector<int16_t>& samples, uint32_t sampleRate, uint32_t channels,
                              uint32_t bitsPerSample) {
  const uint32_t dataBytes = uint32_t(samples.size()) * (bitsPerSample / 8);
  const auto header = WavHeader(sampleRate, channels, bitsPerSample, dataBytes);
  std::vector<uint8_t> out(header.begin(), header.end());
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  for (int16_t s : samples) {
    if (bitsPerSample == 16) {
      put16(uint16_t(s));
    } else {
      out.push_back(uint8_t((s >> 8) + 128));
    }
  }
  if (dataBytes & 1) out.push_back(0);
  return out;
}
