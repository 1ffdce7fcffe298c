/* The project's movie encoder as vxmenc uses it: a C face on the encoder
 * module, for pictures in 4:2:0 planes (luma alone for a grey movie, an
 * alpha plane the size of luma for a movie with alpha). */
#ifndef GSTVXM_MOVIE_ENCODER_H
#define GSTVXM_MOVIE_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GstVxmMovieEncoder GstVxmMovieEncoder;

typedef struct {
  uint32_t width, height;
  uint32_t rate_numerator, rate_denominator;
  uint32_t bitrate_kbps; /* 0: by quality */
  double quality;        /* 0..100 */
  uint32_t key_interval; /* frames between key frames; 0: the encoder's default */
  int gray, alpha;
} GstVxmMovieSettings;

/* Null when the settings cannot be encoded; *error (never null then) says
 * why and stays valid until the next call on any encoder of this thread. */
GstVxmMovieEncoder* gst_vxm_movie_encoder_new(const GstVxmMovieSettings* settings, const char** error);
void gst_vxm_movie_encoder_free(GstVxmMovieEncoder* encoder);
/* The planes of one picture: luma and alpha width x height, chroma
 * (width + 1) / 2 x (height + 1) / 2; chroma null for a grey movie, alpha
 * null without alpha. */
typedef struct {
  const uint8_t *y, *u, *v, *alpha;
  uint32_t y_stride, uv_stride, alpha_stride;
} GstVxmPlanes;

/* Encodes the next picture. 0 on failure, with *error set as above. */
int gst_vxm_movie_encoder_add(GstVxmMovieEncoder* encoder, const GstVxmPlanes* planes, const char** error);
/* The whole movie (header, tables, index, packets); the bytes stay valid
 * until the encoder is freed. 0 on failure, with *error set as above. */
int gst_vxm_movie_encoder_finish(GstVxmMovieEncoder* encoder, const uint8_t** bytes, size_t* size,
                                 const char** error);

#ifdef __cplusplus
}
#endif

#endif
