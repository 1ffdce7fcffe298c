// The registries of the core services (files, clock, threads): the
// operating system's back-end first, any other on request.
#include "platform/service_table.h"
#include "platform/system_backends.h"

namespace {

// A file table that leaves a slot null cannot do that: opens and reads fail.
PlatformFile UnsupportedOpen(const char*) { return kFileInvalid; }
int64_t UnsupportedRead(PlatformFile, void*, size_t) { return -1; }
int64_t UnsupportedReadAt(PlatformFile, uint64_t, void*, size_t) { return -1; }
int64_t UnsupportedSeek(PlatformFile, int64_t, SeekFrom) { return -1; }
int64_t UnsupportedSize(PlatformFile) { return -1; }
void UnsupportedClose(PlatformFile) {}
constexpr FileOps kUnsupportedFiles = {
    .open = UnsupportedOpen,
    .read = UnsupportedRead,
    .readAt = UnsupportedReadAt,
    .seek = UnsupportedSeek,
    .size = UnsupportedSize,
    .close = UnsupportedClose,
};

// A thread table without start cannot start threads.
PlatformThread* UnsupportedStart(ThreadRoutine, void*) { return nullptr; }
void UnsupportedJoin(PlatformThread*) {}
constexpr ThreadOps kUnsupportedThreads = {.start = UnsupportedStart, .join = UnsupportedJoin};

// Time cannot be unsupported: a clock table that gives only one operation
// keeps the system's other.
constinit ServiceTable<FileOps> gFiles{&kUnsupportedFiles, &kSystemFileOps};
constinit ServiceTable<ClockOps> gClock{&kSystemClockOps, &kSystemClockOps};
constinit ServiceTable<ThreadOps> gThreads{&kUnsupportedThreads, &kSystemThreadOps};

}  // namespace

const FileOps& SystemFileOps() { return kSystemFileOps; }
const FileOps& PlatformFiles() { return *gFiles.Get(); }
const FileOps* PlatformSetFileOps(const FileOps* ops) { return gFiles.Install(ops); }

const ClockOps& PlatformClock() { return *gClock.Get(); }
const ClockOps* PlatformSetClockOps(const ClockOps* ops) { return gClock.Install(ops); }

const ThreadOps& PlatformThreads() { return *gThreads.Get(); }
const ThreadOps* PlatformSetThreadOps(const ThreadOps* ops) { return gThreads.Install(ops); }
