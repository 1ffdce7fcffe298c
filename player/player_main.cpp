// The player's main procedure, its window's event handler, the main loop,
// the closing card and the exit procedure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui_device.h"
#include "player/player_internal.h"
#include "sound/sound.h"

namespace {


constexpr int32_t kCentred = -3000;
constexpr int32_t kLargestDisplaySide = 16384;
constexpr uint32_t kCardMilliseconds = 2250;
constexpr uint32_t kWidthStretchBits = 0xF0000000;
constexpr uint32_t kHeightStretchBits = 0x0F000000;

const DisplayOps& Ops() { return PlatformDisplay(); }

void ResetState(PlayerState& p) {
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  p.settings = PlayerSettings{};
  p.fileHandle = kFileInvalid;
  p.listLoops = 1;
  p.cardDeadline = UINT32_MAX;
  p.styleName = "";
  p.volumeStep = kPlayerVolumeSteps;
}

bool NamesRemain(PlayerState& p) {
  for (const char* c = p.text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) > ' ') return true;
  }
  return false;
}

// Opens path and goes to offset in it, into the player's file handle.
bool OpenFileAt(PlayerState& p, const char* path, int64_t offset) {
  p.fileHandle = FileOpen(path);
  return p.fileHandle != kFileInvalid && FileSeek(p.fileHandle, offset, SeekFrom::Begin) >= 0;
}

void CloseFileHandle(PlayerState& p) {
  if (p.fileHandle != kFileInvalid) FileClose(p.fileHandle);
  p.fileHandle = kFileInvalid;
}

// Closes movie, file and every buffer, then the window.
void CloseEverything(PlayerState& p) {
  vxm_movie_free(p.movie);
  p.movie = nullptr;
  CloseFileHandle(p);
  BlitBufferClose(p.blit);
  p.blit = nullptr;
  BlitBufferClose(p.previousBlit);
  p.previousBlit = nullptr;
  DisplayRestoreModes();
  if (p.window) Ops().windowDestroy(p.window);
  p.window = nullptr;
}

// An error that ends the program: the box comes with the window hidden (a
// full-screen window would cover it), then everything closes.
int FailWith(PlayerState& p, const char* text, const char* caption) {
  if (p.window) Ops().windowShow(p.window, 0);
  std::string copy(text);  // the text may live in a buffer that closing resets
  UiMessageBox(nullptr, copy.c_str(), caption, UiBoxKind::Error);
  CloseEverything(p);
  return 1;
}

void Paint(PlayerState& p) {
  if (!p.blackFillSuppressed) PlayerFillClientBlack(p.window);
  p.forceFullCopy |= CopyWholePicture;
  if (p.blit) BlitBufferBlit(p.blit, nullptr, 1);
  else if (p.window) Ops().present(p.window);
}

// The sound output's volume from the player's step and mute state, in the
// back-end's own scale (the header output takes twice the range).
void ApplyVolume(PlayerState& p) {
  const uint32_t full = p.settings.useWaveOut ? 65535 : 32767;
  const uint32_t volume = p.muted ? 0 : full * uint32_t(p.volumeStep) / kPlayerVolumeSteps;
  PlaybackSetVolume(p.movie, volume);
}

// Left and Right: 10 s back or forward. Decoding restarts at the key frame
// at or before the target and runs forward to it unseen; the clock restarts
// there, and the sound restarts from the new place as it does after a
// pause. The next copy is whole: the frames between were never copied.
void Seek(PlayerState& p, int32_t direction) {
  vxm_movie* m = p.movie;
  vxm_info info;
  if (vxm_get_info(m, &info, sizeof info) != VXM_OK || info.frame_count == 0 || info.rate_denominator == 0) return;
  const int64_t step = int64_t(kPlayerSeekMilliseconds) * info.rate_numerator / (1000 * int64_t(info.rate_denominator));
  const int64_t target = std::clamp<int64_t>(int64_t(PlaybackFrame(m)) + direction * std::max<int64_t>(step, 1), 1,
                                             int64_t(info.frame_count));
  const uint32_t key = vxm_key_frame_before(m, uint32_t(target));
  PlaybackPause(m, 1);
  const PlaybackSound sound = PlaybackSoundState(m);
  const bool playing = sound.track != -1 && sound.on != 0;
  if (playing) PlaybackSetSoundOn(m, 0);
  PlaybackGoto(m, key);
  for (uint32_t f = key; f < uint32_t(target); ++f) {
    if (PlaybackDecode(m) != 0) break;
    PlaybackGoto(m, f + 1);
  }
  if (playing) PlaybackSetSoundOn(m, 1);
  p.forceFullCopy |= CopyWholePicture;
  PlaybackPause(m, 0);
  PlaybackPause(m, p.userPaused);
}

// f: the window covers the screen on a black background (as /R) and back.
void ToggleFillScreen(PlayerState& p) {
  PlayerSettings& s = p.settings;
  BlitBuffer* b = p.blit;
  if (!b || p.cardShowing) return;
  if (!s.fillScreen) {
    Ops().windowGetRect(p.window, &p.windowBeforeFill);
    s.fillScreen = 1;
    p.fillToggled = true;
    p.posX = ((s.screenWidth - p.displayWidth) / 2) & ~3;
    p.posY = (s.screenHeight - p.displayHeight) / 2;
    BlitBufferAlignWindowPos(b, &p.posX, &p.posY);
    PlaceWindow(p, -b->clientOffsetX, -b->clientOffsetY, s.screenWidth + b->frameWidth, s.screenHeight + b->frameHeight);
  } else {
    s.fillScreen = 0;
    const DisplayRect& r = p.windowBeforeFill;
    const bool known = p.fillToggled && r.right > r.left;
    p.fillToggled = false;
    p.posX = p.posY = 0;
    PlaceWindow(p, known ? r.left : (s.screenWidth - b->windowWidth) / 2,
                known ? r.top : (s.screenHeight - b->windowHeight) / 2, b->windowWidth, b->windowHeight);
  }
  p.blackFillSuppressed = 0;
  PlayerFillClientBlack(p.window);
  BlitBufferSetPosition(b, p.posX, p.posY);
  p.forceFullCopy |= CopyWholePicture;
}

// Keys that type no character: Left and Right seek (a skip control).
void OnKeyDown(PlayerState& p, int32_t key) {
  if ((p.settings.disabledControls & kControlSkip) || p.cardShowing) return;
  if (key == kDisplayKeyLeft) Seek(p, -1);
  if (key == kDisplayKeyRight) Seek(p, 1);
}

void OnKey(PlayerState& p, int32_t key) {
  const int32_t disabled = p.settings.disabledControls;
  switch (key & 0xFFFF) {
    // Beyond the specified keys: full screen, mute and volume count as
    // playback controls (/U1), q as quitting (/U4).
    case 'f':
      if (disabled & kControlPause) return;
      ToggleFillScreen(p);
      return;
    case 'm':
      if (disabled & kControlPause) return;
      p.muted = !p.muted;
      ApplyVolume(p);
      return;
    case '9':
    case '0':
      if (disabled & kControlPause) return;
      p.volumeStep = std::clamp(p.volumeStep + ((key & 0xFFFF) == '0' ? 1 : -1), 0, kPlayerVolumeSteps);
      p.muted = false;
      ApplyVolume(p);
      return;
    case 'q':
      // As Esc, without the card.
      if (disabled & kControlQuit) return;
      p.listLoops = 1;
      p.text[0] = '\0';
      if (!p.cardShowing) PlaybackSummary(p.movie, &p.summary);
      PlayerDestroyWindow(p);
      return;
    case ' ':
      if (disabled & kControlPause) return;
      p.userPaused = ~p.userPaused;
      PlaybackPause(p.movie, p.userPaused);
      return;
    case kKeyEnter:
      if (disabled & kControlPause) return;
      PlaybackPause(p.movie, 0);
      return;
    case '.':
      if ((disabled & kControlSkip) || p.cardShowing) return;
      p.skipRequest = 1;
      return;
    case kKeyEscape:
      if (disabled & kControlQuit) return;
      p.listLoops = 1;
      p.text[0] = '\0';
      if (p.cardShowing) {
        p.quitRequest = 2;
      } else {
        p.quitRequest = 1;
        PlaybackSummary(p.movie, &p.summary);
      }
      PlaybackPause(p.movie, 0);
      return;
    default:
      return;
  }
}

void OnFocus(PlayerState& p, bool gained) {
  if (!p.settings.keepPlayingUnfocused) PlaybackPause(p.movie, gained ? p.userPaused : 1);
  p.hasFocus = gained ? 1 : 0;
}

// Every window position change, the user's too: aligned, and for a style
// that writes straight onto the screen clamped so that the picture stays
// on it. Where the display services let the player see a move before it
// happens, this filters it; elsewhere OnMoved corrects it afterwards.
void AlignMove(void* context, int32_t* windowX, int32_t* windowY) {
  PlayerState& p = *static_cast<PlayerState*>(context);
  if (!p.blit || p.settings.fillScreen) return;
  int32_t x = p.posX + *windowX, y = p.posY + *windowY;
  BlitBufferAlignWindowPos(p.blit, &x, &y);
  *windowX = x - p.posX;
  *windowY = y - p.posY;
}

// A move of the window: the window goes where the alignment puts it.
void OnMoved(PlayerState& p, int32_t windowX, int32_t windowY) {
  if (!p.blit) return;
  if (!p.settings.fillScreen) {
    int32_t x = windowX, y = windowY;
    AlignMove(&p, &x, &y);
    if (x != windowX || y != windowY) {
      DisplayRect r;
      Ops().windowGetRect(p.window, &r);
      Ops().windowPlace(p.window, x, y, r.right - r.left, r.bottom - r.top);
    }
  }
  BlitBufferSetPosition(p.blit, p.posX, p.posY);
}

// The window's event handler.
void PlayerWindowProc(PlayerState& p, const DisplayEvent& e) {
  switch (e.kind) {
    case DisplayEventKind::Quit:
    case DisplayEventKind::CloseRequested:
      PlayerDestroyWindow(p);
      break;
    case DisplayEventKind::FocusGained:
    case DisplayEventKind::Restored:
      OnFocus(p, true);
      break;
    case DisplayEventKind::FocusLost:
    case DisplayEventKind::Minimised:
      OnFocus(p, false);
      break;
    case DisplayEventKind::Exposed:
      Paint(p);
      break;
    case DisplayEventKind::Moved:
      OnMoved(p, e.x, e.y);
      break;
    case DisplayEventKind::Character:
      OnKey(p, e.x);
      break;
    case DisplayEventKind::KeyDown:
      OnKeyDown(p, e.x);
      break;
    case DisplayEventKind::LeftButtonUp:
      if (p.cardShowing && PlayerSiteRoot()[0] != '\0') PlatformUi().openWebPage(PlayerSiteRoot());
      break;
    default:
      break;
  }
}

void StartClosingCard(PlayerState& p) {
  PlaybackSummary(p.movie, &p.summary);
  vxm_movie* card = PlaybackOpen(kClosingCard, OpenFromMemory);
  vxm_movie_free(p.movie);
  p.movie = nullptr;
  CloseFileHandle(p);
  p.cardShowing = 1;
  if (!card) {
    p.cardDeadline = 0;
    return;
  }
  p.movie = card;
  PlayerFillClientBlack(p.window);
  p.loopCount = -1;
  p.cardDeadline = TimerRead() + kCardMilliseconds;
  p.settings.showStatistics = 0;
  p.userPaused = 0;
  vxm_info cardInfo;
  vxm_get_info(card, &cardInfo, sizeof cardInfo);
  const int32_t cw = int32_t(cardInfo.output_width), ch = int32_t(cardInfo.output_height);
  // The area the last movie was shown in; the card is centred in it.
  int32_t areaWidth = p.blit ? p.blit->destWidth : 0, areaHeight = p.blit ? p.blit->destHeight : 0;
  if (!p.blit || areaWidth < cw || areaHeight < ch) {
    if ((p.settings.blitFlags & kBlitDisplayModeSet) &&
        (p.settings.screenWidth < cw || p.settings.screenHeight < ch)) {
      p.settings.blitFlags &= ~kBlitDisplayModeSet;
      BlitBufferClose(p.blit);
      p.blit = nullptr;
      p.settings.fillScreen = 0;
    }
    BlitBuffer* fresh = BlitBufferOpen(p.window, cw, ch, p.settings.blitFlags & ~StretchRequirement);
    if (!fresh) {
      vxm_movie_free(card);
      p.movie = nullptr;
      return;
    }
    BlitBufferClose(p.blit);
    p.blit = fresh;
    PlayerNoteBlit(p, fresh);
    if (!p.settings.fillScreen) {
      p.posX = p.posY = 0;
      Ops().windowPlace(p.window, (fresh->screenWidth - cw) / 2, (fresh->screenHeight - ch) / 2, fresh->windowWidth,
                        fresh->windowHeight);
    }
    areaWidth = cw;
    areaHeight = ch;
  } else {
    // The window keeps its place and size, and the card is centred in the
    // area the movie had, in a buffer of the card's own size: a movie-sized
    // buffer moved by half the difference would reach past the screen's
    // edge, where a direct style refuses to write at all.
    BlitBuffer* fresh = BlitBufferOpen(p.window, cw, ch, p.settings.blitFlags & ~StretchRequirement);
    if (fresh) {
      BlitBufferClose(p.blit);
      p.blit = fresh;
      PlayerNoteBlit(p, fresh);
    } else {
      BlitBufferClear(p.blit, 0);
    }
  }
  BlitBufferSetDestSize(p.blit, p.blit->width, p.blit->height);
  p.posY += (areaHeight - ch) / 2;
  p.posX += (areaWidth - cw) / 2;
  BlitBufferSetPosition(p.blit, p.posX, p.posY);
}

// The box keeps the engine's text; stderr also says which file and, for a
// file that cannot be opened, the system's reason.
void ReportOpenFailure(PlayerState& p, int64_t offset) {
  char path[4096];
  if (p.name[0] == ':') {
    if (PlatformExecutablePath(path, sizeof path) == 0) std::snprintf(path, sizeof path, "%s", "(this program)");
  } else {
    std::snprintf(path, sizeof path, "%s", p.name);
  }
  const char* text = MovieGetLastError();
  const bool openError = std::strcmp(text, kTextOpenFailed) == 0 || std::strcmp(text, kTextExeOpenFailed) == 0;
  const char* why = openError ? PlatformPathProblem(path) : nullptr;
  if (why != nullptr) {
    std::fprintf(stderr, "vexoplay: %s: %s\n", path, why);
  } else if (openError && offset != 0) {
    std::fprintf(stderr, "vexoplay: %s: no movie at byte %lld\n", path, static_cast<long long>(offset));
  } else {
    std::fprintf(stderr, "vexoplay: %s: %s\n", path, text);
  }
}

// Steps 1-10 of a movie: open, size, buffer, place, show. -1 when playing,
// else the exit code.
int OpenMovie(PlayerState& p) {
  PlayerSettings& s = p.settings;
  SetPendingOpenValues(s);
  const MovieNameForm form = MovieNameParse(p.name);
  const int64_t offset = form.offset;
  if (form.kind != MovieNameKind::ThisProgram && CheckForNewVersion(p.window) == VersionCheckAction::Close) {
    PlayerDestroyWindow(p);
    CloseEverything(p);
    return 1;
  }
  // The name as opened, for the messages that follow.
  if (form.kind != MovieNameKind::ThisProgram && form.error == nullptr)
    std::snprintf(p.name, sizeof p.name, "%s", form.path.c_str());
  vxm_movie* movie = nullptr;
  switch (form.kind) {
    case MovieNameKind::ThisProgram: {
      char path[4096];
      if (form.error != nullptr || PlatformExecutablePath(path, sizeof path) == 0 || !OpenFileAt(p, path, offset)) {
        MovieSetLastError(kTextExeOpenFailed);
      } else {
        movie = PlaybackOpen(&p.fileHandle, s.openFlags | OpenFileHandle);
      }
      break;
    }
    case MovieNameKind::FileAtOffset:
      if (!OpenFileAt(p, p.name, offset)) {
        MovieSetLastError(kTextOpenFailed);
      } else {
        movie = PlaybackOpen(&p.fileHandle, s.openFlags | OpenFileHandle);
      }
      break;
    case MovieNameKind::File:
      if (form.error != nullptr) {
        MovieSetLastError(form.error);
        return FailWith(p, MovieGetLastError(), "Vexo Error");
      }
      movie = PlaybackOpen(p.name, s.openFlags);
      break;
  }
  if (!movie) {
    ReportOpenFailure(p, offset);
    return FailWith(p, MovieGetLastError(), "Vexo Error");
  }
  p.movie = movie;
  ApplyVolume(p);
  if (p.benchOpened == 0) p.benchOpened = TimerRead();

  // Stretch bits are worked out afresh for every movie.
  vxm_info info;
  vxm_get_info(movie, &info, sizeof info);
  uint32_t flags = s.blitFlags & ~StretchRequirement;
  p.displayWidth = ResolveDisplaySize(s.widthNumerator, s.widthDenominator, info.output_width, &flags, 0x10000000,
                                      s.screenWidth);
  p.displayHeight = ResolveDisplaySize(s.heightNumerator, s.heightDenominator, info.output_height, &flags, 0x1000000,
                                       s.screenHeight);
  // A size that cannot be shown leaves the movie's own.
  if (p.displayWidth <= 0 || p.displayWidth > kLargestDisplaySide) {
    p.displayWidth = int32_t(info.output_width);
    flags &= ~kWidthStretchBits;
  }
  if (p.displayHeight <= 0 || p.displayHeight > kLargestDisplaySide) {
    p.displayHeight = int32_t(info.output_height);
    flags &= ~kHeightStretchBits;
  }
  if (info.scale_mode == 0) {
    const int32_t w = int32_t(info.output_width), h = int32_t(info.output_height);
    uint32_t mode = 0;
    if (p.displayWidth == w && p.displayHeight == 2 * h) {
      mode = ScaleDoubleHeight;
    } else if (p.displayWidth == 2 * w && p.displayHeight == h) {
      mode = ScaleDoubleWidth;
    } else if (p.displayWidth == 2 * w && p.displayHeight == 2 * h) {
      mode = ScaleDoubleBoth;
    }
    // The copy doubles what the display would stretch: no stretch is left.
    if (mode != 0 && PlaybackSetScaleMode(movie, mode)) {
      flags &= 0x00FFFFFF;
      vxm_get_info(movie, &info, sizeof info);
    }
  }
  p.movieBlitFlags = flags;
  if (s.fillScreen || s.showStatistics) p.blackFillSuppressed = 0;

  p.blit = BlitBufferOpen(p.window, int32_t(info.output_width), int32_t(info.output_height), flags);
  if (p.previousBlit) {
    BlitBufferClose(p.previousBlit);
    p.previousBlit = nullptr;
    // The old buffer may have held what the new one needs.
    if (!p.blit) p.blit = BlitBufferOpen(p.window, int32_t(info.output_width), int32_t(info.output_height), flags);
  }
  if (!p.blit) return FailWith(p, BlitBufferGetError(), "Vexo Error");
  PlayerNoteBlit(p, p.blit);
  BlitBuffer* b = p.blit;
  BlitBufferSetDestSize(b, p.displayWidth, p.displayHeight);

  if (p.posX == kCentred) {
    p.posX = b->windowWidth > s.screenWidth ? -b->clientOffsetX : ((s.screenWidth - b->windowWidth) / 2) & ~3;
  }
  if (p.posY == kCentred) {
    p.posY = b->windowHeight > s.screenHeight ? -b->clientOffsetY : (s.screenHeight - b->windowHeight) / 2;
  }
  if (s.fillScreen) {
    BlitBufferAlignWindowPos(b, &p.posX, &p.posY);
    PlaceWindow(p, -b->clientOffsetX, -b->clientOffsetY, s.screenWidth + b->frameWidth, s.screenHeight + b->frameHeight);
  } else {
    const int32_t x = p.posX, y = p.posY;
    p.posX = p.posY = 0;
    PlaceWindow(p, x, y, b->windowWidth, b->windowHeight);
  }
  Ops().windowShow(p.window, 1);
  // Showing a window activates it.
  p.hasFocus = 1;
  BlitBufferSetPosition(b, p.posX, p.posY);
  if (ScaleLeavesRowsUnwritten(info.scale_mode)) p.blackFillSuppressed = 0;
  // The first paint of a shown window.
  Paint(p);
  return -1;
}

enum class LoopEnd { MovieEnded, Quit };

LoopEnd RunLoop(PlayerState& p) {
  int32_t ms = 0;
  for (;;) {
    PlayerPassHook();
    // SIGINT or SIGTERM: the program ends as a closed window ends it.
    if (PlatformStopRequested() != 0 && !p.quitPosted) {
      p.settings.showSummary = 0;
      PlayerDestroyWindow(p);
    }
    DisplayEvent e;
    while (!p.quitPosted && Ops().pollEvent(&e)) PlayerWindowProc(p, e);
    if (p.quitPosted) return LoopEnd::Quit;
    // Without a movie (the card could not be opened) nothing is presented.
    if (p.movie) {
      const int r = PlaybackWait(p.movie);
      if (r == 1 && p.quitRequest != 1) {
        ms += 1;
      } else {
        if (p.skipRequest || p.quitRequest == 1) {
          p.skipRequest = 0;
          p.quitRequest = 0;
          PlaybackPause(p.movie, 1);
          if (NamesRemain(p)) return LoopEnd::MovieEnded;
          p.listLoops -= 1;
          if (p.listLoops != 0) {
            std::memcpy(p.text, p.listCopy, sizeof p.text);
            return LoopEnd::MovieEnded;
          }
          StartClosingCard(p);
        }
        if (p.movie) PresentFrame(p);
      }
    }
    if (p.userPaused || (!p.hasFocus && !p.settings.keepPlayingUnfocused)) ms += 5;
    if (ms > 0) {
      const uint32_t t0 = TimerRead();
      ms = std::min(ms, 10);
      PlatformSleep(uint32_t(ms));
      ms -= int32_t(TimerRead() - t0);
      if (ms < -100) ms = -100;
    }
    if (p.cardShowing && (TimerRead() > p.cardDeadline || !p.movie || p.quitRequest == 2)) PlayerDestroyWindow(p);
  }
}

void EndMovie(PlayerState& p) {
  vxm_movie_free(p.movie);
  p.movie = nullptr;
  p.previousBlit = p.blit;
  p.blit = nullptr;
  CloseFileHandle(p);
  p.loopCount = 1;
  if (!p.settings.fillScreen) {
    DisplayRect r;
    Ops().windowGetRect(p.window, &r);
    p.posX = r.left;
    p.posY = r.top;
  }
  TakeMovieName(p.name, p.text);
}

// Start-up timings and the last summary's skip counts, for measurements.
void PrintBenchFigures(const PlayerState& p) {
  std::fprintf(stderr,
               "vexoplay bench: start to first frame %u ms, open to first frame %u ms, frames played %u, "
               "skipped copies %u, sound skips %u\n",
               p.benchFirstFrame - p.benchStart, p.benchFirstFrame - p.benchOpened, p.summary.framesPlayed,
               p.summary.skippedCopies, p.summary.soundSkips);
}

int ExitProcedure(PlayerState& p) {
  static char report[4096];
  if (p.bench) PrintBenchFigures(p);
  bool show = p.settings.showSummary &&
              FormatPlaybackSummary(report, p.summary, p.styleName, p.styleScreenWidth, p.styleScreenHeight,
                                    p.styleScreenBits);
  CloseEverything(p);
  if (show) {
    PlatformSleep(10);
    UiMessageBox(nullptr, report, "Vexo Playback Summary", UiBoxKind::Information);
  }
  return p.exitCode;
}

}  // namespace

void PlayerDestroyWindow(PlayerState& p) {
  if (p.window) Ops().windowShow(p.window, 0);
  p.quitPosted = true;
}

int32_t ResolveDisplaySize(int32_t n, int32_t d, uint32_t s, uint32_t* flags, uint32_t bit, int32_t screen) {
  int64_t t;
  if (n >= 0) {
    if (n == 0 || d == 0) return int32_t(s);
    t = n / d;
  } else if (n == -1 && d == 1) {
    t = screen;
  } else {
    t = d == 0 ? int64_t{s} * -int64_t{n} : int64_t{s} * -int64_t{n} / d;
  }
  const int64_t size = s;
  if (size != 0 && t != size && t % size == 0) {
    *flags |= bit * 8;
  } else if (t != 0 && t != size && size % t == 0) {
    *flags |= bit * 2;
  } else if (t > size) {
    *flags |= bit * 4;
  } else if (t < size) {
    *flags |= bit;
  }
  return int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

int PlayerMain(int argc, const char* const* argv) {
  // The whole run's state, handed to every step.
  PlayerState state;
  PlayerState& p = state;
  ResetState(p);
  PlayerSettings& s = p.settings;
  for (int i = 1; i < argc && argv[i] != nullptr && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vexoplay %s\n", PlayerVersion());
      return 0;
    }
  }
  const char* bench = std::getenv("VEXOPLAY_BENCH");
  p.bench = bench != nullptr && std::strcmp(bench, "1") == 0;
  p.benchStart = TimerRead();
  int32_t bits = 0;
  Ops().screenMetrics(&s.screenWidth, &s.screenHeight, &bits);
  if (PlayerReadCommandText(p.text, s, argc, argv) == CommandTextOutcome::ShowHelp) {
    ShowHelp();
    return 1;
  }
  if (s.displayModeWidth != 0) BlitBufferSetDisplayMode(s.displayModeWidth, s.displayModeHeight, s.displayModeDepth);
  p.posX = s.windowX;
  p.posY = s.windowY;
  p.blackFillSuppressed = 1;
  const DisplayCursor cursor = s.hideCursor ? PlatformUi().emptyCursor() : 0;
  p.window = Ops().windowCreate("Vexo Video Player", 32, 32, cursor);
  if (p.window) {
    const UiWindowStyle style = {s.windowStyle, s.topMost, s.parentWindow, s.hideCursor};
    if (!PlatformUi().windowStyle(p.window, &style)) {
      Ops().windowDestroy(p.window);
      p.window = nullptr;
    }
  }
  if (p.window) Ops().windowSetMoveFilter(p.window, AlignMove, &p);
  if (!p.window) {
    std::fprintf(stderr, "vexoplay: the window cannot be created: no display can be reached\n");
    UiMessageBox(nullptr, "Error creating window.", "Windows", UiBoxKind::Error);
    return 1;
  }
  MovieSetSoundSystem(s.useWaveOut ? WaveOutSystem : DirectSoundSystem, nullptr);
  std::memcpy(p.listCopy, p.text, sizeof p.text);
  TakeMovieName(p.name, p.text);
  if (p.name[0] != '\0' && NamesRemain(p)) {
    p.listLoops = p.loopCount = s.loopCount;
    p.loopCount = 1;
  } else {
    p.loopCount = s.loopCount;
  }
  for (;;) {
    const int code = OpenMovie(p);
    if (code >= 0) return code;
    if (RunLoop(p) == LoopEnd::Quit) return ExitProcedure(p);
    EndMovie(p);
  }
}
