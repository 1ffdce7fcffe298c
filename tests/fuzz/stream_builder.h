// Builds valid movies that reach the corners of the format on purpose, where
// the project's own encoder never goes: reserved block kinds, rows of one
// kind, doubled blocks whose sub-kind draws nothing, motion that reaches the
// plane's edges, every coding of every value stream (fills, repeats, lists,
// tight and wide delta groups, zero counts, chunks of one row or many),
// explicit and shuffled symbol maps on every code tree. The output is a
// function of the plan alone, so the seeds made from it are reproducible.
#pragma once

#include <cstdint>
#include <vector>

// How a plane's value streams are written.
struct CornerCoding {
  enum Maps { kIdentity, kExplicit, kShuffle, kMixed } maps = kMixed;
  bool fill = true;          // a chunk of equal values uses the one-value form
  bool repeats = true;       // block kinds use the repeat symbols for runs
  bool tightDc = true;       // delta groups as narrow as their deltas (width 0 for equal values)
  uint32_t rowsPerChunk = 0; // 0: a chunk covers as many rows as fit
};

// What a plane's blocks are. Block row r takes rowKinds[r % size]: a kind
// 0-15 for a row of that kind alone (kinds 12-15 only where nothing of a
// doubled pair above has to continue), or -1 for a row that cycles through
// kinds 0-11 from a different start in each row.
struct CornerPlane {
  std::vector<int> rowKinds = {-1};
  int subKind = -1;        // doubled blocks' sub-kind; -1 cycles 0-11 (12-15 need rows of one sub-kind)
  bool edgeMotion = true;  // motion sources at the plane's edges where they can reach them
};

struct CornerFrame {
  bool key = false;
  CornerPlane plane;             // luma, alpha and both chroma planes alike
  CornerCoding coding;
  std::vector<std::vector<uint8_t>> audio;  // one part per track, as it stands after the size word
};

struct CornerTrack {
  uint32_t decodedSize, format, id;
};

struct CornerMovie {
  char revision = 'i';
  uint32_t width = 32, height = 32;
  bool alpha = false, grey = false;
  uint32_t scaleMode = 0;  // the header's scaling mode
  std::vector<CornerTrack> tracks;
  std::vector<CornerFrame> frames;
  uint32_t seed = 1;
};

// The movie as a file.
std::vector<uint8_t> BuildCornerMovie(const CornerMovie& plan);

// The frames' video parts alone, in the video harness's input layout (size,
// revision and plane choices, then each frame's length and bytes).
std::vector<uint8_t> BuildCornerVideoInput(const CornerMovie& plan, bool decodeAlpha, bool oneBuffer);
