// The container: per frame one packet (each track's sound, then the video
// part), the frame index with key-frame bits, the header and track tables;
// plus key-frame placement, rate control and the one-second peak limit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "encoder/encoder.h"
#include "platform/platform.h"

namespace {

struct TrackState {
  MovieAudioTrack track;
  AudioEncoder* encoder = nullptr;
  uint64_t blocksDone = 0;
  uint32_t decodedSize = 0;
};

// Inter frames are coded at quality points around the level the rate
// control sets, by their place in a period after the key frame: every
// kLiftPeriod-th finer, the rest coarser. Most blocks of the frames between
// are moved or copied and inherit the finer frame's detail; the blocks of
// the finer frame that the previous picture already predicts well are
// lifted further by the video encoder (VideoFrameParams::reuseError).
constexpr uint32_t kLiftPeriod = 4;
constexpr double kLiftOffsets[kLiftPeriod] = {14, -4.9, -4.9, -4.9};

// The quantiser scale a quality stands for (VideoParamsForQuality) and back.
double ScaleForQuality(double quality) { return std::pow(44.0, (100.0 - std::clamp(quality, 0.0, 100.0)) / 100.0); }

double QualityForScale(double scale) {
  return std::clamp(100.0 - 100.0 * std::log(std::max(scale, 1.0)) / std::log(44.0), 0.0, 100.0);
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

struct MovieEncoder {
  MovieEncodeSettings settings;
  VideoEncoder* video = nullptr;
  std::vector<TrackState> tracks;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> keyFlags;
  Picture previous;
  bool havePrevious = false;
  uint32_t lastKey = 0;
  uint32_t framesPerSecond = 1;  // rounded, for the peak window
  double rcQuality = 60;
  // Rate control: bytes of an inter frame times its quantiser scale (about
  // constant for a scene), 0 until the first inter frame is measured.
  // Per place in the lift period (0: not measured yet).
  double rcComplexity[kLiftPeriod] = {};
  double psnrSum[3] = {};
  MovieEncodeStats stats;

  ~MovieEncoder() {
    VideoEncoderClose(video);
    for (TrackState& t : tracks) AudioEncoderClose(t.encoder);
  }

  // Appends each track's sound for frame `index` (sound leads the picture).
  void AddSound(uint32_t index, std::vector<uint8_t>* packet);
};

void PictureResize(Picture* p, uint32_t width, uint32_t height) {
  p->width = width;
  p->height = height;
  p->y.assign(size_t(width) * height, 0);
  size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
  p->u.assign(chroma, 128);
  p->v.assign(chroma, 128);
}

double PlanePsnr(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride, uint32_t width,
                 uint32_t height) {
  double sum = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double d = double(a[size_t(y) * aStride + x]) - double(b[size_t(y) * bStride + x]);
      sum += d * d;
    }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * width * height / sum);
}

MovieEncoder* MovieEncoderOpen(const MovieEncodeSettings& settings, std::vector<MovieAudioTrack> tracks,
                               std::string* error) {
  auto fail = [&](const std::string& message) -> MovieEncoder* {
    if (error) *error = message;
    return nullptr;
  };
  if (settings.width == 0 || settings.height == 0 || settings.width > 16384 || settings.height > 16384)
    return fail("picture size must be 1..16384 pixels each way");
  if (settings.rateNumerator == 0 || settings.rateDenominator == 0) return fail("frame rate must not be 0");
  if (std::strchr("fghi", settings.revision) == nullptr || settings.revision == 0)
    return fail("revision must be f, g, h or i");
  if (settings.scaleMode > 7) return fail("scale mode must be 0..7");
  auto m = std::make_unique<MovieEncoder>();
  m->settings = settings;
  VideoEncoderConfig vc = settings.video;
  vc.width = settings.width;
  vc.height = settings.height;
  vc.revision = settings.revision;
  vc.gray = settings.gray;
  vc.alpha = settings.alpha;
  m->video = VideoEncoderOpen(vc);
  if (!m->video) return fail("cannot open the video encoder");
  const double audioQuality = settings.audioQuality >= 0 ? settings.audioQuality : settings.quality;
  for (MovieAudioTrack& t : tracks) {
    if (t.sampleRate == 0 || t.sampleRate > 65535) return fail("sound sample rate must be 1..65535 Hz");
    if (t.channels != 1 && t.channels != 2) return fail("sound must be mono or stereo");
    if (t.samples.size() < t.channels) return fail("sound track has no samples");
    TrackState s;
    s.encoder = AudioEncoderOpen(t.sampleRate, t.channels, audioQuality);
    s.track = std::move(t);
    m->tracks.push_back(std::move(s));
  }
  m->framesPerSecond = std::max<uint32_t>(
      1, uint32_t((uint64_t(settings.rateNumerator) + settings.rateDenominator / 2) / settings.rateDenominator));
  if (settings.bitrateKbps) m->rcQuality = 60;
  return m.release();
}

void MovieEncoderClose(MovieEncoder* encoder) { delete encoder; }

void MovieEncoder::AddSound(uint32_t index, std::vector<uint8_t>* packet) {
  for (TrackState& t : tracks) {
    const uint64_t total = t.track.samples.size() / t.track.channels * t.track.channels;
    const uint64_t n = AudioEncoderTransformSize(t.encoder);
    const uint64_t out = AudioEncoderBlockOutput(t.encoder);
    // Sound up to the end of this frame's time plus the lead, in sample frames.
    const double seconds = double(index + 1) * settings.rateDenominator / settings.rateNumerator +
                           settings.soundLeadMs / 1000.0;
    uint64_t target = uint64_t(std::floor(seconds * t.track.sampleRate)) * t.track.channels;
    target = std::min(target, total);
    uint64_t blocks = (target + out - 1) / out;
    if (blocks <= t.blocksDone) {
      Put32(packet, 0);
      continue;
    }
    std::vector<uint8_t> body;
    const uint64_t pcmFrom = std::min(t.blocksDone * out, total);
    const uint64_t pcmTo = std::min(blocks * out, total);
    Put32(&body, uint32_t((pcmTo - pcmFrom) * 2));
    std::vector<int16_t> window(n);
    for (uint64_t b = t.blocksDone; b < blocks; ++b) {
      const uint64_t start = b * out;
      for (uint64_t i = 0; i < n; ++i) window[i] = start + i < total ? t.track.samples[start + i] : 0;
      AudioEncodeBlock(t.encoder, window.data(), &body);
    }
    t.blocksDone = blocks;
    t.decodedSize = std::max(t.decodedSize, uint32_t((pcmTo - pcmFrom) * 2));
    Put32(packet, uint32_t(body.size()));
    packet->insert(packet->end(), body.begin(), body.end());
    stats.audioBytes += body.size() + 4;
  }
}

bool MovieEncoderAddFrame(MovieEncoder* m, const Picture& picture, const uint8_t* alpha, uint32_t alphaStride,
                          std::string* error) {
  const MovieEncodeSettings& s = m->settings;
  if (picture.width != s.width || picture.height != s.height) {
    if (error) *error = "picture size differs from the movie's";
    return false;
  }
  if (s.alpha && !alpha) {
    if (error) *error = "alpha plane missing";
    return false;
  }
  const uint32_t index = uint32_t(m->packets.size());
  const uint32_t cw = PictureChromaWidth(picture);
  VideoSource source{picture.y.data(), picture.u.data(), picture.v.data(), alpha, picture.width, cw, alphaStride};

  // Key frames: the first, at the interval, and at scene changes.
  const uint32_t interval = s.keyInterval ? s.keyInterval : 10 * m->framesPerSecond;
  bool key = index == 0 || index - m->lastKey >= interval;
  if (!key && s.sceneCuts && m->havePrevious) {
    VideoSource prev{m->previous.y.data(), nullptr, nullptr, nullptr, m->previous.width, 0, 0};
    key = VideoSceneDifference(source, prev, s.width, s.height) > 40.0;
  }

  std::vector<uint8_t> packet;
  m->AddSound(index, &packet);
  const size_t soundBytes = packet.size();

  double quality = s.bitrateKbps ? m->rcQuality : s.quality;
  const uint32_t place = (index - m->lastKey) % kLiftPeriod;
  const double frameTarget = s.bitrateKbps * 1000.0 / 8.0 * s.rateDenominator / s.rateNumerator;
  if (s.bitrateKbps && !key && m->rcComplexity[1] > 0) {
    // The level that spends this frame's share on average over a lift
    // period: the target plus what earlier frames saved (or minus what they
    // overspent, a key frame included) spread over two seconds of frames.
    uint64_t spent = soundBytes;
    for (const auto& p : m->packets) spent += p.size();
    const double share = std::clamp(frameTarget + (frameTarget * index - double(spent)) / (2.0 * m->framesPerSecond),
                                    frameTarget * 0.2, frameTarget * 4);
    const double budget = std::max(1.0, share - soundBytes);
    auto spend = [&](double level) {
      double bytes = 0;
      for (uint32_t k = 0; k < kLiftPeriod; ++k) {
        const double c = m->rcComplexity[k] > 0 ? m->rcComplexity[k] : m->rcComplexity[1];
        bytes += c / ScaleForQuality(level + kLiftOffsets[k]);
      }
      return bytes / kLiftPeriod;
    };
    // Beyond these levels every frame of the period is at the end of the
    // scale: a level further out would only take longer to come back.
    const double lowest = -*std::max_element(kLiftOffsets, kLiftOffsets + kLiftPeriod);
    const double highest = 100 - *std::min_element(kLiftOffsets, kLiftOffsets + kLiftPeriod);
    double lo = lowest, hi = highest;
    for (int i = 0; i < 40; ++i) (spend((lo + hi) / 2) > budget ? hi : lo) = (lo + hi) / 2;
    const double last = std::clamp(m->rcQuality, lowest, highest);
    quality = std::clamp((lo + hi) / 2, std::max(lowest, last - 8), std::min(highest, last + 8));
  }
  double frameQuality = quality;
  if (!key) frameQuality += kLiftOffsets[place];
  // The last framesPerSecond - 1 packets plus this one must stay within the
  // peak limit (the player reads one second ahead by default).
  uint64_t window = 0;
  for (uint32_t k = 1; k < m->framesPerSecond && k <= index; ++k) window += m->packets[index - k].size();
  const uint64_t budget = s.peakLimit > window + 16 ? s.peakLimit - window - 16 : 0;
  for (int attempt = 0;; ++attempt) {
    VideoFrameParams params = VideoParamsForQuality(frameQuality);
    params.key = key;
    params.bitModel = kLiftOffsets[place] > 0 ? 1 : 0;
    if (!key && kLiftOffsets[place] > 0) {
      const double unlifted = ScaleForQuality(frameQuality - kLiftOffsets[place]);
      params.reuseError = unlifted * unlifted;
    }
    if (attempt >= 6) params.lambda = 1e12;  // the cheapest coding of every block
    packet.resize(soundBytes);
    VideoEncodeFrame(m->video, source, params, &packet);
    if (packet.size() % 4) packet.resize((packet.size() + 3) / 4 * 4, 0);
    if (s.bitrateKbps && index == 0 && attempt == 0) {
      // The first frame sets the starting quality: it is coded again when
      // it strays far from about six frames' share (bytes go roughly as one
      // over the quantiser scale).
      const double bytes = double(packet.size() - soundBytes), aim = 6 * frameTarget;
      if (bytes > 2 * aim || bytes < aim / 2) {
        quality = frameQuality = QualityForScale(ScaleForQuality(quality) * bytes / aim);
        continue;
      }
    }
    if (packet.size() <= budget || attempt >= 6) break;
    quality -= 12;
    frameQuality -= 12;
  }
  VideoEncoderCommit(m->video);

  if (s.bitrateKbps) {
    const double videoBytes = double(packet.size() - soundBytes);
    if (key && index == 0) {
      // No measure yet: inter frames are taken to cost a sixth of a key
      // frame at equal quality, which the first inter frame corrects.
      m->rcComplexity[1] = videoBytes / 6 * ScaleForQuality(frameQuality);
    } else if (!key) {
      const double c = videoBytes * ScaleForQuality(frameQuality);
      double& complexity = m->rcComplexity[place];
      complexity = complexity > 0 ? 0.6 * complexity + 0.4 * c : c;
    }
    if (!key) m->rcQuality = quality;
  }

  // Statistics on the visible area.
  uint32_t w, h, stride;
  const uint8_t* y = VideoEncoderPlane(m->video, 0, &w, &h, &stride);
  m->psnrSum[0] += PlanePsnr(y, stride, picture.y.data(), picture.width, picture.width, picture.height);
  if (!s.gray) {
    const uint8_t* u = VideoEncoderPlane(m->video, 1, &w, &h, &stride);
    const uint8_t* v = VideoEncoderPlane(m->video, 2, &w, &h, &stride);
    m->psnrSum[1] += PlanePsnr(u, stride, picture.u.data(), cw, cw, PictureChromaHeight(picture));
    m->psnrSum[2] += PlanePsnr(v, stride, picture.v.data(), cw, cw, PictureChromaHeight(picture));
  }
  m->stats.videoBytes += packet.size() - soundBytes;
  m->stats.keyFrames += key;
  if (key) m->lastKey = index;
  m->keyFlags.push_back(key);
  m->packets.push_back(std::move(packet));
  m->previous = picture;
  m->havePrevious = true;
  return true;
}

bool MovieEncoderBytes(MovieEncoder* m, std::vector<uint8_t>* movie, std::string* error) {
  const MovieEncodeSettings& s = m->settings;
  const uint32_t frames = uint32_t(m->packets.size());
  if (frames == 0) {
    if (error) *error = "no frames to write";
    return false;
  }
  const uint32_t trackCount = uint32_t(m->tracks.size());
  const uint64_t indexAt = 44 + 12ull * trackCount;
  uint64_t offset = indexAt + 4ull * (frames + 1);
  uint64_t total = offset;
  uint32_t largest = 0;
  for (const auto& p : m->packets) {
    total += p.size();
    largest = std::max(largest, uint32_t(p.size()));
  }
  if (total > 0xfffffff0ull) {
    if (error) *error = "movie larger than 4 GiB";
    return false;
  }
  movie->clear();
  movie->reserve(size_t(total));
  for (char c : {'V', 'X', 'M', s.revision}) movie->push_back(uint8_t(c));
  Put32(movie, uint32_t(total - 8));
  Put32(movie, frames);
  Put32(movie, largest);
  Put32(movie, frames);
  Put32(movie, s.width);
  Put32(movie, s.height);
  Put32(movie, s.rateNumerator);
  Put32(movie, s.rateDenominator);
  uint32_t flags = (s.alpha ? 0x100000u : 0) | (s.gray ? 0x20000u : 0) | ((s.scaleMode & 7) << 28);
  Put32(movie, flags);
  Put32(movie, trackCount);
  for (const TrackState& t : m->tracks) Put32(movie, t.decodedSize);
  for (const TrackState& t : m->tracks)
    Put32(movie, t.track.sampleRate | (t.track.channels == 2 ? 0x20000000u : 0) |
                     (t.track.wide ? 0x40000000u : 0) | 0x80000000u);
  for (const TrackState& t : m->tracks) Put32(movie, t.track.trackId);
  for (uint32_t i = 0; i < frames; ++i) {
    Put32(movie, uint32_t(offset) | (m->keyFlags[i] ? 1u : 0u));
    offset += m->packets[i].size();
  }
  Put32(movie, uint32_t(offset));
  for (const auto& p : m->packets) movie->insert(movie->end(), p.begin(), p.end());

  // Statistics of the finished movie.
  MovieEncodeStats& st = m->stats;
  st.frames = frames;
  st.totalBytes = movie->size();
  st.largestFrame = largest;
  st.psnrY = m->psnrSum[0] / frames;
  st.psnrU = m->psnrSum[1] / frames;
  st.psnrV = m->psnrSum[2] / frames;
  const uint32_t f = m->framesPerSecond;
  uint64_t peak = 0;
  if (frames > f) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < f; ++i) sum += m->packets[i].size();
    peak = sum;
    for (uint32_t i = f; i < frames; ++i) {
      sum += m->packets[i].size();
      sum -= m->packets[i - f].size();
      peak = std::max(peak, sum);
    }
  } else {
    peak = (offset - (indexAt + 4ull * (frames + 1))) * f / frames;
  }
  st.peakSecond = peak;
  return true;
}

bool FileWriteAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const char* problem = "";
  if (OutputFileWriteAll(path.c_str(), bytes.data(), bytes.size(), &problem)) return true;
  if (error) *error = "cannot write " + path + ": " + problem;
  return false;
}

bool MovieEncoderFinish(MovieEncoder* m, const std::string& path, std::string* error) {
  std::vector<uint8_t> movie;
  if (!MovieEncoderBytes(m, &movie, error)) return false;
  return FileWriteAtomically(path, movie, error);
}

MovieEncodeStats MovieEncoderGetStats(const MovieEncoder* m) { return m->stats; }

void MovieEncoderLastPicture(const MovieEncoder* m, Picture* picture) {
  const MovieEncodeSettings& s = m->settings;
  PictureResize(picture, s.width, s.height);
  uint32_t w, h, stride;
  const uint8_t* y = VideoEncoderPlane(m->video, 0, &w, &h, &stride);
  for (uint32_t r = 0; r < s.height; ++r) std::memcpy(&picture->y[size_t(r) * s.width], y + size_t(r) * stride, s.width);
  if (s.gray) return;
  const uint32_t cw = PictureChromaWidth(*picture), ch = PictureChromaHeight(*picture);
  const uint8_t* u = VideoEncoderPlane(m->video, 1, &w, &h, &stride);
  const uint8_t* v = VideoEncoderPlane(m->video, 2, &w, &h, &stride);
  for (uint32_t r = 0; r < ch; ++r) {
    std::memcpy(&picture->u[size_t(r) * cw], u + size_t(r) * stride, cw);
    std::memcpy(&picture->v[size_t(r) * cw], v + size_t(r) * stride, cw);
  }
}
