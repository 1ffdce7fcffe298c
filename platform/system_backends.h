// The operating system's back-ends of the core services, defined by the
// POSIX sources on Linux and by the Win32 sources on Windows. Internal to
// platform/: the registries in services.cpp install them first, and
// everything else reaches them through platform.h.
#pragma once

#include "platform/platform.h"

extern const FileOps kSystemFileOps;
extern const ClockOps kSystemClockOps;
extern const ThreadOps kSystemThreadOps;
