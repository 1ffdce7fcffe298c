// The presentation step, the blit buffer's fallback, window placement, the
// statistics line and the scripted runs' observation points.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ui_device.h"
#include "player/player_internal.h"

// PlaceWindow measures this text, plus 8 pixels, to size the statistics strip; it is only
// measured, never drawn, and the assertion pins it at 100 characters plus the terminator.
const char kStatisticsTemplate[] =
    "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, Rate: 1000000";
static_assert(sizeof kStatisticsTemplate == 101);

namespace {

PlayerHooks gHooks = {nullptr, nullptr, nullptr};

// The part as a whole percentage of elapsed, truncated: 55 of 100 gives 55. The caller never
// passes an elapsed of 0.
uint32_t Share(uint64_t part, uint32_t elapsed) { return uint32_t(part * 100 / elapsed); }

// Draws the line opaque, yellow on black, centred in statsRect.
void DrawStatisticsLine(DisplayWindow* window, const DisplayRect& rect, const char* line) {
  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  const DisplayOps& ops = PlatformDisplay();
  DisplayDibInfo info = {width, -height, 32, kDibRgb, {0, 0, 0}};
  void* bits = nullptr;
  DisplayDib* dib = ops.dibCreate(window, &info, &bits);
  if (!dib) return;
  // The text is rendered yellow on black into a bitmap exactly the rectangle's size, so the
  // stretch below copies it one to one.
  PlatformUi().textRender(line, 0xFFFF00, 0, width, height, static_cast<uint32_t*>(bits));
  DisplayRect source = {0, 0, width, height};
  ops.dibStretchBlt(window, &rect, dib, &source);
  ops.dibDestroy(dib);
}

}  // namespace

void FormatStatisticsLine(char* text, const MovieRealtime& rt) {
  // An elapsed of 0 counts as 1, so none of the divisions below divides by zero.
  const uint32_t elapsed = rt.elapsed == 0 ? 1 : rt.elapsed;
  // Frames per second in tenths, printed as fps / 10 "." fps % 10: 250 frames over an elapsed of
  // 10000 gives 250, shown as "25.0".
  const uint32_t fps = uint32_t(uint64_t{rt.frames} * 10000 / elapsed);
  // Tenths of a percent, then +5 and /10 round to the nearest percent: fill 49 of size 99 gives 50
  // * 1000 / 100 = 500, then 505 / 10 = 50. The +1 on both sides keeps a size of 0 from dividing
  // by zero.
  const uint32_t buffer = uint32_t((uint64_t{rt.bufferFill} + 1) * 1000 / (uint64_t{rt.bufferSize} + 1) + 5) / 10;
  std::sprintf(text, "Fr: %u, FPS: %u.%u, Buf: %u%%, Vid: %u%%, Aud: %u%%, Blit: %u%%, Read: %u%%, Back: %u%%, Rate: %u",
               rt.frame, fps / 10, fps % 10, buffer, Share(rt.video, elapsed), Share(rt.sound, elapsed),
               Share(rt.blit, elapsed), Share(uint64_t{rt.read} + rt.idleRead, elapsed),
               Share(rt.backgroundRead, elapsed), rt.dataRate);
}

void PlayerFillBlack(DisplayWindow* window, const DisplayRect& rect) {
  const DisplayOps& ops = PlatformDisplay();
  // A null window or an empty or inverted rectangle draws nothing.
  if (!window || rect.right <= rect.left || rect.bottom <= rect.top) return;
  // One black pixel stretched over the rectangle.
  DisplayDibInfo info = {1, -1, 32, kDibRgb, {0, 0, 0}};
  void* bits = nullptr;
  DisplayDib* dib = ops.dibCreate(window, &info, &bits);
  if (!dib) return;
  // All four bytes of the 32-bit pixel are zeroed, so the stretched colour is black.
  std::memset(bits, 0, 4);
  DisplayRect source = {0, 0, 1, 1};
  ops.dibStretchBlt(window, &rect, dib, &source);
  ops.dibDestroy(dib);
}

void PlayerFillClientBlack(DisplayWindow* window) {
  if (!window) return;
  DisplayRect client;
  PlatformDisplay().windowGetClientRect(window, &client);
  PlayerFillBlack(window, client);
}

void PresentFrame(PlayerState& p) {
  vxm_movie* movie = p.movie;
  // Once a frame has been shown, a later Paint fills the client black again before copying.
  p.blackFillSuppressed = 0;
  // Read before decoding advances anything; the error text and the presented hook both use this
  // number.
  const int32_t frame = int32_t(PlaybackFrame(movie));
  vxm_info info{};
  vxm_get_info(movie, &info, sizeof info);
  if (PlaybackDecode(movie) != 0) {
    // The input channel failed: this movie ends here; the list and the card
    // go on, and the program's exit code says that something went wrong.
    std::fprintf(stderr, "Error reading file.\nvexoplay: %s: frame %d of %u cannot be read (the file ends early or "
                 "cannot be read); the frames before it were played\n", p.name, frame, info.frame_count);
    p.exitCode = 1;
    p.skipRequest = 1;
    return;
  }
  // If locking fails, the fallback may swap in a DIB-section buffer and the lock is tried once
  // more. If both fail, the copy is skipped but the blit below still runs.
  if (BlitBufferLock(p.blit) || (PlayerBlitFallback(p) && BlitBufferLock(p.blit))) {
    PlaybackCopy(movie, p.blit->bits, p.blit->pitch, uint32_t(p.blit->height), 0, 0, p.blit->flags | p.forceFullCopy);
    // The whole-picture request is cleared only after a copy has actually happened, so a failed
    // lock carries it to the next frame.
    p.forceFullCopy &= ~CopyWholePicture;
    BlitBufferUnlock(p.blit);
  }
  const vxm_rect* rects = nullptr;
  int n = PlaybackChangedRects(movie, p.blit ? p.blit->flags : 0, &rects);
  static_assert(sizeof(vxm_rect) == sizeof(BlitRect));
  BlitBufferBlit(p.blit, reinterpret_cast<const BlitRect*>(rects), n);
  // On the last frame the loop count drops. A positive count reaching 0 ends the movie through
  // skipRequest in RunLoop. The card's -1 only goes further below zero, so the card keeps looping
  // until its deadline.
  if (PlaybackFrame(movie) == info.frame_count) {
    p.loopCount -= 1;
    if (p.loopCount == 0) {
      p.skipRequest = 1;  // ends when the next frame would be due
    } else {
      PlaybackNext(movie);
    }
  } else {
    PlaybackNext(movie);
  }
  if (p.settings.showStatistics) {
    MovieRealtime rt;
    PlaybackRealtime(movie, &rt, 0);
    char line[200];
    FormatStatisticsLine(line, rt);
    DrawStatisticsLine(p.window, p.statsRect, line);
    PlatformDisplay().present(p.window);
  }
  // Frames stay paused after each step while the user has paused.
  if (p.userPaused) PlaybackPause(movie, 1);
  PlayerPresented(p, movie, frame);
}

void PlaceWindow(PlayerState& p, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (p.settings.showStatistics) {
    int32_t textWidth, textHeight;
    PlatformUi().textExtent(kStatisticsTemplate, &textWidth, &textHeight);
    textWidth += 8;
    p.statsRect.left = 0;
    // The strip's top is the picture's offset before the shift below, so the line sits above the
    // picture.
    p.statsRect.top = p.posY;
    if (width < textWidth) {
      // A window narrower than the text is widened, and the picture is moved right by half the
      // difference, rounded down to a multiple of 4: width 300 and text 400 give 50, then 48.
      p.posX += (textWidth - width) / 2 & ~3;
      width = textWidth;
    }
    p.statsRect.right = width;
    p.statsRect.bottom = p.statsRect.top + textHeight;
    p.posY += textHeight;
    height += textHeight;
  }
  // What the window system's position-changing message does: keep the
  // picture aligned on the screen.
  if (p.blit) {
    // The alignment works on the picture's screen position, which is the window position plus posX
    // and posY, and is then turned back into a window position.
    int32_t ax = p.posX + x, ay = p.posY + y;
    BlitBufferAlignWindowPos(p.blit, &ax, &ay);
    x = ax - p.posX;
    y = ay - p.posY;
  }
  PlatformDisplay().windowPlace(p.window, x, y, width, height);
  if (p.blit) BlitBufferSetPosition(p.blit, p.posX, p.posY);
}

bool PlayerBlitFallback(PlayerState& p) {
  BlitBuffer* old = p.blit;
  // Card buffers are opened from the switches' flags without stretch; movie buffers are opened
  // from the flags worked out for that movie.
  const uint32_t flags = p.cardShowing ? p.settings.blitFlags & ~StretchRequirement : p.movieBlitFlags;
  // Only the automatic choice moves on; a style the user asked for stays.
  if (!old || (flags & BlitStyleMask) != StyleAutomatic || old->style != StylePrimary) return false;
  BlitBuffer* next = BlitBufferOpen(p.window, old->width, old->height, (flags & ~BlitStyleMask) | StyleDibSection);
  if (!next) return false;
  // The new buffer keeps the old display size, so any stretch carries on.
  BlitBufferSetDestSize(next, old->destWidth, old->destHeight);
  BlitBufferClose(old);
  p.blit = next;
  PlayerNoteBlit(p, next);
  BlitBufferSetPosition(next, p.posX, p.posY);
  // The new buffer holds no picture yet, so the next copy is whole.
  p.forceFullCopy |= CopyWholePicture;
  return true;
}

void PlayerNoteBlit(PlayerState& p, const BlitBuffer* blit) {
  const char* use = PlayerStyleUse(blit->style);
  // The parenthesised part appears only when PlayerStyleUse gives a non-empty text.
  std::snprintf(p.styleText, sizeof p.styleText, use[0] != '\0' ? "%s (%s)" : "%s",
                BlitBufferStyleName(blit), use);
  p.styleName = p.styleText;
  p.styleScreenWidth = blit->screenWidth;
  p.styleScreenHeight = blit->screenHeight;
  p.styleScreenBits = blit->screenBits;
}

void PlayerPresented(PlayerState& p, const vxm_movie* movie, int32_t frame) {
  // Set only on the first presented frame, while it is still 0.
  if (p.benchFirstFrame == 0) p.benchFirstFrame = TimerRead();
  if (gHooks.presented) {
    vxm_info info{};
    vxm_get_info(movie, &info, sizeof info);
    gHooks.presented(gHooks.context, info.output_width, info.output_height, frame);
  }
}

// A null pointer clears all three hooks.
void PlayerSetHooks(const PlayerHooks* hooks) { gHooks = hooks ? *hooks : PlayerHooks{nullptr, nullptr, nullptr}; }

void PlayerPassHook() {
  if (gHooks.pass) gHooks.pass(gHooks.context);
}
