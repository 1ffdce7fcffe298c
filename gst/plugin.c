/* The VXM plugin: type finder, demuxer, video and audio decoders, encoder. */
#include "gst/gstvxm.h"

#include <vxm/vxm.h>

#ifndef PACKAGE
/* GST_PLUGIN_DEFINE reads PACKAGE, so a name is supplied when the build defines none. */
#define PACKAGE "vexoplay"
#endif

/* The track-id tag is registered before any element that might post it. */
static gboolean plugin_init(GstPlugin* plugin) {
  gst_tag_register(GST_VXM_TAG_TRACK_ID, GST_TAG_FLAG_META, G_TYPE_UINT, "VXM track id",
                   "identifier of the movie's sound track, as players select tracks by", gst_tag_merge_use_first);
  /* The && chain stops at the first failed registration and fails the plugin load. vxmenc has rank
     NONE, so autoplugging never picks it and a pipeline must name it. */
  return gst_vxm_typefind_register(plugin) &&
         gst_element_register(plugin, "vxmdemux", GST_RANK_PRIMARY, gst_vxm_demux_get_type()) &&
         gst_element_register(plugin, "vxmdec", GST_RANK_PRIMARY, gst_vxm_dec_get_type()) &&
         gst_element_register(plugin, "vxmaudiodec", GST_RANK_PRIMARY, gst_vxm_audio_dec_get_type()) &&
         gst_element_register(plugin, "vxmenc", GST_RANK_NONE, gst_vxm_enc_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vxm, "VXM movies: type finder, demuxer, decoders and encoder",
                  plugin_init, GSTVXM_VERSION, "Proprietary", "VexoPlay", "Unknown package origin")
