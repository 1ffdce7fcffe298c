/* libvxm: reading, demultiplexing and decoding VXM movies.
 *
 * A C interface (C99 or later, and from C++ and other languages through
 * their C bindings) over the movie engine, the video and audio decoders and
 * the frame copy.
 *
 * Two ways in:
 *  - A movie handle (vxm_movie): opened from a file name, an open file the
 *    caller owns, a block of memory or a pair of read callbacks. It answers
 *    for the header and the tracks, hands out the packet of any frame (with
 *    its video part and each track's sound part), decodes pictures in order
 *    or at any frame, copies the current picture into a caller's buffer in
 *    any of the fifteen surface formats, and decodes a sound track into
 *    interleaved signed 16-bit PCM.
 *  - Stand-alone decoders (vxm_video_decoder, vxm_audio_decoder) for a
 *    program that demultiplexes on its own (a media framework's demuxer
 *    feeding separate decoder elements): they decode one frame's video part
 *    into planes and one sound part of a track into PCM, from the stream
 *    descriptions a movie handle gives (vxm_video_format, vxm_track_info).
 *
 * Conventions:
 *  - Every operation that can fail returns an int: VXM_OK (0) or a negative
 *    VXM_ERROR_* code. A handle keeps a message for its last failure
 *    (vxm_movie_error, ...), a sentence meant for a user; it is emptied by the
 *    next operation that succeeds. vxm_error_name gives a fixed text per code.
 *  - Frame numbers are 1-based, from 1 to frame_count. Sizes are bytes.
 *  - Pointers the library hands out (pictures, packets) stay valid until the
 *    next call that changes the same handle, unless said otherwise.
 *  - A handle is used by one thread at a time; different handles are
 *    independent and may be used on different threads at once.
 *  - Untrusted input is safe: a damaged or hostile movie gives an error code
 *    or a picture marked damaged, never a crash or a read out of bounds.
 */
#ifndef VXM_VXM_H
#define VXM_VXM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VXM_SHARED)
#  if defined(VXM_BUILDING)
#    define VXM_API __declspec(dllexport)
#  else
#    define VXM_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(VXM_BUILDING)
#  define VXM_API __attribute__((visibility("default")))
#else
#  define VXM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------- version */

#define VXM_VERSION_MAJOR 1
#define VXM_VERSION_MINOR 1
#define VXM_VERSION_PATCH 0
/* major << 16 | minor << 8 | patch */
#define VXM_VERSION ((VXM_VERSION_MAJOR << 16) | (VXM_VERSION_MINOR << 8) | VXM_VERSION_PATCH)

/* The version of the library that is running (compare with VXM_VERSION,
 * the one compiled against). */
VXM_API uint32_t vxm_version(void);
/* The same as text, "1.1.0". */
VXM_API const char* vxm_version_string(void);

/* -------------------------------------------------------------- errors */

enum vxm_error {
  VXM_OK = 0,
  VXM_ERROR_ARGUMENT = -1,    /* a null pointer, a frame or track out of range, a bad size */
  VXM_ERROR_OPEN = -2,        /* the file could not be opened */
  VXM_ERROR_FORMAT = -3,      /* not a movie, or a header, table or index that cannot be right */
  VXM_ERROR_MEMORY = -4,      /* memory is short */
  VXM_ERROR_READ = -5,        /* the input failed or ended before the data asked for */
  VXM_ERROR_UNSUPPORTED = -6, /* valid, but not something this library decodes (a track's format) */
  VXM_ERROR_STATE = -7,       /* no movie is open on the handle, or nothing decoded yet */
  VXM_ERROR_END = -8,         /* vxm_decode_next after the last frame */
  VXM_ERROR_BUFFER = -9       /* the caller's buffer is too small for the result */
};

/* A short fixed name for a code ("VXM_ERROR_FORMAT"); "unknown" otherwise. */
VXM_API const char* vxm_error_name(int code);

/* ---------------------------------------------------------- the handle */

typedef struct vxm_movie vxm_movie;

/* Flags of vxm_open_params.flags. */
enum vxm_open_flag {
  VXM_OPEN_ALPHA = 0x1,         /* decode the alpha plane when the movie has one */
  VXM_OPEN_GRAYSCALE = 0x2,     /* decode luma only (chroma reads as neutral) */
  VXM_OPEN_PRELOAD = 0x4,       /* read every packet into memory during the open */
  VXM_OPEN_READ_THREAD = 0x8,   /* read ahead on a background thread (playback from slow devices) */
  VXM_OPEN_NO_PREFILL = 0x10    /* do not fill the read-ahead buffer during the open */
};

/* Scaling modes: what the frame copy does to the picture's size. */
enum vxm_scale_mode {
  VXM_SCALE_MOVIE = 0,                  /* the mode the movie's header asks for */
  VXM_SCALE_DOUBLE_HEIGHT = 1,          /* every row twice */
  VXM_SCALE_INTERLACE_HEIGHT = 2,       /* double height, every other row left untouched */
  VXM_SCALE_DOUBLE_WIDTH = 3,           /* every pixel twice in its row */
  VXM_SCALE_DOUBLE_BOTH = 4,            /* double width, every row twice */
  VXM_SCALE_DOUBLE_WIDTH_INTERLACE = 5, /* double width and height, every other row left untouched */
  VXM_SCALE_INTERLACE = 6,              /* same size, every other row left untouched */
  VXM_SCALE_NONE = 7                    /* no scaling, whatever the header asks for */
};

/* What an open is asked for. Start from vxm_open_params_init; fields added
 * in later versions go at the end and are known by struct_size. */
typedef struct vxm_open_params {
  uint32_t struct_size;      /* sizeof(vxm_open_params) */
  uint32_t flags;            /* VXM_OPEN_* (default: VXM_OPEN_ALPHA) */
  uint32_t scale_mode;       /* vxm_scale_mode (default: VXM_SCALE_MOVIE) */
  int32_t rate_numerator;    /* playback rate instead of the header's; -1: the header's (default), */
  int32_t rate_denominator;  /*   0 / 0: as fast as possible */
  int32_t track_id;          /* sound track by identifier for playback; -1: the first track (default) */
  int32_t read_buffer_size;  /* bytes of read-ahead buffer; -1: one second of the movie's peak data (default) */
  int32_t read_speed;        /* simulate a device of this many bytes per second; -1: no (default) */
  uint32_t decode_threads;   /* 1 (default), or 2: part of each frame's decoding on a second thread;
                                the pictures are the same */
} vxm_open_params;

/* Fills params with the defaults. */
VXM_API void vxm_open_params_init(vxm_open_params* params);

/* Read callbacks for vxm_open_io. read_at reads up to size bytes at offset
 * (counted from the movie's first byte) and returns the bytes read, 0 at the
 * end, or -1 on failure. size returns the movie's length in bytes, or -1
 * when unknown. close, if not null, is called once when the movie closes
 * (also after a failed open). The callbacks are called from the thread that
 * uses the handle (and from the read-ahead thread with VXM_OPEN_READ_THREAD). */
typedef struct vxm_io {
  int64_t (*read_at)(void* opaque, uint64_t offset, void* buffer, size_t size);
  int64_t (*size)(void* opaque);
  void (*close)(void* opaque);
  void* opaque;
} vxm_io;

/* A new handle with no movie open; null only when memory is short. */
VXM_API vxm_movie* vxm_movie_new(void);
/* Closes the movie, if one is open, and frees the handle. Accepts null. */
VXM_API void vxm_movie_free(vxm_movie* movie);

/* Opens a movie on the handle (closing the one open before). params may be
 * null for the defaults. On failure the handle has no movie open and
 * vxm_movie_error says why ("Not a Vexo file.", ...). */
VXM_API int vxm_open_file(vxm_movie* movie, const char* path, const vxm_open_params* params);
/* An open file the caller owns and keeps open while the movie is open, read
 * from its current position (where the movie starts): a file descriptor on
 * POSIX systems, a file HANDLE on Windows. It is not closed by the library. */
VXM_API int vxm_open_descriptor(vxm_movie* movie, intptr_t descriptor, const vxm_open_params* params);
/* size bytes of memory holding the whole movie; used in place, never copied
 * or freed, and must stay unchanged while the movie is open. */
VXM_API int vxm_open_memory(vxm_movie* movie, const void* data, size_t size, const vxm_open_params* params);
/* A movie read through callbacks (copied; io->opaque must outlive the movie). */
VXM_API int vxm_open_io(vxm_movie* movie, const vxm_io* io, const vxm_open_params* params);
/* Closes the movie; the handle stays for another open. */
VXM_API void vxm_close(vxm_movie* movie);

/* The message of the handle's last failure; "" after a success. Never null
 * (also for a null handle). */
VXM_API const char* vxm_movie_error(const vxm_movie* movie);

/* ---------------------------------------------------- header and tracks */

/* Flags of vxm_info.flags. */
enum vxm_movie_flag {
  VXM_MOVIE_ALPHA = 0x1,          /* the frames carry an alpha plane */
  VXM_MOVIE_GRAYSCALE = 0x2,      /* the frames carry no chroma */
  VXM_MOVIE_KEY_FRAMES_ONLY = 0x4 /* every frame decodes on its own */
};

typedef struct vxm_info {
  uint32_t width, height;                /* picture size as stored */
  uint32_t output_width, output_height;  /* after the scaling mode: the frame copy's extent */
  uint32_t scale_mode;                   /* the effective vxm_scale_mode (0: none) */
  uint32_t rate_numerator;               /* playback rate (the header's unless the open asked) */
  uint32_t rate_denominator;
  uint32_t file_rate_numerator;          /* the header's frame rate */
  uint32_t file_rate_denominator;
  uint32_t frame_count;
  uint32_t key_frame_count;
  uint32_t track_count;
  uint32_t flags;                        /* VXM_MOVIE_* */
  uint32_t revision;                     /* the format revision letter: 'f', 'g', 'h' or 'i' */
  uint32_t largest_packet;               /* bytes of the largest frame packet */
  uint64_t movie_bytes;                  /* length of the whole movie */
  uint32_t peak_one_second_bytes;        /* largest data of any one second of frames */
  uint32_t average_data_rate;            /* bytes per second */
  /* Since 1.1: */
  uint32_t video_flags;                  /* the header's video flags word as stored */
  uint32_t file_scale_mode;              /* the vxm_scale_mode that word asks for (0: none) */
  uint32_t index_count;                  /* frames the frame index describes (at least frame_count) */
  uint32_t peak_frame;                   /* 1-based frame where that busiest second starts */
  uint32_t average_frame_size;           /* bytes of frame data per frame */
} vxm_info;

/* Fills info (info_size = sizeof(vxm_info); a smaller size from an older
 * caller is filled as far as it reaches). */
VXM_API int vxm_get_info(const vxm_movie* movie, vxm_info* info, size_t info_size);

/* Flags of vxm_track_info.flags. */
enum vxm_track_flag {
  VXM_TRACK_PLAYABLE = 0x1, /* the movie marks the track as one to play */
  VXM_TRACK_STEREO = 0x2,
  VXM_TRACK_8BIT = 0x4      /* stored for 8-bit output; decoded PCM is 16-bit all the same */
};

typedef struct vxm_track_info {
  uint32_t id;               /* the identifier players select tracks by */
  uint32_t sample_rate;      /* Hz */
  uint32_t channels;         /* 1 or 2 */
  uint32_t flags;            /* VXM_TRACK_* */
  uint32_t max_packet_bytes; /* most PCM bytes one frame's sound part decodes to */
} vxm_track_info;

/* Describes track index (0-based, < track_count). */
VXM_API int vxm_get_track(const vxm_movie* movie, uint32_t index, vxm_track_info* track, size_t track_size);

/* 1 when frame (1-based) is a key frame, 0 when not or out of range. */
VXM_API int vxm_frame_is_key(const vxm_movie* movie, uint32_t frame);
/* The key frame at or before frame (1 when there is none). 0 when out of range. */
VXM_API uint32_t vxm_key_frame_before(const vxm_movie* movie, uint32_t frame);
/* Where frame's packet lies: its offset from the movie's first byte and its
 * size, from the frame index (nothing is read). */
VXM_API int vxm_frame_extent(const vxm_movie* movie, uint32_t frame, uint64_t* offset, uint32_t* size);
/* When frame starts, from the file's rate: (frame - 1) * units_per_second *
 * denominator / numerator, e.g. units_per_second = 1000000000 for
 * nanoseconds. 0 when out of range. */
VXM_API uint64_t vxm_frame_time(const vxm_movie* movie, uint32_t frame, uint64_t units_per_second);

/* --------------------------------------------------------------- packets */

/* One frame's packet as stored, and where its parts lie. */
typedef struct vxm_packet {
  uint32_t frame;           /* 1-based */
  uint32_t key_frame;       /* 1 for a key frame */
  const uint8_t* data;      /* the whole packet */
  size_t size;
  const uint8_t* video;     /* the video part (what vxm_video_decode takes) */
  size_t video_size;
} vxm_packet;

/* Reads the packet of frame into the handle (valid until the next
 * vxm_read_packet or close). A packet whose track parts run past its end
 * gives VXM_ERROR_FORMAT (the packet is still filled in, video_size 0). */
VXM_API int vxm_read_packet(vxm_movie* movie, uint32_t frame, vxm_packet* packet);

/* Where a packet's parts lie, for a program that holds a packet of a movie
 * with track_count tracks: part = the track index for that track's sound
 * part (count word included: what vxm_audio_decode takes; size 0 when the
 * frame carries no sound for it), or VXM_PART_VIDEO for the video part. */
#define VXM_PART_VIDEO 0xFFFFFFFFu
VXM_API int vxm_packet_part(const uint8_t* packet, size_t size, uint32_t track_count, uint32_t part,
                            const uint8_t** data, size_t* part_size);

/* --------------------------------------------------------------- pictures */

/* A decoded picture: Y at full size, U (blue difference) and V (red
 * difference) at half size rounded up, alpha at full size or null. Strides
 * are bytes between rows. Grey pictures have neutral (128) chroma planes. */
typedef struct vxm_picture {
  uint32_t frame;                 /* 1-based number of the frame shown */
  uint32_t width, height;         /* Y and alpha size */
  uint32_t chroma_width, chroma_height;
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  const uint8_t* alpha;           /* null without an alpha plane */
  uint32_t y_stride, chroma_stride, alpha_stride;
  uint32_t damaged;               /* 1 when the frame met bad or missing data */
  const uint8_t* change_map;      /* one byte per 16x16 luma area, nonzero = redrawn by this frame */
  uint32_t map_columns, map_rows; /* change_map is map_columns bytes per row */
} vxm_picture;

/* Decodes the frame after the last one decoded (frame 1 first). After the
 * last frame: VXM_ERROR_END. A frame whose data is damaged still decodes as
 * far as it can and succeeds, with picture.damaged set; a failed read gives
 * VXM_ERROR_READ. */
VXM_API int vxm_decode_next(vxm_movie* movie);
/* Decodes frame: from the key frame at or before it forward (or only on from
 * the current picture when that is on the way), so the picture is whole. */
VXM_API int vxm_decode_frame(vxm_movie* movie, uint32_t frame);
/* The last frame decoded, 0 before the first. */
VXM_API uint32_t vxm_current_frame(const vxm_movie* movie);
/* The current picture (VXM_ERROR_STATE before the first decode). */
VXM_API int vxm_get_picture(const vxm_movie* movie, vxm_picture* picture, size_t picture_size);

typedef struct vxm_rect {
  int32_t x, y, width, height;
} vxm_rect;

/* Up to eight rectangles, in the frame copy's output pixels, covering what
 * the last decoded frame changed; writes at most capacity of them and
 * returns how many there are (0: nothing changed), or a negative code. */
VXM_API int vxm_get_changed_rects(vxm_movie* movie, vxm_rect* rects, int capacity);

/* ----------------------------------------------------------- frame copy */

/* Surface formats of the frame copy (the low four bits of copy flags). */
enum vxm_format {
  VXM_FORMAT_RGB24 = 1,     /* bytes B, G, R */
  VXM_FORMAT_BGR24 = 2,     /* bytes R, G, B */
  VXM_FORMAT_RGB32 = 3,     /* 32-bit words 0x00RRGGBB */
  VXM_FORMAT_BGR32 = 4,     /* 0x00BBGGRR */
  VXM_FORMAT_ARGB32 = 5,    /* 0xAARRGGBB (alpha 0 without an alpha plane) */
  VXM_FORMAT_ABGR32 = 6,    /* 0xAABBGGRR */
  VXM_FORMAT_ARGB4444 = 7,  /* 16-bit words: a 15-12, r 11-8, g 7-4, b 3-0 */
  VXM_FORMAT_ARGB1555 = 8,  /* a 15, r 14-10, g 9-5, b 4-0 */
  VXM_FORMAT_RGB555 = 9,    /* r 14-10, g 9-5, b 4-0 */
  VXM_FORMAT_RGB565 = 10,   /* r 15-11, g 10-5, b 4-0 */
  VXM_FORMAT_SIXBIT_A = 11, /* r 15-10, g 9-5, b 4-0 */
  VXM_FORMAT_SIXBIT_B = 12, /* r 15-10, g 9-4, b 3-0 */
  VXM_FORMAT_YUY2 = 13,     /* bytes Y0, U, Y1, V */
  VXM_FORMAT_UYVY = 14,     /* bytes U, Y0, V, Y1 */
  VXM_FORMAT_YV12 = 15      /* planes Y, then V and U at half the pitch and height */
};

/* Copy options, or-ed with a vxm_format. */
enum vxm_copy_flag {
  VXM_COPY_FORMAT_MASK = 0xF,
  VXM_COPY_SWAP_CHROMA = 0x10000, /* exchange the chroma planes' roles */
  VXM_COPY_GRAYSCALE = 0x20000,   /* grey output */
  VXM_COPY_PLAIN = 0x40000        /* the plain converters, no SIMD (same bytes) */
};
/* The whole picture, not only the changed areas (outside the enum: C enums
 * hold int values only). */
#define VXM_COPY_WHOLE 0x80000000u

/* Bytes per pixel of a format (YV12: 1, its luma plane); 0 when unknown. */
VXM_API int vxm_format_bytes_per_pixel(uint32_t format);

/* Converts the current picture into destination with copy flags (a format
 * and options): the picture's top-left pixel lands at pixel (x, y); pitch is
 * the signed distance in bytes between rows (negative for a bottom-up
 * buffer, whose top row is at destination + (height - 1) * -pitch); height is
 * the destination's rows (YV12: the V and then the U plane follow the luma
 * rows at half the pitch and height). When the last copy on this handle was
 * of the frame decoded just before, only what this frame changed is written
 * (the caller passes the same buffer again); otherwise, or with
 * VXM_COPY_WHOLE, the whole picture. The picture must fit: x +
 * output_width pixels in |pitch| bytes and y + output_height rows, else
 * VXM_ERROR_BUFFER. */
VXM_API int vxm_copy_picture(vxm_movie* movie, void* destination, int32_t pitch, uint32_t height, int32_t x,
                             int32_t y, uint32_t copy_flags);

/* ----------------------------------------------------------------- sound */

/* Decodes track index's sound part of frame into pcm (interleaved signed
 * 16-bit samples in the machine's byte order), writing *bytes (a multiple of
 * 2 * channels; 0 for a frame without sound for the track). capacity is
 * pcm's size in bytes; the track's max_packet_bytes is enough for a sound
 * movie, and a part that asks for more gives VXM_ERROR_BUFFER.
 * Called for frames 1, 2, ... in order, the output is the track's sound
 * without a seam; any other frame starts the decoder afresh. */
VXM_API int vxm_decode_audio(vxm_movie* movie, uint32_t track, uint32_t frame, int16_t* pcm, size_t capacity,
                             size_t* bytes);

/* ------------------------------------------------ stand-alone decoders */

/* What a video decoder needs to know of its stream (vxm_get_video_format). */
typedef struct vxm_video_format {
  uint32_t width, height;
  uint32_t revision;    /* 'f', 'g', 'h' or 'i' */
  uint32_t flags;       /* VXM_MOVIE_ALPHA, VXM_MOVIE_GRAYSCALE */
} vxm_video_format;

VXM_API int vxm_get_video_format(const vxm_movie* movie, vxm_video_format* format);

typedef struct vxm_video_decoder vxm_video_decoder;

/* A decoder for one video stream; open_flags takes VXM_OPEN_ALPHA and
 * VXM_OPEN_GRAYSCALE. *decoder is null on failure. */
VXM_API int vxm_video_decoder_new(const vxm_video_format* format, uint32_t open_flags,
                                  vxm_video_decoder** decoder);
VXM_API void vxm_video_decoder_free(vxm_video_decoder* decoder);
/* Decodes one frame's video part (vxm_packet.video) on top of the previous
 * picture, into picture (valid until the next call). Frames must come in
 * order from a key frame on. A damaged frame decodes as far as it can and
 * succeeds with picture->damaged set. */
VXM_API int vxm_video_decode(vxm_video_decoder* decoder, const void* data, size_t size, vxm_picture* picture,
                             size_t picture_size);
VXM_API const char* vxm_video_decoder_error(const vxm_video_decoder* decoder);

typedef struct vxm_audio_decoder vxm_audio_decoder;

/* A decoder for one track (sample rate and channels as in vxm_track_info).
 * *decoder is null on failure. */
VXM_API int vxm_audio_decoder_new(uint32_t sample_rate, uint32_t channels, vxm_audio_decoder** decoder);
VXM_API void vxm_audio_decoder_free(vxm_audio_decoder* decoder);
/* Decodes one sound part (count word included) into interleaved 16-bit PCM
 * as vxm_decode_audio does. Parts must come in the track's order. */
VXM_API int vxm_audio_decode(vxm_audio_decoder* decoder, const void* data, size_t size, int16_t* pcm,
                             size_t capacity, size_t* bytes);
/* Forgets the previous part (after a seek). */
VXM_API void vxm_audio_decoder_reset(vxm_audio_decoder* decoder);
VXM_API const char* vxm_audio_decoder_error(const vxm_audio_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* VXM_VXM_H */
