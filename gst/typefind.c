/* Recognises a VXM movie by its header: the signature with one of the four
 * revision letters, then values no real movie breaks (frames, picture size,
 * frame rate, an index that covers the frames and fits before the end). */
#include <string.h>

#include "gst/gstvxm.h"

enum { kHeaderBytes = 44, kMaxSide = 16384, kMaxTracks = 4096 };

static guint32 le32(const guint8* p) { return GST_READ_UINT32_LE(p); }

static gboolean header_plausible(const guint8* h, guint64 length) {
  if (memcmp(h, "VXM", 3) != 0 || h[3] < 'f' || h[3] > 'i') return FALSE;
  const guint32 size_minus8 = le32(h + 4), frames = le32(h + 8), index_count = le32(h + 16);
  const guint32 width = le32(h + 20), height = le32(h + 24), num = le32(h + 28), den = le32(h + 32);
  const guint32 tracks = le32(h + 40);
  if (frames == 0 || index_count < frames || width == 0 || height == 0 || width > kMaxSide ||
      height > kMaxSide || num == 0 || den == 0 || tracks > kMaxTracks)
    return FALSE;
  const guint64 tables_end = kHeaderBytes + 12 * (guint64)tracks + 4 * ((guint64)index_count + 1);
  if (tables_end > (guint64)size_minus8 + 8) return FALSE;
  /* A file may hold more than the movie, never less than its tables. */
  return length == 0 || length == (guint64)-1 || tables_end <= length;
}

static void vxm_type_find(GstTypeFind* tf, gpointer user_data) {
  const guint8* h = gst_type_find_peek(tf, 0, kHeaderBytes);
  if (h == NULL || !header_plausible(h, gst_type_find_get_length(tf))) return;
  GstCaps* caps = gst_caps_new_empty_simple(GST_VXM_MOVIE_CAPS);
  gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, caps);
  gst_caps_unref(caps);
}

gboolean gst_vxm_typefind_register(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple(GST_VXM_MOVIE_CAPS);
  const gboolean ok =
      gst_type_find_register(plugin, GST_VXM_MOVIE_CAPS, GST_RANK_PRIMARY, vxm_type_find, "vxm", caps, NULL, NULL);
  gst_caps_unref(caps);
  return ok;
}
