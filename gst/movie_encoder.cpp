// vxmenc's way into the encoder module (see movie_encoder.h).
#include "gst/movie_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"

// Owns one encoder-module movie plus two buffers. The picture is sized once at creation and
// refilled for every frame. The byte vector holds the finished movie and lives as long as this
// struct, which lets finish hand out a pointer into it.
struct GstVxmMovieEncoder {
  MovieEncoder* movie = nullptr;
  Picture picture;
  std::vector<uint8_t> bytes;
};

namespace {

// Every error text handed to a caller is stored here, one per thread. Keep overwrites it, so a
// text stays valid only until the next failure on the same thread.
thread_local std::string last_error;

const char* Keep(const std::string& error) {
  last_error = error;
  return last_error.c_str();
}

// Copies height rows of width bytes from a strided source into a packed buffer, where row r starts
// at r * width. For example, 640-wide luma with stride 704 drops 64 padding bytes per row. The
// target must already hold width * height bytes.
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
  settings.gray = s->gray != 0;
  settings.alpha = s->alpha != 0;
  std::string text;
  MovieEncoder* movie = MovieEncoderOpen(settings, {}, &text);
  if (movie == nullptr) {
    *error = Keep(text);
    return nullptr;
  }
  auto* encoder = new GstVxmMovieEncoder;
  encoder->movie = movie;
  // The planes get their size only here; every later frame reuses them.
  PictureResize(&encoder->picture, s->width, s->height);
  // A grey movie's chroma is never coded; neutral all the same.
  std::fill(encoder->picture.u.begin(), encoder->picture.u.end(), uint8_t(128));
  std::fill(encoder->picture.v.begin(), encoder->picture.v.end(), uint8_t(128));
  return encoder;
}

void gst_vxm_movie_encoder_free(GstVxmMovieEncoder* encoder) {
  if (encoder == nullptr) return;
  MovieEncoderClose(encoder->movie);
  delete encoder;
}

int gst_vxm_movie_encoder_add(GstVxmMovieEncoder* encoder, const GstVxmPlanes* planes, const char** error) {
  Picture& p = encoder->picture;
  CopyPlane(planes->y, planes->y_stride, p.width, p.height, &p.y);
  // With no chroma given (a grey movie), u and v keep the 128 fill from creation.
  if (planes->u != nullptr && planes->v != nullptr) {
    CopyPlane(planes->u, planes->uv_stride, PictureChromaWidth(p), PictureChromaHeight(p), &p.u);
    CopyPlane(planes->v, planes->uv_stride, PictureChromaWidth(p), PictureChromaHeight(p), &p.v);
  }
  std::string text;
  // Alpha is not copied: its pointer and stride only have to stay valid for this call.
  if (!MovieEncoderAddFrame(encoder->movie, p, planes->alpha, planes->alpha_stride, &text)) {
    *error = Keep(text);
    return 0;
  }
  return 1;
}

int gst_vxm_movie_encoder_finish(GstVxmMovieEncoder* encoder, const uint8_t** bytes, size_t* size,
                                 const char** error) {
  std::string text;
  // On success the bytes land in the struct's own vector, which stays alive for the pointer
  // returned below.
  if (!MovieEncoderBytes(encoder->movie, &encoder->bytes, &text)) {
    *error = Keep(text);
    return 0;
  }
  *bytes = encoder->bytes.data();
  *size = encoder->bytes.size();
  return 1;
}
