/* vxmaudiodec: decodes one VXM sound track into interleaved signed 16-bit
 * PCM at the track's rate and channels (8-bit tracks come out widened).
 * Each buffer is one frame's sound part, count word first; the parts of a
 * track continue each other, so a flush (a seek) starts the decoder afresh. */
#include <gst/audio/audio.h>
#include <vxm/vxm.h>

#include "gst/gstvxm.h"

GST_DEBUG_CATEGORY_STATIC(vxm_audio_dec_debug);
#define GST_CAT_DEFAULT vxm_audio_dec_debug

/* A part's count beyond this many seconds of sound is damage, not sound. */
enum { kMaxPartSeconds = 10 };

typedef struct {
  GstAudioDecoder parent;
  vxm_audio_decoder* decoder;
  guint rate, channels;
  gsize packet_bytes;
} GstVxmAudioDec;

typedef struct {
  GstAudioDecoderClass parent_class;
} GstVxmAudioDecClass;

G_DEFINE_TYPE(GstVxmAudioDec, gst_vxm_audio_dec, GST_TYPE_AUDIO_DECODER)

#define VXM_AUDIO_DEC(obj) ((GstVxmAudioDec*)(obj))

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VXM_AUDIO_CAPS ", rate = (int) [ 1, 65535 ], "
                                                               "channels = (int) [ 1, 2 ]"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) [ 1, 65535 ], channels = (int) [ 1, 2 ]"));

static gboolean set_format(GstAudioDecoder* dec, GstCaps* caps) {
  GstVxmAudioDec* d = VXM_AUDIO_DEC(dec);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint rate = 0, channels = 0, packet_bytes = 0;
  if (!gst_structure_get_int(s, "rate", &rate) || !gst_structure_get_int(s, "channels", &channels)) return FALSE;
  gst_structure_get_int(s, "packet-bytes", &packet_bytes);
  vxm_audio_decoder_free(d->decoder);
  d->decoder = NULL;
  const int code = vxm_audio_decoder_new((uint32_t)rate, (uint32_t)channels, &d->decoder);
  if (code != VXM_OK) {
    GST_ELEMENT_ERROR(d, STREAM, CODEC_NOT_FOUND, ("The sound track's format cannot be decoded."),
                      ("vxm_audio_decoder_new(%d Hz, %d channels): %s", rate, channels, vxm_error_name(code)));
    return FALSE;
  }
  d->rate = (guint)rate;
  d->channels = (guint)channels;
  d->packet_bytes = (gsize)MAX(packet_bytes, 0);
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, rate, channels, NULL);
  /* The output caps go out now, not with the first sound: decodebin exposes
   * its pads once every stream has caps, and it must do so before data
   * flows. Exposed later, from this stream's thread, decodebin ends the
   * pipeline's preroll after the video sink; a pipeline whose sound stays
   * unlinked can then miss its end (GStreamer 1.22 drops the sink's EOS
   * message when the application sets PLAYING at that very moment). */
  return gst_audio_decoder_set_output_format(dec, &info) && gst_audio_decoder_negotiate(dec);
}

static GstFlowReturn handle_frame(GstAudioDecoder* dec, GstBuffer* buffer) {
  GstVxmAudioDec* d = VXM_AUDIO_DEC(dec);
  if (buffer == NULL) return GST_FLOW_OK; /* nothing is held back: no draining */
  if (d->decoder == NULL) return GST_FLOW_NOT_NEGOTIATED;
  GstMapInfo in;
  if (!gst_buffer_map(buffer, &in, GST_MAP_READ)) return GST_FLOW_ERROR;
  /* Room for what the part says it holds, when that is believable. */
  gsize capacity = d->packet_bytes;
  if (in.size >= 4) {
    const gsize limit = (gsize)kMaxPartSeconds * d->rate * d->channels * 2;
    capacity = MAX(capacity, MIN((gsize)GST_READ_UINT32_LE(in.data), limit));
  }
  GstBuffer* out = gst_buffer_new_allocate(NULL, MAX(capacity, 2), NULL);
  GstMapInfo pcm;
  gst_buffer_map(out, &pcm, GST_MAP_WRITE);
  size_t bytes = 0;
  const int code = vxm_audio_decode(d->decoder, in.data, in.size, (int16_t*)pcm.data, capacity, &bytes);
#if G_BYTE_ORDER == G_BIG_ENDIAN
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const guint8 b = pcm.data[i];
    pcm.data[i] = pcm.data[i + 1];
    pcm.data[i + 1] = b;
  }
#endif
  gst_buffer_unmap(out, &pcm);
  gst_buffer_unmap(buffer, &in);
  if (code != VXM_OK) {
    gst_buffer_unref(out);
    GstFlowReturn ret = GST_FLOW_OK;
    GST_AUDIO_DECODER_ERROR(d, 1, STREAM, DECODE, ("A sound part of the movie is damaged."),
                            ("%s (%s)", vxm_audio_decoder_error(d->decoder), vxm_error_name(code)), ret);
    if (ret != GST_FLOW_OK) return ret;
    return gst_audio_decoder_finish_frame(dec, NULL, 1);
  }
  if (bytes == 0) {
    gst_buffer_unref(out);
    return gst_audio_decoder_finish_frame(dec, NULL, 1);
  }
  gst_buffer_set_size(out, bytes);
  return gst_audio_decoder_finish_frame(dec, out, 1);
}

static void flush(GstAudioDecoder* dec, gboolean hard) {
  vxm_audio_decoder_reset(VXM_AUDIO_DEC(dec)->decoder);
}

static gboolean stop(GstAudioDecoder* dec) {
  GstVxmAudioDec* d = VXM_AUDIO_DEC(dec);
  vxm_audio_decoder_free(d->decoder);
  d->decoder = NULL;
  return TRUE;
}

static void gst_vxm_audio_dec_class_init(GstVxmAudioDecClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAudioDecoderClass* dec_class = GST_AUDIO_DECODER_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "VXM audio decoder", "Codec/Decoder/Audio",
                                        "Decodes a VXM sound track into 16-bit PCM", "VexoPlay");
  dec_class->set_format = set_format;
  dec_class->handle_frame = handle_frame;
  dec_class->flush = flush;
  dec_class->stop = stop;
  GST_DEBUG_CATEGORY_INIT(vxm_audio_dec_debug, "vxmaudiodec", 0, "VXM audio decoder");
}

static void gst_vxm_audio_dec_init(GstVxmAudioDec* d) {
  GstAudioDecoder* dec = GST_AUDIO_DECODER(d);
  gst_audio_decoder_set_needs_format(dec, TRUE);
  gst_audio_decoder_set_max_errors(dec, -1);
}
