// The video decoder: one frame's video data into the Y, V, U (and alpha)
// planes of a picture buffer, using the previous picture.
//
// Plane geometry (shared with the engine and the frame copy): for a movie of
// w x h pixels, chromaStride = ((w + 1) / 2) rounded up to 8 and
// lumaStride P = 2 * chromaStride; the rows Q likewise from h. One picture
// buffer holds luma (P x Q), then chroma plane 1 (P/2 x Q/2, red difference),
// then chroma plane 2 (blue difference).
#pragma once

#include <cstddef>
#include <cstdint>

// The nine working areas of the value streams, allocated once per movie.
struct ValueStreamStorage;
// The decoder's kernel table (one per SIMD level).
struct VideoKernels;

// Bytes of each of the nine areas for a movie whose luma stride is
// lumaStride; `sizes` receives nine values (multiples of 4).
void ValueStreamStorageSizes(uint32_t lumaStride, uint32_t sizes[9]);

// Places the storage record over caller-owned areas (nine pointers of the
// sizes above) inside `record`, which must hold ValueStreamStorageRecordBytes.
size_t ValueStreamStorageRecordBytes();
ValueStreamStorage* ValueStreamStorageInit(void* record, uint8_t* const areas[9], uint32_t lumaStride);

// MovieOpenFlags bits the decoder looks at, defined here (the engine's
// MovieOpenFlags take them from here).
inline constexpr uint32_t kOpenOldPlaneLayout = 0x8000;  // revisions f, g, h
inline constexpr uint32_t kOpenOldestRevision = 0x10000; // revisions f, g
inline constexpr uint32_t kOpenGrayscale = 0x20000;
inline constexpr uint32_t kOpenAlpha = 0x100000;
// Header videoFlags bits.
inline constexpr uint32_t kVideoFlagAlpha = 0x100000;
inline constexpr uint32_t kVideoFlagGrayscale = 0x20000;

// A second thread the caller lends to a frame's decoding: start(context,
// task, argument) asks for task(argument) to run on it and returns true, or
// returns false when it cannot. The decoder does not wait for the task: the
// task only helps with work the calling thread finishes itself if need be,
// and may run late, even during a later frame, touching nothing but the
// helper area it was given. So the thread must be stopped (its last task
// finished) before that area is freed. Asking again while a task runs may
// be served by that run or by one more.
struct VideoHelperThread {
  bool (*start)(void* context, void (*task)(void* argument), void* argument);
  void* context;
};

// The working area a helper thread needs (the block rows of a plane handed
// between the two threads), set up once per movie over
// VideoHelperAreaBytes(P, Q) caller-owned bytes (any alignment), for movies
// up to that luma stride P and rows Q.
struct VideoHelperArea;
size_t VideoHelperAreaBytes(uint32_t lumaStride, uint32_t lumaRows);
VideoHelperArea* VideoHelperAreaInit(void* memory, uint32_t lumaStride, uint32_t lumaRows);

struct VideoFrameInput {
  uint8_t* newPicture;            // written this frame
  const uint8_t* previousPicture; // reference; may equal newPicture
  uint8_t* newAlpha;              // null unless the alpha plane is decoded
  const uint8_t* previousAlpha;
  uint8_t* changeMap;             // one byte per 16x16 luma area, P/16 per row
  uint32_t width, height;         // visible size w x h
  uint32_t lumaStride, lumaRows;  // P and Q
  const uint8_t* data;            // the frame's video part
  const uint8_t* dataEnd;         // no byte at or past this is read
  bool keyFrame;                  // from the frame index; plays no part in decoding
  ValueStreamStorage* streams;
  uint32_t openFlags;             // MovieOpenFlags as completed by the open
  uint32_t videoFlags;            // the header's flags word
  const VideoKernels* kernels;    // null: those chosen once for this processor
  // Optional: a helper thread and its area. This thread then parses the
  // alpha and luma planes and records their block rows, which the helper
  // draws (in order, a few rows behind); the chroma planes are offered to
  // the helper first, and decoded here if it has not begun them by then.
  // The pictures, map, damage and end come out the same either way.
  const VideoHelperThread* helper;
  VideoHelperArea* helperArea;
};

struct VideoFrameResult {
  const uint8_t* end;  // just past the data of the last plane decoded
  bool damaged;        // some plane ran into bad or missing data and was cut short
};

// Decodes one frame. Never reads outside [data, dataEnd) nor writes outside
// the picture buffers and the change map, whatever the data holds.
VideoFrameResult DecodeVideoFrame(const VideoFrameInput& input);

// ---------------------------------------------------------------------------
// The format's fixed definitions, owned here and shared with the encoder so
// that what it writes is what this decoder reads. Access only: the decoder's
// own hot paths keep using their internal tables directly.

// The kinds a block of a plane is coded as; the doubled form's sub-kind uses
// the same numbers.
enum BlockKind : int {
  kBlockCopy = 0,
  kBlockDoubled = 1,
  kBlockMoved = 2,
  kBlockRuns = 3,
  kBlockMovedResidual = 4,
  kBlockIntraTransform = 5,
  kBlockSolid = 6,
  kBlockInterTransform = 7,
  kBlockTwoColour = 8,
  kBlockLiteral = 9,
};

// The nine value streams of a plane, in the order they are refilled.
inline constexpr int kStreamCount = 9;
enum StreamId : int {
  kStreamBlockTypes = 0,
  kStreamSubBlockTypes,
  kStreamColours,
  kStreamPatterns,
  kStreamMotionX,
  kStreamMotionY,
  kStreamDcIntra,
  kStreamDcInter,
  kStreamRuns,
};
// Values each block takes from a stream (a chunk holds this times the blocks
// of a row plus 512).
inline constexpr uint32_t kStreamValuesPerBlock[kStreamCount] = {1, 1, 64, 8, 1, 1, 1, 1, 48};
// Width of the count that opens a chunk of `stream` in a plane of decoded
// width width8 (a multiple of 8): bit length of the largest count, at most 15.
unsigned StreamLengthBits(int stream, uint32_t width8);

// The 16 fixed prefix codes as code/length pairs: symbol index s of tree t
// has code bits[s] of length[s] bits, first bit sent in bit 0.
struct CodeTreeCode {
  uint8_t length[16];
  uint16_t bits[16];
};
const CodeTreeCode& CodeTreeCodeGet(int tree);

// The 16 scan orders of the runs kind (position = row x 8 + column).
extern const uint8_t kScanPatterns[16][64];

// Raster position (row x 8 + column) of coefficient list index k.
extern const uint8_t kCoefficientOrder[64];

// Quantiser scale s(q) behind the dequantisation tables.
double DequantScale(unsigned q);
// The 16 tables of each kind, 64 factors in raster order with 11 fractional
// bits, computed once from their formula.
const int32_t* DequantIntra(unsigned q);
const int32_t* DequantInter(unsigned q);

// The inverse transform of one block (raster order, DC included) with a
// dequantisation table: the 64 results before they are cut to 8 bits, in the
// same 32-bit arithmetic the decoder uses. TransformBlockWide takes the
// processor's best kernels; the plain form is the reference they equal.
void TransformBlockWide(const int16_t coef[64], const int32_t table[64], int32_t out[64]);
void TransformBlockWidePlain(const int16_t coef[64], const int32_t table[64], int32_t out[64]);
// The same results cut to their low 8 bits, as the decoder stores them.
void TransformBlockPlain(const int16_t coef[64], const int32_t table[64], uint8_t out[64]);
