// The encoder's input readers: Y4M pictures (the reader takes a path, so the
// bytes go through a scratch file) and PCM WAV sound from memory.
#include <string>

#include "encoder/encoder.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

int FuzzY4m(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("input.y4m");
  if (!FuzzWriteFile(path, data, size)) return 0;
  Y4mReader reader;
  std::string error;
  if (!reader.Open(path, &error)) {
    FuzzCheck(!error.empty(), "y4m: a refused stream says why");
    return 0;
  }
  FuzzCheck(reader.Width() >= 1 && reader.Height() >= 1 && reader.RateNumerator() != 0 &&
                reader.RateDenominator() != 0,
            "y4m: an accepted stream has a size and a rate");
  Picture picture;
  // Each whole frame needs its bytes from the file, so the loop ends.
  for (int frames = 0; reader.ReadFrame(&picture, &error); ++frames) {
    FuzzCheck(picture.width == reader.Width() && picture.height == reader.Height() &&
                  picture.y.size() == size_t(picture.width) * picture.height &&
                  picture.u.size() == size_t(PictureChromaWidth(picture)) * PictureChromaHeight(picture) &&
                  picture.v.size() == picture.u.size(),
              "y4m: a frame has the stream's planes");
    FuzzCheck(uint64_t(frames + 1) * picture.y.size() <= size, "y4m: no frame without its bytes");
  }
  return 0;
}

int FuzzWav(const uint8_t* data, size_t size) {
  WavSound sound;
  std::string error;
  if (!WavParse(data, size, &sound, &error)) {
    FuzzCheck(!error.empty(), "wav: a refused file says why");
    return 0;
  }
  FuzzCheck(sound.sampleRate >= 1 && sound.sampleRate <= 65535 && (sound.channels == 1 || sound.channels == 2) &&
                (sound.bitsPerSample == 8 || sound.bitsPerSample == 16),
            "wav: an accepted file has a usable format");
  FuzzCheck(sound.samples.size() % sound.channels == 0, "wav: whole sample frames");
  FuzzCheck(sound.samples.size() * sound.bitsPerSample / 8 <= size, "wav: no samples without their bytes");
  return 0;
}
