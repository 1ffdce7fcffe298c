/* Probes the shell tests cannot do with gst-launch-1.0:
 *  seek_probe MOVIE SECONDS key|accurate OUT.yuv: plays a movie through
 *    decodebin after a seek and writes the pictures as tight I420 planes;
 *    prints the number of frames written and the first one's time.
 *  seek_probe --bus PIPELINE: plays a pipeline description until EOS
 *    (exit 0) or an error (its message printed, exit 1); exit 2 when neither
 *    comes within a minute. (gst-launch-1.0 1.22 now and then stays in its
 *    main loop after an error during preroll.)
 *  seek_probe --setup MOVIE: plays a movie's picture through decodebin,
 *    its sound left unlinked, to the end; prints how many buffers had left
 *    the demuxer when decodebin exposed its pads.
 *  seek_probe --stream MOVIE OUT.yuv: pushes the first half of a movie's
 *    bytes into decodebin and waits for a picture before it sends the rest;
 *    writes every picture as tight I420 planes.
 *  seek_probe --flush MOVIE: flushes the demuxer from upstream in push mode
 *    while the pipeline is paused and the demuxer's pushes are held up;
 *    the stream must then end (EOS), not hang. */
#include <gst/app/gstappsrc.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
  fprintf(stderr, "seek_probe: %s\n", what);
  return 1;
}

/* Waits for async-done (or fails on an error). */
static gboolean settle(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR);
  const gboolean ok = m != NULL && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE;
  if (m != NULL) gst_message_unref(m);
  gst_object_unref(bus);
  return ok;
}

static int run_to_end(GstElement* pipeline) {
  GError* error = NULL;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  int result = 2;
  if (m != NULL && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    gchar* debug = NULL;
    gst_message_parse_error(m, &error, &debug);
    printf("error from %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), error->message);
    g_clear_error(&error);
    g_free(debug);
    result = 1;
  } else if (m != NULL) {
    printf("end of stream\n");
    result = 0;
  }
  if (m != NULL) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return result;
}

/* Appends a picture's planes, without padding. */
static gboolean write_picture(FILE* out, GstSample* sample) {
  GstVideoInfo info;
  GstVideoFrame frame;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
      !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
    return FALSE;
  for (guint p = 0; p < 3; ++p) {
    const guint8* data = GST_VIDEO_FRAME_COMP_DATA(&frame, p);
    for (gint row = 0; row < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); ++row)
      fwrite(data + row * GST_VIDEO_FRAME_COMP_STRIDE(&frame, p), 1, GST_VIDEO_FRAME_COMP_WIDTH(&frame, p), out);
  }
  gst_video_frame_unmap(&frame);
  return TRUE;
}

static gboolean push_bytes(GstElement* src, const gchar* data, gsize size) {
  for (gsize at = 0; at < size; at += 4096) {
    const gsize n = MIN(4096, size - at);
    GstBuffer* buffer = gst_buffer_new_allocate(NULL, n, NULL);
    gst_buffer_fill(buffer, 0, data + at, n);
    if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) != GST_FLOW_OK) return FALSE;
  }
  return TRUE;
}

/* Frames go out as their bytes come: a picture arrives while the second
 * half of the movie is still held back. */
static int stream(const char* movie, const char* output) {
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(movie, &bytes, &size, NULL)) return fail("cannot read the movie");
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src caps=video/x-vxm ! decodebin ! videoconvert ! video/x-raw,format=I420 ! "
      "appsink name=out sync=false",
      &error);
  if (pipeline == NULL) return fail(error->message);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  FILE* out = fopen(output, "wb");
  if (out == NULL) return fail("cannot write the output");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (!push_bytes(src, bytes, size / 2)) return fail("the first half was refused");
  unsigned frames = 0;
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND);
  if (sample == NULL) return fail("no picture before the rest of the movie came");
  if (!push_bytes(src, bytes + size / 2, size - size / 2)) return fail("the second half was refused");
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  for (; sample != NULL; sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    if (!write_picture(out, sample)) return fail("a picture could not be read");
    ++frames;
    gst_sample_unref(sample);
  }
  fclose(out);
  printf("a picture before the second half of the movie came; %u in all\n", frames);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  g_free(bytes);
  return 0;
}

/* An upstream flush starts the bytes over where the demuxer cannot follow:
 * the stream ends, whether its task was pushing or waiting for bytes. */
static int flush(const char* movie) {
  gchar* description = g_strdup_printf(
      "filesrc location=\"%s\" ! queue name=q ! vxmdemux name=x x.video ! queue max-size-buffers=2 ! vxmdec ! "
      "fakesink", movie);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (pipeline == NULL) return fail(error->message);
  GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "q");
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (!settle(pipeline)) return fail("the pipeline did not preroll");
  GstPad* pad = gst_element_get_static_pad(queue, "sink");
  gst_pad_send_event(pad, gst_event_new_flush_start());
  gst_pad_send_event(pad, gst_event_new_flush_stop(TRUE));
  gst_object_unref(pad);
  gst_object_unref(queue);
  return run_to_end(pipeline);
}

static gint demuxed;          /* buffers that have left the demuxer */
static gint at_expose = -1;  /* ... when decodebin exposed its first pad */

static GstPadProbeReturn count_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer unused) {
  g_atomic_int_inc(&demuxed);
  return GST_PAD_PROBE_OK;
}

static void demuxer_pad_added(GstElement* demuxer, GstPad* pad, gpointer unused) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, NULL, NULL);
}

static void element_added(GstBin* bin, GstBin* sub_bin, GstElement* element, gpointer unused) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory != NULL && strcmp(GST_OBJECT_NAME(factory), "vxmdemux") == 0)
    g_signal_connect(element, "pad-added", G_CALLBACK(demuxer_pad_added), NULL);
}

static void decodebin_pad_added(GstElement* decodebin, GstPad* pad, gpointer unused) {
  g_atomic_int_compare_and_exchange(&at_expose, -1, g_atomic_int_get(&demuxed));
}

/* A sink that prerolled before decodebin finished its own preroll leaves
 * the end of the pipeline's preroll to decodebin's streaming thread; with
 * gst-launch-1.0 setting PLAYING from the bus at that moment, GStreamer
 * 1.22 may then never forward the sink's EOS. Exposing before any data
 * flows keeps the sink last. */
static int setup(const char* movie) {
  gchar* description = g_strdup_printf(
      "filesrc location=\"%s\" ! decodebin name=d d. ! videoconvert ! fakesink", movie);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (pipeline == NULL) return fail(error->message);
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(element_added), NULL);
  GstElement* decodebin = gst_bin_get_by_name(GST_BIN(pipeline), "d");
  g_signal_connect(decodebin, "pad-added", G_CALLBACK(decodebin_pad_added), NULL);
  gst_object_unref(decodebin);
  const int result = run_to_end(pipeline);
  printf("pads exposed after %d demuxed buffers\n", g_atomic_int_get(&at_expose));
  return result;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc == 3 && strcmp(argv[1], "--setup") == 0) return setup(argv[2]);
  if (argc == 4 && strcmp(argv[1], "--stream") == 0) return stream(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "--flush") == 0) return flush(argv[2]);
  if (argc == 3 && strcmp(argv[1], "--bus") == 0) {
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(argv[2], &error);
    if (pipeline == NULL) return fail(error->message);
    return run_to_end(pipeline);
  }
  if (argc != 5) return fail("usage: seek_probe MOVIE SECONDS key|accurate OUT.yuv");
  const GstClockTime target = (GstClockTime)(atof(argv[2]) * GST_SECOND + 0.5);
  const gboolean key = strcmp(argv[3], "key") == 0;
  gchar* description = g_strdup_printf(
      "filesrc location=\"%s\" ! decodebin name=d d. ! videoconvert ! video/x-raw,format=I420 ! "
      "appsink name=out sync=false d. ! fakesink sync=false",
      argv[1]);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (pipeline == NULL) return fail(error->message);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (!settle(pipeline)) return fail("the pipeline did not preroll");
  const GstSeekFlags flags = GST_SEEK_FLAG_FLUSH | (key ? GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE
                                                         : GST_SEEK_FLAG_ACCURATE);
  if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags, (gint64)target)) return fail("seek refused");
  if (!settle(pipeline)) return fail("no preroll after the seek");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  FILE* out = fopen(argv[4], "wb");
  if (out == NULL) return fail("cannot write the output");
  unsigned frames = 0;
  GstClockTime first = GST_CLOCK_TIME_NONE;
  GstSample* sample;
  while ((sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) != NULL) {
    if (frames++ == 0) first = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    if (!write_picture(out, sample)) return fail("a picture could not be read");
    gst_sample_unref(sample);
  }
  fclose(out);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  const int result = m != NULL ? fail("error on the bus") : 0;
  if (m != NULL) gst_message_unref(m);
  gst_object_unref(bus);
  printf("%u frames from %" GST_TIME_FORMAT "\n", frames, GST_TIME_ARGS(first));
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return result;
}
