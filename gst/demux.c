/* vxmdemux: splits a VXM movie into its video stream and one stream per
 * sound track.
 *
 * libvxm reads the movie through read callbacks, and a task pushes one
 * frame's parts per iteration. In pull mode the callbacks pull straight from
 * upstream, and seeking by time restarts the task at the key frame before
 * the target. In push mode the task is the element's own: its reads wait
 * until upstream has pushed the bytes they ask for (or the stream ends), so
 * each frame goes out as soon as its packet has arrived; bytes already read
 * are dropped, upstream is held back once it runs far ahead of the reads,
 * and such a stream cannot be seeked.
 *
 * Sound runs ahead of the picture in the packets, so a sound part carries
 * the time of the samples before it: the sum of the count words of the
 * track's earlier parts. That sum is kept per frame as packets are read, so
 * a seek knows from which frame on the sound covers the new position. */
#include <string.h>

#include <gst/base/gstflowcombiner.h>
#include <vxm/vxm.h>

#include "gst/gstvxm.h"

GST_DEBUG_CATEGORY_STATIC(vxm_demux_debug);
#define GST_CAT_DEFAULT vxm_demux_debug

typedef struct {
  GstPad* pad;
  vxm_track_info info;
  GArray* samples_before; /* guint64 per frame from 1: samples of the parts before it */
  guint first_frame;      /* the first frame whose part is pushed after a seek */
  gboolean first_buffer;
} VxmTrack;

typedef struct {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* videopad;
  VxmTrack* tracks;
  GstFlowCombiner* flows;

  vxm_movie* movie;
  vxm_info info;
  gboolean pull;

  /* Push mode, under `lock`: the bytes from offset `base` on, the end of
   * the furthest read so far, and why reads stop waiting. */
  GMutex lock;
  GCond cond;
  GByteArray* data;
  guint64 base;
  guint64 requested;
  gboolean upstream_eos;
  gboolean flushing;
  GstFlowReturn task_flow; /* why the task paused; OK while it runs */
  GstTask* task;
  GRecMutex task_lock;

  GstSegment segment;
  guint32 seqnum;
  gboolean need_segment;
  gboolean video_discont;
  guint next_frame;        /* 1-based */
  guint video_first_frame; /* the first frame whose picture is pushed */
  guint last_frame;        /* the last frame inside the segment */
} GstVxmDemux;

typedef struct {
  GstElementClass parent_class;
} GstVxmDemuxClass;

G_DEFINE_TYPE(GstVxmDemux, gst_vxm_demux, GST_TYPE_ELEMENT)

#define VXM_DEMUX(obj) ((GstVxmDemux*)(obj))

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VXM_MOVIE_CAPS));
static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS(GST_VXM_VIDEO_CAPS ", width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                                       "framerate = (fraction) [ 0/1, MAX ]"));
static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS(GST_VXM_AUDIO_CAPS ", rate = (int) [ 1, 65535 ], channels = (int) [ 1, 2 ]"));

/* ------------------------------------------------------------ times */

/* When frame (1-based, up to frame_count + 1 for the end) starts. */
static GstClockTime frame_time(const GstVxmDemux* d, guint64 frame) {
  return gst_util_uint64_scale((frame - 1) * d->info.file_rate_denominator, GST_SECOND,
                               d->info.file_rate_numerator);
}

/* The frame shown at time t. */
static guint frame_at(const GstVxmDemux* d, GstClockTime t) {
  const guint64 f = gst_util_uint64_scale(t, d->info.file_rate_numerator,
                                          (guint64)d->info.file_rate_denominator * GST_SECOND) + 1;
  return (guint)MIN(f, (guint64)d->info.frame_count);
}

static GstClockTime movie_duration(const GstVxmDemux* d) { return frame_time(d, (guint64)d->info.frame_count + 1); }

/* ------------------------------------------------------------ reading */

static int64_t pull_read_at(void* opaque, uint64_t offset, void* buffer, size_t size) {
  GstVxmDemux* d = VXM_DEMUX(opaque);
  GstBuffer* buf = NULL;
  if (size > G_MAXUINT) size = G_MAXUINT;
  const GstFlowReturn ret = gst_pad_pull_range(d->sinkpad, offset, (guint)size, &buf);
  if (ret == GST_FLOW_EOS) return 0;
  if (ret != GST_FLOW_OK) {
    GST_DEBUG_OBJECT(d, "pull of %" G_GSIZE_FORMAT " bytes at %" G_GUINT64_FORMAT ": %s", size, offset,
                     gst_flow_get_name(ret));
    return -1;
  }
  const gsize got = gst_buffer_extract(buf, 0, buffer, size);
  gst_buffer_unref(buf);
  return (int64_t)got;
}

static int64_t pull_size(void* opaque) {
  GstVxmDemux* d = VXM_DEMUX(opaque);
  gint64 bytes = -1;
  if (!gst_pad_peer_query_duration(d->sinkpad, GST_FORMAT_BYTES, &bytes)) bytes = -1;
  return bytes;
}

/* How far upstream may push beyond the furthest read before it waits. */
#define PUSH_AHEAD_BYTES (4u << 20)

/* Push mode: waits until the bytes asked for have come (short only at the
 * end of the stream); -1 once flushing, or for bytes already dropped. The
 * movie is read forward once open, so what lies before a read is dropped
 * (in large steps, as the bytes after it move down). */
static int64_t push_read_at(void* opaque, uint64_t offset, void* buffer, size_t size) {
  GstVxmDemux* d = VXM_DEMUX(opaque);
  g_mutex_lock(&d->lock);
  d->requested = MAX(d->requested, offset + size);
  g_cond_broadcast(&d->cond);
  while (!d->flushing && !d->upstream_eos && d->base + d->data->len < offset + size) g_cond_wait(&d->cond, &d->lock);
  int64_t result = -1;
  if (!d->flushing && offset >= d->base) {
    const guint64 end = d->base + d->data->len;
    const size_t n = offset >= end ? 0 : (size_t)MIN((guint64)size, end - offset);
    memcpy(buffer, d->data->data + (offset - d->base), n);
    result = (int64_t)n;
    if (d->videopad != NULL && offset - d->base >= MAX(PUSH_AHEAD_BYTES / 4, d->data->len / 2)) {
      g_byte_array_remove_range(d->data, 0, (guint)(offset - d->base));
      d->base = offset;
    }
  }
  g_mutex_unlock(&d->lock);
  return result;
}

static gboolean push_flushing(GstVxmDemux* d) {
  g_mutex_lock(&d->lock);
  const gboolean flushing = d->flushing;
  g_mutex_unlock(&d->lock);
  return flushing;
}

static int64_t push_size(void* opaque) { return -1; }

/* ------------------------------------------------------------ pads */

static void remove_pads(GstVxmDemux* d) {
  if (d->videopad != NULL) {
    gst_flow_combiner_remove_pad(d->flows, d->videopad);
    gst_element_remove_pad(GST_ELEMENT(d), d->videopad);
    d->videopad = NULL;
  }
  for (guint t = 0; d->tracks != NULL && t < d->info.track_count; ++t) {
    if (d->tracks[t].pad != NULL) {
      gst_flow_combiner_remove_pad(d->flows, d->tracks[t].pad);
      gst_element_remove_pad(GST_ELEMENT(d), d->tracks[t].pad);
    }
    g_array_free(d->tracks[t].samples_before, TRUE);
  }
  g_free(d->tracks);
  d->tracks = NULL;
}

static void reset(GstVxmDemux* d) {
  remove_pads(d);
  vxm_movie_free(d->movie);
  d->movie = NULL;
  memset(&d->info, 0, sizeof d->info);
  g_byte_array_set_size(d->data, 0);
  d->base = d->requested = 0;
  d->upstream_eos = d->flushing = FALSE;
  d->task_flow = GST_FLOW_OK;
  gst_segment_init(&d->segment, GST_FORMAT_TIME);
  d->seqnum = gst_util_seqnum_next();
  d->need_segment = TRUE;
  d->video_discont = TRUE;
  d->next_frame = d->video_first_frame = 1;
  d->last_frame = 0;
  gst_flow_combiner_reset(d->flows);
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);
static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);

static GstPad* add_pad(GstVxmDemux* d, GstStaticPadTemplate* templ, const char* name, GstCaps* caps,
                       GstTagList* tags) {
  GstPad* pad = gst_pad_new_from_static_template(templ, name);
  gst_pad_set_query_function(pad, src_query);
  gst_pad_set_event_function(pad, src_event);
  gst_pad_use_fixed_caps(pad);
  gst_pad_set_active(pad, TRUE);
  gchar* stream_id = gst_pad_create_stream_id(pad, GST_ELEMENT(d), name);
  GstEvent* start = gst_event_new_stream_start(stream_id);
  gst_event_set_group_id(start, d->seqnum);
  gst_pad_push_event(pad, start);
  g_free(stream_id);
  gst_pad_push_event(pad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, "VXM", NULL);
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_STREAM);
  gst_pad_push_event(pad, gst_event_new_tag(tags));
  gst_element_add_pad(GST_ELEMENT(d), pad);
  gst_flow_combiner_add_pad(d->flows, pad);
  return pad;
}

static gboolean make_pads(GstVxmDemux* d) {
  const char revision[2] = {(char)d->info.revision, 0};
  GstCaps* caps = gst_caps_new_simple(
      GST_VXM_VIDEO_CAPS, "width", G_TYPE_INT, (int)d->info.width, "height", G_TYPE_INT, (int)d->info.height,
      "framerate", GST_TYPE_FRACTION, (int)MIN(d->info.file_rate_numerator, G_MAXINT),
      (int)MIN(d->info.file_rate_denominator, G_MAXINT), "revision", G_TYPE_STRING, revision, "alpha",
      G_TYPE_BOOLEAN, (d->info.flags & VXM_MOVIE_ALPHA) != 0, "grayscale", G_TYPE_BOOLEAN,
      (d->info.flags & VXM_MOVIE_GRAYSCALE) != 0, NULL);
  d->videopad = add_pad(d, &video_template, "video", caps,
                        gst_tag_list_new(GST_TAG_VIDEO_CODEC, "VXM video", NULL));
  d->tracks = g_new0(VxmTrack, d->info.track_count);
  for (guint t = 0; t < d->info.track_count; ++t) {
    VxmTrack* track = &d->tracks[t];
    track->samples_before = g_array_new(FALSE, TRUE, sizeof(guint64));
    track->first_frame = 1;
    track->first_buffer = TRUE;
    if (vxm_get_track(d->movie, t, &track->info, sizeof track->info) != VXM_OK) return FALSE;
    gchar* name = g_strdup_printf("audio_%u", t);
    caps = gst_caps_new_simple(GST_VXM_AUDIO_CAPS, "rate", G_TYPE_INT, (int)track->info.sample_rate, "channels",
                               G_TYPE_INT, (int)track->info.channels, "packet-bytes", G_TYPE_INT,
                               (int)MIN(track->info.max_packet_bytes, G_MAXINT), "track-id", G_TYPE_UINT,
                               track->info.id, NULL);
    track->pad = add_pad(d, &audio_template, name, caps,
                         gst_tag_list_new(GST_TAG_AUDIO_CODEC, "VXM audio", GST_VXM_TAG_TRACK_ID,
                                          track->info.id, NULL));
    g_free(name);
  }
  gst_element_no_more_pads(GST_ELEMENT(d));
  return TRUE;
}

/* Opens the movie; a libvxm code. */
static int open_movie(GstVxmDemux* d) {
  vxm_open_params params;
  vxm_open_params_init(&params);
  /* Packets only: the decoders downstream do the rest. In push mode nothing
   * is read ahead, so each read waits only for the packet it needs. */
  params.flags = d->pull ? 0 : VXM_OPEN_NO_PREFILL;
  const vxm_io io = {d->pull ? pull_read_at : push_read_at, d->pull ? pull_size : push_size, NULL, d};
  if (d->movie == NULL) d->movie = vxm_movie_new();
  if (d->movie == NULL) return VXM_ERROR_MEMORY;
  int code = vxm_open_io(d->movie, &io, &params);
  if (code == VXM_OK) code = vxm_get_info(d->movie, &d->info, sizeof d->info);
  if (code == VXM_OK) d->last_frame = d->info.frame_count;
  return code;
}

static void post_open_error(GstVxmDemux* d, int code) {
  const char* text = vxm_movie_error(d->movie);
  if (code == VXM_ERROR_MEMORY) {
    GST_ELEMENT_ERROR(d, RESOURCE, FAILED, ("%s", text), ("vxm_open_io: %s", vxm_error_name(code)));
  } else if (code == VXM_ERROR_READ || code == VXM_ERROR_OPEN) {
    GST_ELEMENT_ERROR(d, RESOURCE, READ, ("%s", text), ("vxm_open_io: %s", vxm_error_name(code)));
  } else {
    GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s", text), ("vxm_open_io: %s", vxm_error_name(code)));
  }
}

/* ------------------------------------------------------------ sound times */

static guint32 part_samples(const VxmTrack* track, const guint8* part, size_t size) {
  if (size < 4) return 0;
  /* The count word, cut to whole sample frames as the decoder hands them over. */
  return GST_READ_UINT32_LE(part) / (2 * track->info.channels);
}

/* Records the samples before frame + 1 of each track, once frame's packet
 * is read (frames are recorded in order, from 1). */
static void note_sound(GstVxmDemux* d, const vxm_packet* packet) {
  for (guint t = 0; t < d->info.track_count; ++t) {
    VxmTrack* track = &d->tracks[t];
    GArray* before = track->samples_before;
    if (before->len == 0) {
      const guint64 zero = 0;
      g_array_append_val(before, zero);
    }
    if (before->len != packet->frame) continue;
    const guint8* part = NULL;
    size_t size = 0;
    guint64 next = g_array_index(before, guint64, packet->frame - 1);
    if (vxm_packet_part(packet->data, packet->size, d->info.track_count, t, &part, &size) == VXM_OK)
      next += part_samples(track, part, size);
    g_array_append_val(before, next);
  }
}

/* Reads packets until the sound times of every track are known up to frame. */
static int learn_sound_to(GstVxmDemux* d, guint frame) {
  for (;;) {
    guint known = G_MAXUINT;
    for (guint t = 0; t < d->info.track_count; ++t) known = MIN(known, d->tracks[t].samples_before->len);
    if (d->info.track_count == 0 || known > frame) return VXM_OK;
    vxm_packet packet;
    const int code = vxm_read_packet(d->movie, MAX(known, 1), &packet);
    if (code != VXM_OK && code != VXM_ERROR_FORMAT) return code;
    note_sound(d, &packet);
  }
}

static GstClockTime samples_time(const VxmTrack* track, guint64 samples) {
  return gst_util_uint64_scale(samples, GST_SECOND, track->info.sample_rate);
}

/* ------------------------------------------------------------ streaming */

static GstFlowReturn push_part(GstVxmDemux* d, GstPad* pad, const guint8* data, size_t size, GstClockTime pts,
                               GstClockTime duration, gboolean delta, gboolean discont, guint64 offset) {
  GstBuffer* buf = size != 0 ? gst_buffer_new_allocate(NULL, size, NULL) : gst_buffer_new();
  if (buf == NULL) return GST_FLOW_ERROR;
  if (size != 0) gst_buffer_fill(buf, 0, data, size);
  GST_BUFFER_PTS(buf) = pts;
  GST_BUFFER_DTS(buf) = pts;
  GST_BUFFER_DURATION(buf) = duration;
  GST_BUFFER_OFFSET(buf) = offset;
  if (delta) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
  if (discont) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  return gst_flow_combiner_update_pad_flow(d->flows, pad, gst_pad_push(pad, buf));
}

static void push_event_all(GstVxmDemux* d, GstEvent* event) {
  for (guint t = 0; d->tracks != NULL && t < d->info.track_count; ++t)
    gst_pad_push_event(d->tracks[t].pad, gst_event_ref(event));
  if (d->videopad != NULL) gst_pad_push_event(d->videopad, gst_event_ref(event));
  gst_event_unref(event);
}

/* Pushes the parts of the next frame: its picture, and each track's sound
 * from the track's first frame on. */
static GstFlowReturn push_frame(GstVxmDemux* d) {
  if (d->need_segment) {
    GstEvent* event = gst_event_new_segment(&d->segment);
    gst_event_set_seqnum(event, d->seqnum);
    push_event_all(d, event);
    d->need_segment = FALSE;
  }
  const guint frame = d->next_frame;
  vxm_packet packet;
  const int code = vxm_read_packet(d->movie, frame, &packet);
  if (code != VXM_OK && code != VXM_ERROR_FORMAT) {
    if (!d->pull && push_flushing(d)) return GST_FLOW_FLUSHING; /* the read was called off */
    GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s", vxm_movie_error(d->movie)),
                      ("frame %u: %s", frame, vxm_error_name(code)));
    return GST_FLOW_ERROR;
  }
  if (code == VXM_ERROR_FORMAT) GST_WARNING_OBJECT(d, "frame %u: %s", frame, vxm_movie_error(d->movie));
  note_sound(d, &packet);
  GstFlowReturn ret = GST_FLOW_OK;
  for (guint t = 0; t < d->info.track_count && ret == GST_FLOW_OK; ++t) {
    VxmTrack* track = &d->tracks[t];
    const guint8* part = NULL;
    size_t size = 0;
    if (frame < track->first_frame ||
        vxm_packet_part(packet.data, packet.size, d->info.track_count, t, &part, &size) != VXM_OK || size == 0)
      continue;
    GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
    if (track->samples_before->len > frame) {
      pts = samples_time(track, g_array_index(track->samples_before, guint64, frame - 1));
      duration = samples_time(track, g_array_index(track->samples_before, guint64, frame)) - pts;
    }
    ret = push_part(d, track->pad, part, size, pts, duration, FALSE, track->first_buffer, frame - 1);
    track->first_buffer = FALSE;
  }
  if (ret == GST_FLOW_OK && frame >= d->video_first_frame) {
    const GstClockTime pts = frame_time(d, frame);
    ret = push_part(d, d->videopad, packet.video != NULL ? packet.video : packet.data, packet.video_size, pts,
                    frame_time(d, (guint64)frame + 1) - pts, !packet.key_frame, d->video_discont, frame - 1);
    d->video_discont = FALSE;
    d->segment.position = pts;
  }
  d->next_frame = frame + 1;
  if (ret == GST_FLOW_OK && d->next_frame > d->last_frame) ret = GST_FLOW_EOS;
  return ret;
}

/* The end of the segment: EOS, or segment-done for a segment seek. */
static void push_end(GstVxmDemux* d) {
  if (d->segment.flags & GST_SEEK_FLAG_SEGMENT) {
    const gint64 stop = GST_CLOCK_TIME_IS_VALID(d->segment.stop) ? (gint64)d->segment.stop
                                                                 : (gint64)movie_duration(d);
    GstMessage* message = gst_message_new_segment_done(GST_OBJECT(d), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(message, d->seqnum);
    gst_element_post_message(GST_ELEMENT(d), message);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(event, d->seqnum);
    push_event_all(d, event);
  } else {
    GstEvent* event = gst_event_new_eos();
    gst_event_set_seqnum(event, d->seqnum);
    push_event_all(d, event);
  }
}

/* After a flow that stops the stream: the end on EOS, an error otherwise. */
static void stream_stopped(GstVxmDemux* d, GstFlowReturn ret) {
  if (ret == GST_FLOW_EOS) {
    push_end(d);
  } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
    if (ret != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(d, ret);
    GstEvent* event = gst_event_new_eos();
    gst_event_set_seqnum(event, d->seqnum);
    push_event_all(d, event);
  }
}

static void pause_task(GstVxmDemux* d, GstFlowReturn ret) {
  if (d->pull) {
    gst_pad_pause_task(d->sinkpad);
    return;
  }
  g_mutex_lock(&d->lock);
  d->task_flow = ret;
  g_cond_broadcast(&d->cond); /* upstream may wait for room */
  g_mutex_unlock(&d->lock);
  gst_task_pause(d->task);
}

static void loop(GstVxmDemux* d) {
  GstFlowReturn ret;
  if (!d->pull && d->videopad == NULL) {
    /* Push mode opens here, its reads waiting for the header to come. */
    const int code = open_movie(d);
    if (code != VXM_OK) {
      ret = push_flushing(d) ? GST_FLOW_FLUSHING : GST_FLOW_ERROR;
      if (ret == GST_FLOW_ERROR) post_open_error(d, code);
      goto pause;
    }
  }
  if (d->videopad == NULL) {
    if (!make_pads(d)) {
      GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s", vxm_movie_error(d->movie)), (NULL));
      ret = GST_FLOW_ERROR;
      goto pause;
    }
  }
  ret = push_frame(d);
  if (ret == GST_FLOW_OK) return;
pause:
  GST_DEBUG_OBJECT(d, "pausing: %s", gst_flow_get_name(ret));
  pause_task(d, ret);
  if (ret == GST_FLOW_ERROR && d->videopad == NULL) {
    /* Nothing downstream yet: the error on the bus ends the pipeline. */
    return;
  }
  stream_stopped(d, ret);
}

/* ------------------------------------------------------------ seeking */

/* Where the segment's frames and sound start, from segment.start. */
static int place_segment(GstVxmDemux* d, gboolean key_unit, gboolean snap_after) {
  const guint target = frame_at(d, d->segment.start);
  guint key = vxm_key_frame_before(d->movie, target);
  if (key_unit && snap_after && key != target) {
    guint next = target;
    while (next < d->info.frame_count && !vxm_frame_is_key(d->movie, next)) ++next;
    if (vxm_frame_is_key(d->movie, next)) key = next;
  }
  if (key_unit) {
    d->segment.start = d->segment.position = d->segment.time = frame_time(d, key);
  }
  d->video_first_frame = key;
  d->last_frame = d->info.frame_count;
  if (GST_CLOCK_TIME_IS_VALID(d->segment.stop) && d->segment.stop < movie_duration(d)) {
    d->last_frame = frame_at(d, d->segment.stop);
    if (d->last_frame > 1 && frame_time(d, d->last_frame) >= d->segment.stop) --d->last_frame;
  }
  d->last_frame = MAX(d->last_frame, key);
  /* Sound starts at the first part that ends after the segment's start. */
  const int code = learn_sound_to(d, key);
  if (code != VXM_OK) return code;
  d->next_frame = key;
  for (guint t = 0; t < d->info.track_count; ++t) {
    VxmTrack* track = &d->tracks[t];
    guint first = key;
    while (first > 1 &&
           samples_time(track, g_array_index(track->samples_before, guint64, first - 1)) > d->segment.start)
      --first;
    track->first_frame = first;
    track->first_buffer = TRUE;
    d->next_frame = MIN(d->next_frame, first);
  }
  d->video_discont = TRUE;
  d->need_segment = TRUE;
  return VXM_OK;
}

static gboolean do_seek(GstVxmDemux* d, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (!d->pull || d->movie == NULL || d->videopad == NULL || format != GST_FORMAT_TIME || rate <= 0) {
    GST_DEBUG_OBJECT(d, "seek refused (push mode, no movie yet, not in time or backwards)");
    return FALSE;
  }
  const guint32 seqnum = gst_event_get_seqnum(event);
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent* e = gst_event_new_flush_start();
    gst_event_set_seqnum(e, seqnum);
    push_event_all(d, e);
  }
  gst_pad_pause_task(d->sinkpad);
  GST_PAD_STREAM_LOCK(d->sinkpad);
  if (flush) {
    GstEvent* e = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(e, seqnum);
    push_event_all(d, e);
  }
  GstSegment seeked = d->segment;
  gboolean update = FALSE;
  gboolean ok = gst_segment_do_seek(&seeked, rate, format, flags, start_type, start, stop_type, stop, &update);
  if (ok) {
    seeked.start = MIN(seeked.start, frame_time(d, d->info.frame_count));
    seeked.position = seeked.time = seeked.start;
    d->segment = seeked;
    d->seqnum = seqnum;
    const int code = place_segment(d, (flags & GST_SEEK_FLAG_KEY_UNIT) != 0, (flags & GST_SEEK_FLAG_SNAP_AFTER) != 0);
    if (code != VXM_OK) {
      GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s", vxm_movie_error(d->movie)), ("seek: %s", vxm_error_name(code)));
      ok = FALSE;
    }
    if (flags & GST_SEEK_FLAG_SEGMENT) {
      GstMessage* m = gst_message_new_segment_start(GST_OBJECT(d), GST_FORMAT_TIME, (gint64)d->segment.start);
      gst_message_set_seqnum(m, seqnum);
      gst_element_post_message(GST_ELEMENT(d), m);
    }
    gst_flow_combiner_reset(d->flows);
  }
  if (ok) gst_pad_start_task(d->sinkpad, (GstTaskFunction)loop, d, NULL);
  GST_PAD_STREAM_UNLOCK(d->sinkpad);
  return ok;
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstVxmDemux* d = VXM_DEMUX(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean ok = do_seek(d, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstVxmDemux* d = VXM_DEMUX(parent);
  GstFormat format;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION:
      gst_query_parse_duration(query, &format, NULL);
      if (format != GST_FORMAT_TIME || d->movie == NULL) return FALSE;
      gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)movie_duration(d));
      return TRUE;
    case GST_QUERY_POSITION:
      gst_query_parse_position(query, &format, NULL);
      if (format != GST_FORMAT_TIME) return FALSE;
      gst_query_set_position(query, GST_FORMAT_TIME, (gint64)d->segment.position);
      return TRUE;
    case GST_QUERY_SEEKING:
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME) return FALSE;
      gst_query_set_seeking(query, GST_FORMAT_TIME, d->pull && d->movie != NULL, 0,
                            d->movie != NULL ? (gint64)movie_duration(d) : -1);
      return TRUE;
    case GST_QUERY_SEGMENT:
      gst_query_set_segment(query, d->segment.rate, GST_FORMAT_TIME, (gint64)d->segment.start,
                            GST_CLOCK_TIME_IS_VALID(d->segment.stop) ? (gint64)d->segment.stop
                                                                     : (gint64)movie_duration(d));
      return TRUE;
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

/* ------------------------------------------------------------ push mode */

/* Calls off the push-mode task's reads and stops (join) or pauses it. */
static void push_halt_task(GstVxmDemux* d, gboolean join) {
  g_mutex_lock(&d->lock);
  d->flushing = TRUE;
  g_cond_broadcast(&d->cond);
  g_mutex_unlock(&d->lock);
  if (join) {
    gst_task_stop(d->task);
  } else {
    gst_task_pause(d->task);
  }
}

/* Waits until the iteration under way has ended (it may pause the task on
 * its way out, which a join then overrides). */
static void push_wait_task(GstVxmDemux* d, gboolean join) {
  g_rec_mutex_lock(&d->task_lock);
  g_rec_mutex_unlock(&d->task_lock);
  if (join) gst_task_join(d->task);
}

static gboolean forward_event(GstElement* element, GstPad* pad, gpointer event) {
  gst_pad_push_event(pad, gst_event_ref(GST_EVENT(event)));
  return TRUE;
}

/* Starts the task unless it has stopped for good. */
static void push_start_task(GstVxmDemux* d) {
  g_mutex_lock(&d->lock);
  const gboolean go = d->task_flow == GST_FLOW_OK && !d->flushing;
  g_mutex_unlock(&d->lock);
  if (go && gst_task_get_state(d->task) != GST_TASK_STARTED) gst_task_start(d->task);
}

/* Takes upstream's bytes for the task's reads, holding upstream back while
 * it is far ahead of them; the task's flow once it has stopped. */
static GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buf) {
  GstVxmDemux* d = VXM_DEMUX(parent);
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_READ)) {
    gst_buffer_unref(buf);
    return GST_FLOW_ERROR;
  }
  g_mutex_lock(&d->lock);
  while (!d->flushing && d->task_flow == GST_FLOW_OK && d->base + d->data->len >= d->requested + PUSH_AHEAD_BYTES)
    g_cond_wait(&d->cond, &d->lock);
  GstFlowReturn ret = d->flushing ? GST_FLOW_FLUSHING : d->task_flow;
  if (ret == GST_FLOW_OK) {
    g_byte_array_append(d->data, map.data, (guint)map.size);
    g_cond_broadcast(&d->cond);
  }
  g_mutex_unlock(&d->lock);
  gst_buffer_unmap(buf, &map);
  gst_buffer_unref(buf);
  push_start_task(d);
  return ret;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstVxmDemux* d = VXM_DEMUX(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: {
      /* The task's reads now end where the bytes do; it sends the end. */
      g_mutex_lock(&d->lock);
      d->upstream_eos = TRUE;
      g_cond_broadcast(&d->cond);
      g_mutex_unlock(&d->lock);
      push_start_task(d); /* (a stream without a byte still gets its error) */
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_FLUSH_START:
      /* Downstream flushes first, so that a push the task is blocked in
       * returns; then the task is out of its loop. */
      push_halt_task(d, FALSE);
      /* (The pads as the element lists them: the task may be adding some.) */
      gst_element_foreach_src_pad(GST_ELEMENT(d), forward_event, event);
      gst_event_unref(event);
      push_wait_task(d, FALSE);
      return TRUE;
    case GST_EVENT_FLUSH_STOP:
      /* Upstream starts over at a byte position this element never asked
       * for: the movie cannot go on from there, so the stream ends. */
      gst_flow_combiner_reset(d->flows);
      g_mutex_lock(&d->lock);
      d->flushing = FALSE;
      d->task_flow = GST_FLOW_EOS;
      g_mutex_unlock(&d->lock);
      break;
    default:
      /* Upstream's segment, caps and tags describe bytes, not the movie. */
      gst_event_unref(event);
      return TRUE;
  }
  if (d->videopad == NULL) {
    gst_event_unref(event);
    return TRUE;
  }
  const gboolean flush_stop = GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP;
  push_event_all(d, event);
  if (flush_stop) push_end(d);
  return TRUE;
}

/* ------------------------------------------------------------ activation */

static gboolean sink_activate(GstPad* pad, GstObject* parent) {
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull = gst_pad_peer_query(pad, query) &&
                  gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  GstVxmDemux* d = VXM_DEMUX(parent);
  switch (mode) {
    case GST_PAD_MODE_PULL: {
      d->pull = active;
      if (!active) return gst_pad_stop_task(pad);
      /* Opened here, so that a file that is no movie fails the state change:
       * an error posted this early from the task can be lost in a parent bin
       * that is still setting the element up. */
      const int code = open_movie(d);
      if (code != VXM_OK) {
        post_open_error(d, code);
        return FALSE;
      }
      return gst_pad_start_task(pad, (GstTaskFunction)loop, d, NULL);
    }
    case GST_PAD_MODE_PUSH:
      d->pull = FALSE;
      if (!active) {
        push_halt_task(d, TRUE);
        push_wait_task(d, TRUE);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  GstVxmDemux* d = VXM_DEMUX(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset(d);
  const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_vxm_demux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset(d);
  return ret;
}

static void finalize(GObject* object) {
  GstVxmDemux* d = VXM_DEMUX(object);
  remove_pads(d);
  vxm_movie_free(d->movie);
  g_byte_array_unref(d->data);
  gst_object_unref(d->task);
  g_rec_mutex_clear(&d->task_lock);
  g_mutex_clear(&d->lock);
  g_cond_clear(&d->cond);
  gst_flow_combiner_free(d->flows);
  G_OBJECT_CLASS(gst_vxm_demux_parent_class)->finalize(object);
}

static void gst_vxm_demux_class_init(GstVxmDemuxClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->finalize = finalize;
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &video_template);
  gst_element_class_add_static_pad_template(element_class, &audio_template);
  gst_element_class_set_static_metadata(element_class, "VXM demuxer", "Codec/Demuxer",
                                        "Splits a VXM movie into its video stream and its sound tracks",
                                        "VexoPlay");
  GST_DEBUG_CATEGORY_INIT(vxm_demux_debug, "vxmdemux", 0, "VXM demuxer");
}

static void gst_vxm_demux_init(GstVxmDemux* d) {
  d->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(d->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(d->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function(d->sinkpad, sink_chain);
  gst_pad_set_event_function(d->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(d), d->sinkpad);
  d->flows = gst_flow_combiner_new();
  d->data = g_byte_array_new();
  g_mutex_init(&d->lock);
  g_cond_init(&d->cond);
  g_rec_mutex_init(&d->task_lock);
  d->task = gst_task_new((GstTaskFunction)loop, d, NULL);
  gst_task_set_lock(d->task, &d->task_lock);
  d->task_flow = GST_FLOW_OK;
  gst_segment_init(&d->segment, GST_FORMAT_TIME);
  d->next_frame = d->video_first_frame = 1;
}
