// The engine's error texts, shown to the user as they stand.
#pragma once

#include <cstdint>

inline constexpr const char* kTextOpenFailed = "Error opening file.";
inline constexpr const char* kTextNotVexo = "Not a Vexo file.";
inline constexpr const char* kTextNoFrames = "The file doesn't contain any compressed frames yet.";
inline constexpr const char* kTextOutOfMemory = "Out of memory.";
// Refusals of damaged headers and indexes that the engine's arithmetic and
// bounds depend on.
inline constexpr const char* kTextZeroRate = "The movie's frame rate is zero.";
inline constexpr const char* kTextShortIndex = "The frame index describes fewer frames than the movie has.";
inline constexpr const char* kTextPictureSize = "The movie's picture size is not supported.";
inline constexpr const char* kTextTablesPastEnd = "The movie's tables run past its end.";
inline constexpr const char* kTextIndexOrder = "The frame index is out of order.";
inline constexpr const char* kTextIndexPastEnd = "The frame index runs past the end of the movie.";
inline constexpr const char* kTextFrameTooLarge = "A frame is larger than the movie's largest frame size.";
inline constexpr const char* kTextTrackRate = "A playable sound track has a sample rate of zero.";
inline constexpr const char* kTextLargestFrame = "The movie's largest frame size is larger than the movie.";
inline constexpr const char* kTextFileShort = "The file is shorter than the movie it holds.";
inline constexpr const char* kTextHeaderShort = "The file is shorter than a movie header.";
inline constexpr const char* kTextThreadFailed = "The background reading thread could not be started.";

// Pictures wider or taller than this are refused: plane sizes must fit the
// engine's 32-bit geometry with room to spare.
inline constexpr uint32_t kMaxPictureSide = 16384;
