// DecodeVideoFrame: placeholder until the plane decoder lands.
#include "video/video.h"

VideoFrameResult DecodeVideoFrame(const VideoFrameInput& input) { return {input.data, true}; }
