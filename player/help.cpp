// The help box and the version-check prompt.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/ui_device.h"
#include "player/player.h"

#ifndef VEXO_SITE_ROOT
// An empty site root turns off both the version prompt and the closing card's page (see
// CheckForNewVersion's first test).
#define VEXO_SITE_ROOT ""
#endif
#ifndef VEXO_VERSION
#define VEXO_VERSION "0"
#endif

// PlayerHelpText starts from this text and, on Linux, appends a list of what each /B style uses
// there.
const char kPlayerHelpText[] =
    "VexoPlay  V 1.0t  -  part of the VexoPlay project: a free player for VXM movies.\n"
    "  SYNTAX: VexoPlay <Vexo1 Vexo2 ...> [/Switches]:\n"
    "    /P  \t- Preload the entire Vexo video into memory.\n"
    "    /L##\t- Loop the animation (just/L for infinite).\n"
    "    /F#.#\t- Use this frame rate (just /F for fast).\n"
    "    /T##\t- Play the specified sound track.\n"
    "    /Z  \t- Use waveOut instead of DirectSound for audio output.\n"
    "    /S  \t- Show the playback summary when finished.\n"
    "    /X##\t- Specifies the X coordinate of the playback.\n"
    "    /Y##\t- Specifies the Y coordinate of the playback.\n"
    "    /W#.#\t- Stretch to this width in pixels (can be slow). Use negative numbers for\n"
    "         \t    scaling (i.e. for 2x, use '/w-2').  For full screen, use -1 ('/w-1').\n"
    "    /H#.#\t- Stretch to this height in pixels (can be slow).\n"
    "    /R   \t- Fill the screen with a black background.\n"
    "    /C   \t- Hide the cursor when in the Vexo window.\n"
    "    /M##\t- Simulate this read speed (in bytes/second).\n"
    "    /E##\t- Specified the amount of memory for read buffering.\n"
    "    /G  \t- Don't load the read buffer when opening the Vexo (faster opening).\n"
    "    /K  \t- Do not use multi-threaded device reading.\n"
    "    /U##\t- Disable controls: 1=pause, 2=skip, 4=quit.\n"
    "    /N  \t- Never skip frames when falling behind.\n"
    "    /Q  \t- Show run-time playback statistics.\n"
    "    /J  \t- Don't pause the video when the focus is lost.\n"
    "    /I# \t- Window style: 0=normal, 1=no caption, 2=nothing.  Add 100 for always-on-top.\n"
    "    /A##\t- Display options: 1=2x height doubled, 2=2x height interlaced, 3=2x width doubled,\n"
    "        \t    4=2x width and height interlaced, 5=2x width and height doubled,\n"
    "        \t    6=1x height interlaced, 7=force none. Add 100 for grayscale.\n"
    "    /D##\t- Display resolution: 1=320x200, 2=320x240, 3=320x400, 4=400x300, 5=480x360,\n"
    "        \t    6=512x384, 7=640x400, 8=640x480, 9=800x600, 10=960x720, 11=1024x768,\n"
    "        \t    12=1152x864, 13=1280x1024. To set the color depth, add: 0 for 16-bit,\n"
    "        \t    100 for 24-bit, 200 for 32-bit, 300 for 8-bit, 400 for at least\n"
    "        \t    high-color (16, 32, then 24), 500 to try true-color (32, 24, then 16),\n"
    "        \t    and 600 for true-color only (32, then 24).\n"
    "    /B##\t- Blitting style: 0=Automatic, 1=DirectDraw primary display (best quality,\n"
    "        \t    very fast), 2=DIBSection (best quality, most compatible), 3=YV12 overlay,\n"
    "        \t    4=YUY2 overlay, 5=UYVY overlay, 6=YV12 off-screen, 7=YUY2 off-screen,\n"
    "        \t    8=UYVY off-screen, 9=DirectDraw RGB video memory off-screen,\n"
    "        \t    10=DirectDraw RGB system memory off-screen.\n";

namespace {

// This date is the default for a stored check date that is missing. The check stays silent until
// the month-ago text passes it. The dates are zero-padded ISO texts, so strcmp orders them
// chronologically.
constexpr const char* kReferenceDate = "2000-09-09";
constexpr const char* kVersionKey = "LastVersionCheckDate";
constexpr const char* kVersionQuestion =
    "It's been a while since you checked for a more recent Vexo version.\n\nWould you like to check for a newer "
    "version of Vexo on the Internet?\n\nIf you choose to check for a new version, Vexo will close to allow the "
    "update to install.";

std::string gSiteRoot = VEXO_SITE_ROOT;

// FormatDate writes at most 16 bytes, terminator included. The modulo on each field keeps it
// within its width, so the text is always four, two and two digits separated by dashes.
void FormatDate(char* text, int year, int month, int day) {
  std::snprintf(text, 16, "%04u-%02u-%02u", unsigned(year) % 10000u, unsigned(month) % 100u, unsigned(day) % 100u);
}

}  // namespace

const char* PlayerVersion() { return VEXO_VERSION; }

// A null root is treated like an empty one, which disables the prompt.
void PlayerSetSiteRoot(const char* root) { gSiteRoot = root != nullptr ? root : ""; }
const char* PlayerSiteRoot() { return gSiteRoot.c_str(); }

// What each blitting style really uses on the SDL2 back-ends (index = the
// /B number); the help and the summary name it after the style's own name.
const char* const kStyleUseSdl[11] = {
    "",
    "the window's screen image in a streaming texture",
    "a surface scaled into the window's screen image",
    "a YV12 streaming texture drawn over the window",
    "a YUY2 streaming texture drawn over the window",
    "a UYVY streaming texture drawn over the window",
    "a YV12 streaming texture copied to the window",
    "a YUY2 streaming texture copied to the window",
    "a UYVY streaming texture copied to the window",
    "an RGB streaming texture copied to the window",
    "an RGB streaming texture (system memory) copied to the window",
};

// Entry 0 of the table is empty, and only styles 1 to 10 index it. Other platforms return "" for
// every style, so the help stays unchanged there.
const char* PlayerStyleUse(uint32_t style) {
#ifdef __linux__
  return style >= 1 && style <= 10 ? kStyleUseSdl[style] : "";
#else
  (void)style;
  return "";
#endif
}

std::string PlayerHelpText() {
  std::string text = kPlayerHelpText;
  // An empty use for style 1 means this platform has no list of style uses, so the plain help text
  // is returned.
  if (PlayerStyleUse(1)[0] == '\0') return text;
  text += "        \t    On Linux (SDL2) the styles use:\n";
  for (uint32_t style = 1; style <= 10; ++style) {
    char line[128];
    // Each entry ends with a comma except style 10, which ends the sentence with a period. The
    // 128-byte line leaves room for the longest use text plus the prefix.
    std::snprintf(line, sizeof line, "        \t    %u=%s%s\n", style, PlayerStyleUse(style), style == 10 ? "." : ",");
    text += line;
  }
  return text;
}

void ShowHelp() {
  UiMessageBox(nullptr, PlayerHelpText().c_str(), "Vexo Video Player Help", UiBoxKind::Information);
}

// The month-ago text keeps the day as given and only steps the month back, wrapping January to
// December of the previous year. Because of that it can name a day the month lacks, which still
// compares correctly as text. The week-ago text subtracts 7 days. For day 7 or less it borrows
// from the previous month as if that month had 30 days: day 3 gives day 26 of the month before.
void VersionCheckDates(int year, int month, int day, char* monthAgo, char* weekAgo) {
  if (month == 1) {
    FormatDate(monthAgo, year - 1, 12, day);
  } else {
    FormatDate(monthAgo, year, month - 1, day);
  }
  if (day > 7) {
    FormatDate(weekAgo, year, month, day - 7);
  } else if (month == 1) {
    FormatDate(weekAgo, year - 1, 12, day + 23);
  } else {
    FormatDate(weekAgo, year, month - 1, day + 23);
  }
}

VersionCheckAction CheckForNewVersion(DisplayWindow* window) {
  // Without a site there is nothing to look at: no prompt.
  if (gSiteRoot.empty()) return VersionCheckAction::Continue;
  // The path is Continue whenever the site is unset, the program is under a month past the
  // reference date, or the last check is within a week. Otherwise today is stored, the user is
  // asked, and on Yes the page opens and Close is returned.
  LocalDate today = PlatformLocalDate();
  char monthAgo[16], weekAgo[16], todayText[16], stored[15];
  VersionCheckDates(today.year, today.month, today.day, monthAgo, weekAgo);
  if (std::strcmp(kReferenceDate, monthAgo) >= 0) return VersionCheckAction::Continue;
  // The stored buffer takes the ten-character date plus its terminator. A missing key yields the
  // reference date, which lets the prompt appear.
  ProfileGetString(kProfileSection, kVersionKey, kReferenceDate, stored, sizeof stored);
  // A stored date on or after the week-ago text means the user was asked within the last week.
  if (std::strcmp(stored, weekAgo) >= 0) return VersionCheckAction::Continue;
  FormatDate(todayText, today.year, today.month, today.day);
  // Stored before asking, so a refusal also silences the prompt for a week.
  ProfileWriteString(kProfileSection, kVersionKey, todayText);
  if (UiMessageBox(window, kVersionQuestion, "New version check...", UiBoxKind::Question) != UiAnswer::Yes) return VersionCheckAction::Continue;
  // The query carries the player's own version tag so the page can compare it with the newest one.
  std::string page = gSiteRoot + "/scripts/vexover.asp?ver=1.0t";
  PlatformUi().openWebPage(page.c_str());
  PlatformSleep(250);
  ProfileWriteString(kProfileSection, kVersionKey, todayText);
  return VersionCheckAction::Close;
}
