// Today's date in the local time zone, or the date a test fixed.
#include <mutex>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

// Guards gDateFixed and gFixedDate together, so a reader never sees the flag set beside a
// half-copied date.
std::mutex gDateMutex;
bool gDateFixed = false;
LocalDate gFixedDate{};

LocalDate SystemLocalDate() {
#ifdef _WIN32
  SYSTEMTIME local;
  GetLocalTime(&local);
  return LocalDate{local.wYear, local.wMonth, local.wDay};
#else
  time_t now = ::time(nullptr);
  struct tm local;
  // When localtime_r fails, the answer is 1970-01-01.
  if (::localtime_r(&now, &local) == nullptr) return LocalDate{1970, 1, 1};
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
#endif
}

}  // namespace

LocalDate PlatformLocalDate() {
  {
    std::lock_guard<std::mutex> lock(gDateMutex);
    // The lock ends with this scope, so the system clock is read without holding it.
    if (gDateFixed) return gFixedDate;
  }
  return SystemLocalDate();
}

void PlatformSetLocalDate(const LocalDate* fixed) {
  std::lock_guard<std::mutex> lock(gDateMutex);
  // A null argument only clears the flag; the old gFixedDate stays but goes unread.
  gDateFixed = fixed != nullptr;
  if (fixed != nullptr) gFixedDate = *fixed;
}
