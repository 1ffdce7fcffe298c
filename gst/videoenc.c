/* vxmenc: encodes I420 pictures (A420 into a movie with alpha, GRAY8 into a
 * grey movie) into a whole VXM movie with the project's encoder, ready for
 * a filesink.
 *
 * The movie's index and header come before its packets and give every
 * frame's place, so nothing can go out before the last picture: the
 * pictures are encoded as they come and the movie leaves as one buffer at
 * the end of the stream. A flush (a seek upstream) starts the movie over. */
#include <gst/video/video.h>

#include "gst/gstvxm.h"
#include "gst/movie_encoder.h"

GST_DEBUG_CATEGORY_STATIC(vxm_enc_debug);
#define GST_CAT_DEFAULT vxm_enc_debug

enum { PROP_0, PROP_BITRATE, PROP_QUALITY, PROP_KEY_INTERVAL };

#define DEFAULT_BITRATE 0
#define DEFAULT_QUALITY 75.0
#define DEFAULT_KEY_INTERVAL 0

/* settings mixes property values (bitrate, quality, key interval) with caps-derived fields. The
   object lock guards it because properties can be set from other threads. movie stays NULL until
   the first picture after set_format, flush or finish. frames counts the pictures successfully
   added to the current movie. */
typedef struct {
  GstVideoEncoder parent;
  GstVxmMovieSettings settings;
  GstVideoInfo info; /* of the pictures coming in */
  GstVxmMovieEncoder* movie;
  guint frames;
} GstVxmEnc;

typedef struct {
  GstVideoEncoderClass parent_class;
} GstVxmEncClass;

G_DEFINE_TYPE(GstVxmEnc, gst_vxm_enc, GST_TYPE_VIDEO_ENCODER)

#define VXM_ENC(obj) ((GstVxmEnc*)(obj))

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { I420, A420, GRAY8 }, width = (int) [ 1, 16384 ], "
                    "height = (int) [ 1, 16384 ], framerate = (fraction) [ 1/65535, 65535/1 ]"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VXM_MOVIE_CAPS));

/* Frees the current movie (the wrapper accepts NULL) and zeroes the count. set_format, finish,
   flush, stop and finalize all go through here, so each leaves the element ready to start a new
   movie. */
static void drop_movie(GstVxmEnc* e) {
  gst_vxm_movie_encoder_free(e->movie);
  e->movie = NULL;
  e->frames = 0;
}

/* A fresh movie with the properties as they are now. */
static gboolean start_movie(GstVxmEnc* e) {
  drop_movie(e);
  GST_OBJECT_LOCK(e);
  /* Copied under the lock so the encoder gets one consistent set even if a property changes
     meanwhile. */
  GstVxmMovieSettings settings = e->settings;
  GST_OBJECT_UNLOCK(e);
  const char* error = NULL;
  e->movie = gst_vxm_movie_encoder_new(&settings, &error);
  if (e->movie == NULL) {
    /* The error text belongs to this thread's store and stays valid while the message is
       formatted. */
    GST_ELEMENT_ERROR(e, LIBRARY, SETTINGS, ("The pictures cannot be encoded: %s.", error), (NULL));
    return FALSE;
  }
  return TRUE;
}

static gboolean set_format(GstVideoEncoder* enc, GstVideoCodecState* state) {
  GstVxmEnc* e = VXM_ENC(enc);
  /* Caps may change only before the first picture of a movie. Once pictures went into the encoder,
     its size and layout are fixed. */
  if (e->frames != 0) {
    GST_ELEMENT_ERROR(e, STREAM, FORMAT, ("The picture format changed within the movie."), (NULL));
    return FALSE;
  }
  GST_OBJECT_LOCK(e);
  e->settings.width = (uint32_t)GST_VIDEO_INFO_WIDTH(&state->info);
  e->settings.height = (uint32_t)GST_VIDEO_INFO_HEIGHT(&state->info);
  e->settings.rate_numerator = (uint32_t)GST_VIDEO_INFO_FPS_N(&state->info);
  e->settings.rate_denominator = (uint32_t)GST_VIDEO_INFO_FPS_D(&state->info);
  /* The format picks the movie kind: GRAY8 sets gray, A420 sets alpha, and I420 leaves both 0. */
  e->settings.gray = GST_VIDEO_INFO_FORMAT(&state->info) == GST_VIDEO_FORMAT_GRAY8;
  e->settings.alpha = GST_VIDEO_INFO_FORMAT(&state->info) == GST_VIDEO_FORMAT_A420;
  GST_OBJECT_UNLOCK(e);
  /* Kept for mapping each incoming buffer in handle_frame. */
  e->info = state->info;
  /* The movie itself is built lazily by the first picture, so property changes made before then
     still take effect. */
  drop_movie(e);
  GstVideoCodecState* out =
      gst_video_encoder_set_output_state(enc, gst_caps_new_empty_simple(GST_VXM_MOVIE_CAPS), state);
  gst_video_codec_state_unref(out);
  return gst_video_encoder_negotiate(enc);
}

static GstFlowReturn handle_frame(GstVideoEncoder* enc, GstVideoCodecFrame* frame) {
  GstVxmEnc* e = VXM_ENC(enc);
  /* The first picture after set_format, flush or finish creates the movie. */
  if (e->movie == NULL && !start_movie(e)) {
    /* A frame finished without an output buffer is released and nothing is pushed. */
    gst_video_encoder_finish_frame(enc, frame);
    return GST_FLOW_ERROR;
  }
  GstVideoFrame picture;
  if (!gst_video_frame_map(&picture, &e->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_encoder_finish_frame(enc, frame);
    GST_ELEMENT_ERROR(e, STREAM, ENCODE, ("A picture could not be read."), (NULL));
    return GST_FLOW_ERROR;
  }
  /* Starts as luma only, with NULL pointers and zero strides for the other planes. Chroma and
     alpha are filled in below as the movie's kind requires. */
  GstVxmPlanes planes = {GST_VIDEO_FRAME_COMP_DATA(&picture, 0), NULL, NULL, NULL,
                         (uint32_t)GST_VIDEO_FRAME_COMP_STRIDE(&picture, 0), 0, 0};
  /* A grey movie passes NULL chroma, so the wrapper keeps its neutral chroma planes. */
  if (!e->settings.gray) {
    planes.u = GST_VIDEO_FRAME_COMP_DATA(&picture, 1);
    planes.v = GST_VIDEO_FRAME_COMP_DATA(&picture, 2);
    planes.uv_stride = (uint32_t)GST_VIDEO_FRAME_COMP_STRIDE(&picture, 1);
  }
  if (e->settings.alpha) {
    planes.alpha = GST_VIDEO_FRAME_COMP_DATA(&picture, 3);
    planes.alpha_stride = (uint32_t)GST_VIDEO_FRAME_COMP_STRIDE(&picture, 3);
  }
  const char* error = NULL;
  const int ok = gst_vxm_movie_encoder_add(e->movie, &planes, &error);
  /* Plane pointers only need to stay valid through the add call, so the picture is unmapped right
     after it. */
  gst_video_frame_unmap(&picture);
  /* The frame's data goes out with the whole movie: nothing to push now. */
  gst_video_encoder_finish_frame(enc, frame);
  if (!ok) {
    GST_ELEMENT_ERROR(e, STREAM, ENCODE, ("A picture could not be encoded: %s.", error), (NULL));
    return GST_FLOW_ERROR;
  }
  /* The count grows only after success, so a failed first picture still lets caps change. */
  ++e->frames;
  return GST_FLOW_OK;
}

/* The end of the stream: the movie, from the start of the file. */
static GstFlowReturn finish(GstVideoEncoder* enc) {
  GstVxmEnc* e = VXM_ENC(enc);
  /* Reached at end of stream with no picture, e.g. EOS straight after caps or after a flush. */
  if (e->frames == 0) {
    GST_ELEMENT_ERROR(e, STREAM, ENCODE, ("No pictures came: a movie needs at least one."), (NULL));
    return GST_FLOW_ERROR;
  }
  const uint8_t* bytes = NULL;
  size_t size = 0;
  const char* error = NULL;
  if (!gst_vxm_movie_encoder_finish(e->movie, &bytes, &size, &error)) {
    GST_ELEMENT_ERROR(e, STREAM, ENCODE, ("The movie could not be written: %s.", error), (NULL));
    return GST_FLOW_ERROR;
  }
  GstPad* src = GST_VIDEO_ENCODER_SRC_PAD(enc);
  GstSegment segment;
  /* A byte segment starting at 0, so a filesink writes the movie from the start of the file. */
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_pad_push_event(src, gst_event_new_segment(&segment));
  GstBuffer* buffer = gst_buffer_new_allocate(NULL, size, NULL);
  if (buffer == NULL) return GST_FLOW_ERROR;
  /* Copied because the encoder's bytes are freed by drop_movie just below. Offset 0 marks the
     buffer as the file's beginning. */
  gst_buffer_fill(buffer, 0, bytes, size);
  GST_BUFFER_OFFSET(buffer) = 0;
  /* Releases the movie before the push; any later picture starts a new movie. */
  drop_movie(e);
  return gst_pad_push(src, buffer);
}

/* Everything encoded so far is discarded; the next picture starts the movie over with current
   properties. */
static gboolean flush(GstVideoEncoder* enc) {
  drop_movie(VXM_ENC(enc));
  return TRUE;
}

static gboolean stop(GstVideoEncoder* enc) {
  drop_movie(VXM_ENC(enc));
  return TRUE;
}

/* The values are read only by start_movie. A change therefore reaches the encoder at the next
   movie, not the one in progress. */
static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstVxmEnc* e = VXM_ENC(object);
  GST_OBJECT_LOCK(e);
  switch (id) {
    case PROP_BITRATE:
      e->settings.bitrate_kbps = g_value_get_uint(value);
      break;
    case PROP_QUALITY:
      e->settings.quality = g_value_get_double(value);
      break;
    case PROP_KEY_INTERVAL:
      e->settings.key_interval = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(e);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstVxmEnc* e = VXM_ENC(object);
  GST_OBJECT_LOCK(e);
  switch (id) {
    case PROP_BITRATE:
      g_value_set_uint(value, e->settings.bitrate_kbps);
      break;
    case PROP_QUALITY:
      g_value_set_double(value, e->settings.quality);
      break;
    case PROP_KEY_INTERVAL:
      g_value_set_uint(value, e->settings.key_interval);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(e);
}

static void finalize(GObject* object) {
  drop_movie(VXM_ENC(object));
  G_OBJECT_CLASS(gst_vxm_enc_parent_class)->finalize(object);
}

static void gst_vxm_enc_class_init(GstVxmEncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* enc_class = GST_VIDEO_ENCODER_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  /* MUTABLE_READY marks these properties as changeable up to the READY state. */
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
  g_object_class_install_property(
      object_class, PROP_BITRATE,
      g_param_spec_uint("bitrate", "Bitrate", "Kilobits per second the movie aims at (0: by quality)", 0, 1000000,
                        DEFAULT_BITRATE, flags));
  g_object_class_install_property(
      object_class, PROP_QUALITY,
      g_param_spec_double("quality", "Quality", "Picture quality when no bitrate is set", 0, 100, DEFAULT_QUALITY,
                          flags));
  g_object_class_install_property(
      object_class, PROP_KEY_INTERVAL,
      g_param_spec_uint("key-interval", "Key interval", "Frames between key frames (0: ten seconds)", 0,
                        G_MAXUINT32, DEFAULT_KEY_INTERVAL, flags));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "VXM encoder", "Codec/Encoder/Video/Muxer",
                                        "Encodes I420, A420 or GRAY8 pictures into a VXM movie file",
                                        "VexoPlay");
  enc_class->set_format = set_format;
  enc_class->handle_frame = handle_frame;
  enc_class->finish = finish;
  enc_class->flush = flush;
  enc_class->stop = stop;
  GST_DEBUG_CATEGORY_INIT(vxm_enc_debug, "vxmenc", 0, "VXM encoder");
}

/* The remaining fields start zeroed by GObject instance allocation. movie is NULL and frames is 0
   until set_format and the first picture. */
static void gst_vxm_enc_init(GstVxmEnc* e) {
  e->settings.bitrate_kbps = DEFAULT_BITRATE;
  e->settings.quality = DEFAULT_QUALITY;
  e->settings.key_interval = DEFAULT_KEY_INTERVAL;
}
