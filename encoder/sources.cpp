// Input readers for the encoder: Y4M 4:2:0 8-bit pictures and PCM WAV sound,
// refusing every other kind with a message that says what was found; and the
// writers of the same formats that the tools use.
#include <algorithm>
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
        if (tag != "C420" && tag != "C420jpeg" && tag != "C420paldv" && tag != "C420mpeg2") {
          *error = path + ": colour space " + tag.substr(1) + " is not supported (only 4:2:0 8-bit)";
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
    uint64_t frameBytes = 6 + uint64_t(width_) * height_ + 2ull * ((width_ + 1) / 2) * ((height_ + 1) / 2);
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
  bool ok = std::fread(picture->y.data(), 1, picture->y.size(), f) == picture->y.size() &&
            std::fread(picture->u.data(), 1, picture->u.size(), f) == picture->u.size() &&
            std::fread(picture->v.data(), 1, picture->v.size(), f) == picture->v.size();
  if (!ok) {
    *error = "Y4M stream ends inside a frame";
    return false;
  }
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
      if (format != 1) {
        *error = "WAV sound is not PCM (format " + std::to_string(format) + ")";
        return false;
      }
      if (bits != 8 && bits != 16) {
        *error = "WAV sound has " + std::to_string(bits) + "-bit samples (only 8 or 16-bit)";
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
      sound->bitsPerSample = bits;
      sound->samples.resize(size_t(frames * channels));
      for (size_t i = 0; i < sound->samples.size(); ++i) {
        sound->samples[i] = bits == 16 ? int16_t(Le16(body + 2 * i)) : int16_t((int(body[i]) - 128) * 256);
      }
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
