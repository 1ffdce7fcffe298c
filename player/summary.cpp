// The playback summary: the report shown at exit under /S, with its number
// and duration phrases. All arithmetic is unsigned and 64-bit before each
// division; a time of 0 ms counts as 1 ms, because it divides.
#include <cstdio>
#include <cstring>

#include "movie/playback.h"
#include "player/player.h"

namespace {

// Truncating division behind every rate and percentage. A zero denominator divides by 1, so
// Ratio(10000, 0) yields 10000, which prints as 1000.0.
uint64_t Ratio(uint64_t numerator, uint32_t denominator) {
  return numerator / (denominator == 0 ? 1 : denominator);
}

// "s" for every count but 1.
const char* Plural(uint32_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// value is in tenths: 157 prints as "15.7". The 32-byte buffers used here fit the largest 64-bit
// value.
void FormatTenths(char* text, uint64_t value) {
  std::sprintf(text, "%llu.%01llu", (unsigned long long)(value / 10), (unsigned long long)(value % 10));
}

// Picks the largest unit whose range holds t and truncates below it. For example, 3725000 ms gives
// 1 hour 2 minutes, and the 5 seconds are dropped.
void FormatDuration(char* text, uint32_t t) {
  if (t <= 999) {
    std::sprintf(text, "%u millisecond%s", t, Plural(t));
  } else if (t <= 59999) {
    std::sprintf(text, "%u second%s", t / 1000, Plural(t / 1000));
  } else if (t <= 3599999) {
    uint32_t m = t / 60000, s = t % 60000 / 1000;
    std::sprintf(text, "%u minute%s %u second%s", m, Plural(m), s, Plural(s));
  } else {
    uint32_t h = t / 3600000, m = t % 3600000 / 60000;
    std::sprintf(text, "%u hour%s %u minute%s", h, Plural(h), m, Plural(m));
  }
}

// On success fills text with the whole report. With no frames played it returns false and leaves
// text empty.
bool FormatPlaybackSummary(char* text, const MovieSummary& s, const char* styleName, int32_t screenWidth,
                           int32_t screenHeight, int32_t screenBits) {
  text[0] = '\0';
  if (s.framesPlayed == 0) return false;
  // The clamped copy is used only as a divisor. The playback-time phrase below formats the raw
  // value, so 0 ms still reads "0 milliseconds".
  const uint32_t playTime = s.playTime == 0 ? 1 : s.playTime;
  char movieRate[32], ratePlayed[48], rateObtained[32], percent[6][32], playPhrase[48], openPhrase[48];
  char slowest[32], secondLine[128] = "";
  // A movie rate with a zero denominator cannot come from a valid file; it
  // reads as 0.0 rather than dividing by zero.
  FormatTenths(movieRate, s.fileRateDenominator == 0 ? 0 : Ratio(uint64_t{s.fileRateNumerator} * 10, s.fileRateDenominator));
  // If either part is zero, no playback rate was set.
  if (s.rateNumerator != 0 && s.rateDenominator != 0) {
    FormatTenths(ratePlayed, Ratio(uint64_t{s.rateNumerator} * 10, s.rateDenominator));
    std::strcat(ratePlayed, " frames/sec");
  } else {
    std::sprintf(ratePlayed, "As fast as possible");
  }
  // Frames per second in tenths: frames × 1000 ms × 10 / time. For example, 300 frames in 12000 ms
  // gives 250, printed as "25.0".
  FormatTenths(rateObtained, Ratio(uint64_t{s.framesPlayed} * 10000, playTime));
  const uint32_t times[6] = {s.videoTime, s.soundTime, s.blitTime, s.readTime, s.idleReadTime, s.backgroundReadTime};
  // Each share of play time, in tenths of a percent. For example, 3000 of 12000 ms gives 250,
  // printed as "25.0".
  for (int i = 0; i < 6; ++i) FormatTenths(percent[i], Ratio(uint64_t{times[i]} * 1000, playTime));
  FormatDuration(playPhrase, s.playTime);
  FormatDuration(openPhrase, s.openTime);
  // 10000 divided by the frame's time gives tenths of frames/sec. A time of 80 gives 125, printed
  // as "12.5".
  FormatTenths(slowest, Ratio(10000, s.slowestTime));
  // A second-slowest frame exists only with two or more frames. Otherwise secondLine stays empty
  // and leaves just a blank line.
  if (s.framesPlayed >= 2) {
    char second[32];
    FormatTenths(second, Ratio(10000, s.secondSlowestTime));
    std::sprintf(secondLine, "Second slowest frame: %u (%s frames/sec)\n", s.secondSlowestFrame, second);
  }
  // The arguments must match the conversions one for one. The screen values are signed (%i) and
  // all the others unsigned.
  std::sprintf(text,
               "Video: %u x %u at %s frames/sec\nTotal frames: %u\n\nTotal frames played: %u\n"
               "Frame rate played: %s\nFrame rate obtained: %s frames/sec\nSkipped frames: %u\n"
               "Skipped blits: %u\nSound skips: %u\n\nPercentage spent decompressing video: %s\n"
               "Percentage spent decompressing audio: %s\nPercentage spent blitting: %s\n"
               "Percentage spent reading: %s\nPercentage spent reading while idle: %s\n"
               "Percentage spent reading in background: %s\nSpeed of playback device: %u bytes/sec\n\n"
               "Total playback time: %s\nTotal open time: %s\nSlowest frame: %u (%s frames/sec)\n%s\n"
               "Average data rate: %u\nAverage frame size: %u\nPeak data rate: %u bytes/sec (frame: %u)\n\n"
               "Total memory used: %u\nTotal input memory: %u\nHighest input memory used: %u\n\n"
               "Blitting style: %s\nVideo mode: %i x %i at %i bits\n",
               s.width, s.height, movieRate, s.frameCount, s.framesPlayed, ratePlayed, rateObtained,
               s.skippedFrames, s.skippedCopies, s.soundSkips, percent[0], percent[1], percent[2], percent[3],
               percent[4], percent[5], s.deviceSpeed, playPhrase, openPhrase, s.slowestFrame, slowest, secondLine,
               s.averageDataRate, s.averageFrameSize, s.peakDataRate, s.peakDataRateFrame, s.memoryTotal,
               s.inputBufferSize, s.inputBufferPeak, styleName != nullptr ? styleName : "", screenWidth,
               screenHeight, screenBits);
  return true;
}
