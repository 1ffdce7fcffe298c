/* vxmdec: decodes a VXM video stream into I420 pictures (A420 with the
 * alpha plane, GRAY8 for a greyscale movie).
 *
 * Every frame is drawn on top of the previous picture, so frames are
 * decoded in order from a key frame; a flush (a seek) starts a fresh
 * decoder. A damaged frame is decoded as far as its data goes, shown like
 * any other (the parts it could not redraw keep the previous picture) and
 * reported as a warning. */
#include <string.h>

#include <gst/video/video.h>
#include <vxm/vxm.h>

#include "gst/gstvxm.h"

GST_DEBUG_CATEGORY_STATIC(vxm_dec_debug);
#define GST_CAT_DEFAULT vxm_dec_debug

/* Element state. format is filled from caps, and decoder is built from format. output_format is
   chosen in set_format and stays UNKNOWN until then. decoder is NULL before caps arrive, after a
   failed creation and after stop. */
typedef struct {
  GstVideoDecoder parent;
  vxm_video_format format;
  vxm_video_decoder* decoder;
  GstVideoFormat output_format;
} GstVxmDec;

typedef struct {
  GstVideoDecoderClass parent_class;
} GstVxmDecClass;

G_DEFINE_TYPE(GstVxmDec, gst_vxm_dec, GST_TYPE_VIDEO_DECODER)

#define VXM_DEC(obj) ((GstVxmDec*)(obj))

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VXM_VIDEO_CAPS ", width = (int) [ 1, 16384 ], "
                                                               "height = (int) [ 1, 16384 ]"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, A420, GRAY8 }")));

/* Throws away any existing decoder and builds a fresh one for d->format, so format must already be
   filled. On failure it posts an error and leaves decoder NULL; handle_frame then refuses every
   frame as not negotiated. */
static gboolean make_decoder(GstVxmDec* d) {
  vxm_video_decoder_free(d->decoder);
  d->decoder = NULL;
  const int code = vxm_video_decoder_new(&d->format, VXM_OPEN_ALPHA, &d->decoder);
  if (code != VXM_OK) {
    GST_ELEMENT_ERROR(d, LIBRARY, INIT, ("The VXM video decoder could not be made."),
                      ("vxm_video_decoder_new: %s", vxm_error_name(code)));
    return FALSE;
  }
  return TRUE;
}

/* The caps must carry width, height and a one-character revision; anything else is refused. alpha
   and grayscale are optional and stay FALSE when absent. */
static gboolean set_format(GstVideoDecoder* dec, GstVideoCodecState* state) {
  GstVxmDec* d = VXM_DEC(dec);
  const GstStructure* s = gst_caps_get_structure(state->caps, 0);
  gint width = 0, height = 0;
  gboolean alpha = FALSE, grey = FALSE;
  const gchar* revision = gst_structure_get_string(s, "revision");
  if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
      revision == NULL || strlen(revision) != 1)
    return FALSE;
  gst_structure_get_boolean(s, "alpha", &alpha);
  gst_structure_get_boolean(s, "grayscale", &grey);
  d->format.width = (uint32_t)width;
  d->format.height = (uint32_t)height;
  /* The revision's character code becomes the format's revision value, e.g. "g" gives 103. */
  d->format.revision = (uint32_t)revision[0];
  d->format.flags = (alpha ? VXM_MOVIE_ALPHA : 0) | (grey ? VXM_MOVIE_GRAYSCALE : 0);
  if (!make_decoder(d)) return FALSE;
  /* Alpha wins: caps with both alpha and grayscale set produce A420, not GRAY8. */
  d->output_format = alpha ? GST_VIDEO_FORMAT_A420 : grey ? GST_VIDEO_FORMAT_GRAY8 : GST_VIDEO_FORMAT_I420;
  GstVideoCodecState* out = gst_video_decoder_set_output_state(dec, d->output_format, width, height, state);
  /* The planes are the decoder's values as they stand: limited range, as
   * for I420 (so a grey picture converts to I420 unchanged). */
  gst_video_colorimetry_from_string(&out->info.colorimetry, "bt601");
  gst_video_codec_state_unref(out);
  return gst_video_decoder_negotiate(dec);
}

static void copy_plane(GstVideoFrame* frame, guint plane, const uint8_t* from, uint32_t stride, uint32_t width,
                       uint32_t height) {
  guint8* to = GST_VIDEO_FRAME_PLANE_DATA(frame, plane);
  const gint to_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
  for (uint32_t row = 0; row < height; ++row) memcpy(to + (gsize)row * to_stride, from + (gsize)row * stride, width);
}

/* Each input buffer is one whole frame. It is decoded, then the picture is copied plane by plane
   into a frame allocated downstream. Every error path drops the frame so the base class does not
   keep it. */
static GstFlowReturn handle_frame(GstVideoDecoder* dec, GstVideoCodecFrame* frame) {
  GstVxmDec* d = VXM_DEC(dec);
  /* No caps have arrived yet, or building the decoder failed. */
  if (d->decoder == NULL) {
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstMapInfo in;
  if (!gst_buffer_map(frame->input_buffer, &in, GST_MAP_READ)) {
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_ERROR;
  }
  vxm_picture picture;
  const int code = vxm_video_decode(d->decoder, in.data, in.size, &picture, sizeof picture);
  gst_buffer_unmap(frame->input_buffer, &in);
  /* Only a hard decode failure ends the stream. The decoder's own message becomes the user-facing
     text and the result code goes into the debug text. */
  if (code != VXM_OK) {
    GST_ELEMENT_ERROR(d, STREAM, DECODE, ("%s", vxm_video_decoder_error(d->decoder)),
                      ("vxm_video_decode: %s", vxm_error_name(code)));
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_ERROR;
  }
  /* A damaged frame still goes on to be shown; this warning is its only trace. */
  if (picture.damaged) {
    GST_ELEMENT_WARNING(d, STREAM, DECODE, ("A frame of the movie is damaged."),
                        ("the frame at %" GST_TIME_FORMAT " met bad or missing data", GST_TIME_ARGS(frame->pts)));
  }
  GstFlowReturn ret = gst_video_decoder_allocate_output_frame(dec, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(dec, frame);
    return ret;
  }
  /* The output state gives the plane layout for mapping. Its reference is released on both paths
     below. */
  GstVideoCodecState* state = gst_video_decoder_get_output_state(dec);
  GstVideoFrame out;
  if (!gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE)) {
    gst_video_codec_state_unref(state);
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_ERROR;
  }
  copy_plane(&out, 0, picture.y, picture.y_stride, picture.width, picture.height);
  /* GRAY8 has a single plane, so chroma is copied only for I420 and A420. */
  if (d->output_format != GST_VIDEO_FORMAT_GRAY8) {
    copy_plane(&out, 1, picture.u, picture.chroma_stride, picture.chroma_width, picture.chroma_height);
    copy_plane(&out, 2, picture.v, picture.chroma_stride, picture.chroma_width, picture.chroma_height);
  }
  if (d->output_format == GST_VIDEO_FORMAT_A420) {
    /* Sometimes an A420 output receives a picture without an alpha plane. Each row of plane 3 is
       then set to 255 (fully opaque), so the output never carries leftover buffer contents. */
    if (picture.alpha != NULL) {
      copy_plane(&out, 3, picture.alpha, picture.alpha_stride, picture.width, picture.height);
    } else {
      for (uint32_t row = 0; row < picture.height; ++row)
        memset((guint8*)GST_VIDEO_FRAME_PLANE_DATA(&out, 3) + (gsize)row * GST_VIDEO_FRAME_PLANE_STRIDE(&out, 3),
               255, picture.width);
    }
  }
  gst_video_frame_unmap(&out);
  gst_video_codec_state_unref(state);
  return gst_video_decoder_finish_frame(dec, frame);
}

/* Each frame is drawn over the previous picture, so a flush rebuilds the decoder from scratch.
   Before caps there is no decoder and nothing to reset. */
static gboolean flush(GstVideoDecoder* dec) {
  GstVxmDec* d = VXM_DEC(dec);
  return d->decoder == NULL || make_decoder(d);
}

/* Frees the decoder; the next set_format builds a new one. */
static gboolean stop(GstVideoDecoder* dec) {
  GstVxmDec* d = VXM_DEC(dec);
  vxm_video_decoder_free(d->decoder);
  d->decoder = NULL;
  return TRUE;
}

static void gst_vxm_dec_class_init(GstVxmDecClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* dec_class = GST_VIDEO_DECODER_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "VXM video decoder", "Codec/Decoder/Video",
                                        "Decodes VXM video into I420, A420 or GRAY8 pictures", "VexoPlay");
  dec_class->set_format = set_format;
  dec_class->handle_frame = handle_frame;
  dec_class->flush = flush;
  dec_class->stop = stop;
  GST_DEBUG_CATEGORY_INIT(vxm_dec_debug, "vxmdec", 0, "VXM video decoder");
}

static void gst_vxm_dec_init(GstVxmDec* d) {
  GstVideoDecoder* dec = GST_VIDEO_DECODER(d);
  /* Packetized means one frame per input buffer, with no parsing by the base class. needs_format
     means frames are not handed to handle_frame before caps. */
  gst_video_decoder_set_packetized(dec, TRUE);
  gst_video_decoder_set_needs_format(dec, TRUE);
  /* Damage is reported frame by frame; it never ends playback. */
  gst_video_decoder_set_max_errors(dec, -1);
  d->output_format = GST_VIDEO_FORMAT_UNKNOWN;
}
