// The player's state, one per run of PlayerMain and handed to each step, and
// the steps its parts share; inside the player module only.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "movie/playback.h"
#include "platform/display_device.h"
#include "platform/platform.h"
#include "player/player.h"

inline constexpr int32_t kPlayerVolumeSteps = 10;
inline constexpr uint32_t kPlayerSeekMilliseconds = 10000;

struct PlayerState {
  PlayerSettings settings;
  char text[kCommandTextBytes];
  char listCopy[kCommandTextBytes];
  char name[kMovieNameBytes];
  DisplayWindow* window;
  vxm_movie* movie;
  BlitBuffer* blit;
  BlitBuffer* previousBlit;
  PlatformFile fileHandle;
  int32_t listLoops;
  int32_t loopCount;
  uint32_t userPaused;  // 0, or all bits set
  int32_t hasFocus;
  int32_t skipRequest;
  int32_t quitRequest;  // 1 stop playing, 2 Esc during the card
  int32_t cardShowing;
  uint32_t cardDeadline;
  int32_t posX, posY;
  int32_t displayWidth, displayHeight;
  int32_t blackFillSuppressed;
  uint32_t forceFullCopy;
  uint32_t movieBlitFlags;  // the switches' blit flags plus this movie's stretch bits
  MovieSummary summary;
  DisplayRect statsRect;
  // The last buffer's style and display, kept for the summary after it closes.
  const char* styleName;
  char styleText[160];  // the name and, on Linux, what the style uses there
  int32_t styleScreenWidth, styleScreenHeight, styleScreenBits;
  // The keys beyond the specified ones: volume 0..kPlayerVolumeSteps, mute,
  // and the window's place before f made it cover the screen.
  int32_t volumeStep;
  bool muted;
  bool fillToggled;
  DisplayRect windowBeforeFill;
  bool quitPosted;   // the window was destroyed: the loop ends at its next pass
  int32_t exitCode;  // 1 once a read error ended a movie
  // VEXOPLAY_BENCH=1: start-up timings printed at exit.
  bool bench;
  uint32_t benchStart, benchOpened, benchFirstFrame;
};

// When the automatically chosen style that writes straight onto the screen
// cannot copy where the window is (partly off the screen), the next style of
// the automatic order takes over, so the picture keeps updating. False when
// no other style applies.
bool PlayerBlitFallback(PlayerState& p);
// Remembers the style and display of a buffer for the summary.
void PlayerNoteBlit(PlayerState& p, const BlitBuffer* blit);
// Fills a client rectangle of the window black.
void PlayerFillBlack(DisplayWindow* window, const DisplayRect& rect);
// Fills the whole client area black.
void PlayerFillClientBlack(DisplayWindow* window);
// Destroys the window the way the window system would: hidden now, and the
// loop runs the exit procedure at its next pass.
void PlayerDestroyWindow(PlayerState& p);

// One presentation step of the current movie.
void PresentFrame(PlayerState& p);
// Moves and sizes the window (outer rectangle), making room for the
// statistics line when it is shown.
void PlaceWindow(PlayerState& p, int32_t x, int32_t y, int32_t width, int32_t height);
// Runs the installed pass hook (at the start of every loop pass).
void PlayerPassHook();
// Reports a presented frame to the installed hooks.
void PlayerPresented(PlayerState& p, const vxm_movie* movie, int32_t frame);
