/* The VXM plugin's elements: what they share (stream caps, registration). */
#ifndef GSTVXM_H
#define GSTVXM_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* A whole movie file, as the type finder names it. */
#define GST_VXM_MOVIE_CAPS "video/x-vxm"
/* One movie's video parts, frame by frame, as the demuxer hands them to the
 * video decoder: width, height, framerate, revision (the format letter),
 * alpha and grayscale. */
#define GST_VXM_VIDEO_CAPS "video/x-vxm-video"
/* One sound track's parts (each with its count word): rate, channels,
 * packet-bytes (the most PCM bytes one part decodes to) and track-id. */
#define GST_VXM_AUDIO_CAPS "audio/x-vxm-audio"
/* Tag with a sound track's identifier (the one players select tracks by). */
#define GST_VXM_TAG_TRACK_ID "vxm-track-id"

GType gst_vxm_demux_get_type(void);
GType gst_vxm_dec_get_type(void);
GType gst_vxm_audio_dec_get_type(void);
GType gst_vxm_enc_get_type(void);

gboolean gst_vxm_typefind_register(GstPlugin* plugin);

G_END_DECLS

#endif
