// The VXM encoder: video planes, audio blocks and the container, plus the
// readers of its inputs (Y4M 4:2:0 8-bit, PCM WAV) and the generator of the
// project's demo content.
//
// Typical use: MovieEncoderOpen with the settings and the sound tracks, then
// MovieEncoderAddFrame per picture, then MovieEncoderFinish, which writes the
// movie to a temporary file and renames it onto the target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "video/video.h"

// ------------------------------------------------------------- pictures

// A planar 4:2:0 picture of w x h pixels; chroma planes are (w + 1) / 2 by
// (h + 1) / 2. u is the blue difference, v the red difference.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

// Allocates the planes of a picture (contents zero).
void PictureResize(Picture* picture, uint32_t width, uint32_t height);
inline uint32_t PictureChromaWidth(const Picture& p) { return (p.width + 1) / 2; }
inline uint32_t PictureChromaHeight(const Picture& p) { return (p.height + 1) / 2; }

// Peak signal-to-noise ratio in dB between two planes of equal size (99 when equal).
double PlanePsnr(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride, uint32_t width,
                 uint32_t height);

// ---------------------------------------------------------------- video

// Block kinds of a plane: BlockKind in video/video.h (bit k of
// VideoEncoderConfig::allowedKinds).
inline constexpr uint32_t kAllBlockKinds = 0x3ff;
inline constexpr uint32_t kAllSubKinds = (1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9);

struct VideoEncoderConfig {
  uint32_t width = 0, height = 0;
  char revision = 'i';   // 'f', 'g', 'h' or 'i'
  bool gray = false;     // no chroma planes
  bool alpha = false;    // an alpha plane with luma geometry
  // Block kinds and doubled sub-kinds the encoder may choose. Key frames use
  // only kinds that do not read the previous picture; a block that no allowed
  // kind can code gets a solid colour (or, in inter frames, a copy).
  uint32_t allowedKinds = kAllBlockKinds;
  uint32_t allowedSubKinds = kAllSubKinds;
  // How code-tree symbol maps are written: 0 the shorter form, 1 explicit
  // lists, 2 shuffles. Chunks of at most maxChunkValues values (0: any).
  int mapForm = 0;
  uint32_t maxChunkValues = 0;
  // Motion search over every vector of +-15 (slow) instead of the predicted
  // search from neighbouring and earlier vectors.
  bool fullSearch = false;
  // Chroma planes coded on a second thread while luma is coded; false keeps
  // every plane on the calling thread. The bytes are the same either way.
  bool chromaThread = true;
};

// What one frame is encoded with.
struct VideoFrameParams {
  bool key = false;    // code without the previous picture
  double lambda = 20;  // weight of a bit against squared pixel error
  int quant = 8;       // central transform quantiser index 0..15
  // Frames coded alike (0 or 1: the finer frames of a lift period apart
  // from the rest) learn their block kinds' and vectors' bits from each
  // other.
  int bitModel = 0;
  // In a lifted frame, the mean squared error per pixel of the coding the
  // lift starts from (0: not lifted). A luma block that the previous picture
  // already predicts within it is likely reused by the frames that follow,
  // so it is coded with a finer lambda than the frame's.
  double reuseError = 0;
};
inline constexpr int kVideoBitModels = 2;

// Quantiser and rate-distortion weight for a quality 0..100 (fractional
// values allowed, for rate control).
VideoFrameParams VideoParamsForQuality(double quality);

struct VideoEncoder;

// Opens an encoder (null for an unusable size: 0, or above 16384).
VideoEncoder* VideoEncoderOpen(const VideoEncoderConfig& config);
void VideoEncoderClose(VideoEncoder* encoder);

// Source planes of one frame, visible size; alpha only when configured.
struct VideoSource {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  const uint8_t* alpha;
  uint32_t yStride, uvStride, alphaStride;
};

// Encodes one frame's video part (size words included) and appends it to
// out. The result becomes the reference only after VideoEncoderCommit, so a
// frame can be encoded again with other parameters.
void VideoEncodeFrame(VideoEncoder* encoder, const VideoSource& source, const VideoFrameParams& params,
                      std::vector<uint8_t>* out);
void VideoEncoderCommit(VideoEncoder* encoder);

// The picture the decoder rebuilds from the last encoded frame: plane 0 luma,
// 1 blue difference, 2 red difference, 3 alpha; the decoded area (visible
// size rounded up to 8), `stride` bytes per row.
const uint8_t* VideoEncoderPlane(const VideoEncoder* encoder, int plane, uint32_t* width, uint32_t* height,
                                 uint32_t* stride);

// Block kinds chosen in the last encoded frame, all planes (index = kind).
const uint64_t* VideoEncoderKindCounts(const VideoEncoder* encoder);

// Mean absolute luma difference of two pictures (every 4th pixel), for
// scene-change detection.
double VideoSceneDifference(const VideoSource& a, const VideoSource& b, uint32_t width, uint32_t height);

// ---------------------------------------------------------------- audio

struct AudioEncoder;

// Opens an encoder for a rate (1..65535 Hz) and 1 or 2 channels; quality 0..100.
AudioEncoder* AudioEncoderOpen(uint32_t sampleRate, uint32_t channels, double quality);
void AudioEncoderClose(AudioEncoder* encoder);
// n: interleaved samples one block spans; the block outputs n - n/16 of them
// and overlaps the next block by n/16.
uint32_t AudioEncoderTransformSize(const AudioEncoder* encoder);
uint32_t AudioEncoderBlockOutput(const AudioEncoder* encoder);
// Encodes the next block from n interleaved 16-bit samples (block k spans
// samples k * output .. k * output + n - 1) and appends its bytes to out.
void AudioEncodeBlock(AudioEncoder* encoder, const int16_t* samples, std::vector<uint8_t>* out);

// ---------------------------------------------------------------- inputs

// Reads Y4M 4:2:0 8-bit pictures frame by frame.
class Y4mReader {
 public:
  Y4mReader() = default;
  ~Y4mReader();
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  // Opens and checks the stream header; false with a message on refusal.
  // "-" is standard input.
  bool Open(const std::string& path, std::string* error);
  // Reads the next picture; false at the end (error empty) or on a damaged
  // frame (error set).
  bool ReadFrame(Picture* picture, std::string* error);
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t RateNumerator() const { return rateNumerator_; }
  uint32_t RateDenominator() const { return rateDenominator_; }
  // Frames in the file, from its size (0 when unknown).
  uint64_t FrameCountEstimate() const { return frameEstimate_; }
  // The header's pixel aspect ("A10:11") and chroma ("C420mpeg2") tags as
  // written, empty when absent.
  const std::string& AspectTag() const { return aspect_; }
  const std::string& ChromaTag() const { return chroma_; }
  // The pictures are converted to 4:2:0 8-bit as they are read: another
  // chroma layout (each 4:2:0 sample the mean over its 2x2 pixels; mono
  // gives neutral chroma) or deeper samples (rounded to 8 bits).
  bool Converts() const { return mono_ || shiftX_ != 1 || shiftY_ != 1 || depth_ != 8; }

 private:
  uint32_t InputChromaWidth() const;
  uint32_t InputChromaHeight() const;
  bool ReadSamples(uint8_t* out, size_t count);
  bool ReadChromaPlane(const Picture* picture, std::vector<uint8_t>* plane);

  void* file_ = nullptr;
  std::string aspect_, chroma_;
  uint32_t width_ = 0, height_ = 0, rateNumerator_ = 30, rateDenominator_ = 1;
  uint64_t frameEstimate_ = 0;
  // The input's layout: chroma 2^shiftX_ x 2^shiftY_ smaller than luma (none
  // when mono_), bits per sample.
  uint32_t shiftX_ = 1, shiftY_ = 1, depth_ = 8;
  bool mono_ = false;
  std::vector<uint8_t> wide_, rows_;  // read buffers for the conversions
};

struct WavSound {
  uint32_t sampleRate = 0, channels = 0, bitsPerSample = 0;
  std::vector<int16_t> samples;  // interleaved, 8-bit input widened to 16 bits, deeper rounded
};

// Reads a PCM WAV file (8, 16, 24 or 32-bit integer or 32 or 64-bit
// floating-point samples, mono or stereo, 1..65535 Hz); samples deeper than
// 16 bits are rounded to 16 (bitsPerSample then says 16).
bool WavRead(const std::string& path, WavSound* sound, std::string* error);
// The same from bytes in memory.
bool WavParse(const uint8_t* data, size_t size, WavSound* sound, std::string* error);

// The one WAV writer: the 44-byte header of a PCM WAV file holding dataBytes
// of samples (a streamed file whose length is not known yet says
// kWavMaxData), and whole files.
inline constexpr size_t kWavHeaderBytes = 44;
inline constexpr uint32_t kWavMaxData = 0xFFFFFFFFu - 36;  // the RIFF size must fit 32 bits
std::array<uint8_t, kWavHeaderBytes> WavHeader(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                                               uint32_t dataBytes);
// Writes a Y4M stream header / one frame, and a PCM WAV file (tools).
std::string Y4mHeaderText(uint32_t width, uint32_t height, uint32_t rateNumerator, uint32_t rateDenominator);
void Y4mAppendFrame(const Picture& picture, std::vector<uint8_t>* out);
std::vector<uint8_t> WavBytes(const std::vector<int16_t>& samples, uint32_t sampleRate, uint32_t channels,
                              uint32_t bitsPerSample);

// ---------------------------------------------------------------- movies

struct MovieAudioTrack {
  std::vector<int16_t> samples;  // interleaved 16-bit
  uint32_t sampleRate = 0, channels = 0;
  bool wide = true;  // played as 16-bit (else 8-bit)
  uint32_t trackId = 0;
};

struct MovieEncodeSettings {
  uint32_t width = 0, height = 0;
  uint32_t rateNumerator = 30, rateDenominator = 1;
  char revision = 'i';
  bool gray = false;
  bool alpha = false;
  uint32_t scaleMode = 0;         // 0..7, kept in the header's flags
  double quality = 75;            // 0..100, used when bitrate is 0
  uint32_t bitrateKbps = 0;       // video and sound together
  double audioQuality = -1;       // -1: follow quality
  uint32_t keyInterval = 0;       // frames between key frames; 0: ten seconds
  bool sceneCuts = true;          // key frames at scene changes
  uint32_t peakLimit = 1048500;   // largest one-second data (the player's default read buffer)
  uint32_t soundLeadMs = 750;     // how far sound runs ahead of the picture in the packets
  VideoEncoderConfig video;       // kinds and forms (sizes and flags come from above)
};

struct MovieEncoder;

// Checks the settings and tracks; null with a message when they cannot be encoded.
MovieEncoder* MovieEncoderOpen(const MovieEncodeSettings& settings, std::vector<MovieAudioTrack> tracks,
                               std::string* error);
void MovieEncoderClose(MovieEncoder* encoder);
// Encodes the next frame (alpha: luma-sized plane, when configured).
bool MovieEncoderAddFrame(MovieEncoder* encoder, const Picture& picture, const uint8_t* alpha,
                          uint32_t alphaStride, std::string* error);
// The whole movie as bytes (header, tables, index, packets).
bool MovieEncoderBytes(MovieEncoder* encoder, std::vector<uint8_t>* movie, std::string* error);
// Writes the movie to path through a temporary file in the same folder,
// renamed over path only when complete.
bool MovieEncoderFinish(MovieEncoder* encoder, const std::string& path, std::string* error);

struct MovieEncodeStats {
  uint32_t frames = 0, keyFrames = 0;
  uint64_t videoBytes = 0, audioBytes = 0, totalBytes = 0;
  double psnrY = 0, psnrU = 0, psnrV = 0;  // mean over frames, visible area
  uint32_t largestFrame = 0;
  uint64_t peakSecond = 0;
};
MovieEncodeStats MovieEncoderGetStats(const MovieEncoder* encoder);
// The reconstructed picture of the last frame (what a decoder shows).
void MovieEncoderLastPicture(const MovieEncoder* encoder, Picture* picture);

// Writes `bytes` to path through a temporary file renamed when complete.
bool FileWriteAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// ---------------------------------------------------------------- demo content

// Frame `index` of the demo clip at any size: a camera pan over a generated
// landscape with a balloon drifting across. Deterministic.
void DemoRenderFrame(uint32_t index, uint32_t framesPerSecondTimes1000, Picture* picture);
// The closing card's picture (any size; the player's is 224 x 252).
void DemoRenderCard(Picture* picture);
// `seconds` of the demo music: interleaved 16-bit stereo at sampleRate.
std::vector<int16_t> DemoRenderMusic(double seconds, uint32_t sampleRate);
