// vxmenc's way into the encoder module (see movie_encoder.h).
#include "gst/movie_encoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"

struct GstVxmMovieEncoder {
  MovieEncoder* movie = nullptr;
  Picture picture;
  std::vector<uint8_t> bytes;
};

namespace {

thread_local std::string last_error;

const char* Keep(const std::string& error) {
  last_error = error;
  return last_error.c_str();
}

void CopyPlane(const uint8_t* from, uint32_t stride, uint32_t width, uint32_t height, std::vector<uint8_t>* to) {
  for (uint32_t row = 0; row < height; ++row) std::memcpy(to->data() + size_t(row) * width, from + size_t(row) * stride, width);
}

}  // namespace

GstVxmMovieEncoder* gst_vxm_movie_encoder_new(const GstVxmMovieSettings* s, const char** error) {
  MovieEncodeSettings settings;
  settings.width = s->width;
  settings.height = s->height;
  settings.rateNumerator = s->rate_numerator;
  settings.rateDenominator = s->rate_denominator;
  settings.bitrateKbps = s->bitrate_kbps;
  settings.quality = s->quality;
  settings.keyInterval = s->key_interval;
  std::string text;
  MovieEncoder* movie = MovieEncoderOpen(settings, {}, &text);
  if (movie == nullptr) {
    *error = Keep(text);
    return nullptr;
  }
  auto* encoder = new GstVxmMovieEncoder;
  encoder->movie = movie;
  PictureResize(&encoder->picture, s->width, s->height);
  return encoder;
}

void gst_vxm_movie_encoder_free(GstVxmMovieEncoder* encoder) {
  if (encoder == nullptr) return;
  MovieEncoderClose(encoder->movie);
  delete encoder;
}

int gst_vxm_movie_encoder_add(GstVxmMovieEncoder* encoder, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                              uint32_t y_stride, uint32_t uv_stride, const char** error) {
  Picture& p = encoder->picture;
  CopyPlane(y, y_stride, p.width, p.height, &p.y);
  CopyPlane(u, uv_stride, PictureChromaWidth(p), PictureChromaHeight(p), &p.u);
  CopyPlane(v, uv_stride, PictureChromaWidth(p), PictureChromaHeight(p), &p.v);
  std::string text;
  if (!MovieEncoderAddFrame(encoder->movie, p, nullptr, 0, &text)) {
    *error = Keep(text);
    return 0;
  }
  return 1;
}

int gst_vxm_movie_encoder_finish(GstVxmMovieEncoder* encoder, const uint8_t** bytes, size_t* size,
                                 const char** error) {
  std::string text;
  if (!MovieEncoderBytes(encoder->movie, &encoder->bytes, &text)) {
    *error = Keep(text);
    return 0;
  }
  *bytes = encoder->bytes.data();
  *size = encoder->bytes.size();
  return 1;
}
