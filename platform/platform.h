// The operating-system layer: the only code that knows POSIX (and, in its
// own headers, SDL2). Every service is a table of operations with a real
// back-end and a test back-end; the rest of the program calls the free
// functions below, which go through the installed table.
//
// Services: read-only files, aligned memory blocks, threads, sleeping and
// the millisecond timer, the per-user profile and the start-up line stored
// inside the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------- memory

// Application allocator hooks. The allocation function is asked for the
// full underlying size; returning (void*)-1 fails the allocation, returning
// null falls back to the system allocator.
using MemAllocFunction = void* (*)(size_t bytes);
using MemFreeFunction = void (*)(void* block);

// Returns a 32-byte-aligned block of `bytes` bytes, or null when bytes is 0,
// (size_t)-1 or memory is short. The bookkeeping lives in the bytes in front
// of the block: byte -1 the distance back to the underlying allocation
// (33..64), byte -2 the kind (0 system, 3 application), bytes -16..-9 the
// application release function for kind 3.
void* MemAlloc(size_t bytes);
// Releases a block from MemAlloc; null does nothing.
void MemFree(void* block);
// Installs (or, with nulls, removes) the application allocator.
void MemSetAllocator(MemAllocFunction allocate, MemFreeFunction release);

// ------------------------------------------------------------- processor

// SIMD levels of the processor. Every module builds its kernel table from
// this one mask; a level implies the ones below it.
enum CpuFeature : uint32_t {
  CpuSse2 = 1u << 0,
  CpuAvx2 = 1u << 1,
};
// The levels to use: what the processor has, or 0 (the plain C++ paths
// everywhere) when VEXO_NO_SIMD is set to anything but 0. Read once.
uint32_t PlatformCpuFeatures();
// What the processor has, whatever the environment says; tests loop over
// these levels in one process.
uint32_t PlatformCpuFeaturesDetected();

// ----------------------------------------------------------------- files

// An open read-only file; kFileInvalid when none.
using PlatformFile = intptr_t;
inline constexpr PlatformFile kFileInvalid = -1;

enum class SeekFrom { Begin, Current, End };

struct FileOps {
  // Opens for reading; a file another program still has open for writing
  // opens too. kFileInvalid on failure.
  PlatformFile (*open)(const char* path);
  // Sequential read from the current position; bytes read (0 at the end),
  // -1 on error.
  int64_t (*read)(PlatformFile file, void* buffer, size_t bytes);
  // Positioned read that leaves the current position alone.
  int64_t (*readAt)(PlatformFile file, uint64_t offset, void* buffer, size_t bytes);
  // Moves the position; returns the new position or -1.
  int64_t (*seek)(PlatformFile file, int64_t offset, SeekFrom from);
  // Total size in bytes, or -1.
  int64_t (*size)(PlatformFile file);
  void (*close)(PlatformFile file);
};

// Every service table of the platform layer is installed the same way
// (platform/service_table.h): PlatformSetXOps(table) returns the table it
// replaces, null restores the service's default, and a slot left null in a
// table is unsupported (here: opens and reads fail).

// The installed file operations (the system's unless a test installed others).
const FileOps& PlatformFiles();
// Installs a table (null restores the system's). Returns the previous one.
const FileOps* PlatformSetFileOps(const FileOps* ops);
// The operating system's back-end: POSIX, or Win32 with UTF-8 names.
const FileOps& SystemFileOps();

// Opens a file for reading in binary with the C library, by its UTF-8 name
// on every system (Windows' own fopen takes the ANSI code page). Null on
// failure, with errno set.
std::FILE* PlatformFileOpenRead(const char* path);

// A program's arguments as UTF-8, argv[0] included: argv itself on POSIX,
// the UTF-16 command line converted on Windows. It also puts the standard
// streams into binary mode there, so that output is byte for byte what the
// program writes, as on POSIX.
std::vector<std::string> PlatformArguments(int argc, char** argv);

inline PlatformFile FileOpen(const char* path) { return PlatformFiles().open(path); }
inline int64_t FileRead(PlatformFile f, void* b, size_t n) { return PlatformFiles().read(f, b, n); }
inline int64_t FileReadAt(PlatformFile f, uint64_t o, void* b, size_t n) { return PlatformFiles().readAt(f, o, b, n); }
inline int64_t FileSeek(PlatformFile f, int64_t o, SeekFrom w) { return PlatformFiles().seek(f, o, w); }
inline int64_t FileSize(PlatformFile f) { return PlatformFiles().size(f); }
inline void FileClose(PlatformFile f) { PlatformFiles().close(f); }

// Writes the running executable's absolute path into out (zero-terminated).
// Returns its length, or 0 when it cannot be found or does not fit.
size_t PlatformExecutablePath(char* out, size_t capacity);

// --------------------------------------------------------- time, threads

struct ClockOps {
  // Milliseconds from a monotonic high-resolution counter, 32-bit, wrapping.
  uint32_t (*timerRead)();
  // Gives up the processor for at least ms milliseconds; 0 only yields.
  void (*sleep)(uint32_t ms);
};
// The installed clock; a table may leave one slot null to keep the system's.
const ClockOps& PlatformClock();
const ClockOps* PlatformSetClockOps(const ClockOps* ops);

// Milliseconds as a 32-bit integer from the installed clock.
inline uint32_t TimerRead() { return PlatformClock().timerRead(); }
inline void PlatformSleep(uint32_t ms) { PlatformClock().sleep(ms); }

using ThreadRoutine = void (*)(void* argument);
struct PlatformThread;  // opaque

struct ThreadOps {
  // Starts routine(argument) on a new thread; null when it cannot start.
  PlatformThread* (*start)(ThreadRoutine routine, void* argument);
  // Waits for the thread to return and releases it.
  void (*join)(PlatformThread* thread);
};
const ThreadOps& PlatformThreads();
const ThreadOps* PlatformSetThreadOps(const ThreadOps* ops);

inline PlatformThread* ThreadStart(ThreadRoutine r, void* a) { return PlatformThreads().start(r, a); }
inline void ThreadJoin(PlatformThread* t) { PlatformThreads().join(t); }
// One step of a short spin-wait for another thread: tells the processor
// (where it has such a hint) that this loop only waits.
inline void ThreadSpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// =================================================================
// Per-user profile, start-up line and local date (used by the player's
// command text and its version check).
// =================================================================

// ---------------------------------------------------------- user profile

// The profile is an INI-style text file: "[section]" lines, each followed by
// "key=value" lines. Sections and keys match without regard to ASCII case;
// blanks around keys and values are dropped. It lives at
// $XDG_CONFIG_HOME/vexoplay/profile.ini, or ~/.config/vexoplay/profile.ini
// when XDG_CONFIG_HOME is unset or not absolute. On Windows it is the user's
// win.ini, read and written with GetProfileStringA/WriteProfileStringA, and
// the write hook is called with the profile's path before the write.

// Copies the value of key in section into out (at most capacity - 1 bytes,
// zero-terminated) and returns its length. The default is copied instead when
// the file, the section or the key is missing or the file cannot be read.
size_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* out,
                        size_t capacity);
// Sets key in section to value (a null value removes the key), keeping every
// other line of the file. The new contents go to a temporary file beside the
// profile, which then replaces it by rename, so an interrupted write leaves
// the old file whole; a missing directory is created. False when nothing was
// changed: names or value holding line breaks (or '[' ']' '=' where they
// would be misread), an existing file that cannot be read, or a failed write.
bool ProfileWriteString(const char* section, const char* key, const char* value);
// Uses this file instead of the per-user one (tests); null restores it.
void ProfileSetPath(const char* path);
// Writes the profile's path into out; its length, or 0 when no location is
// known (no HOME) or it does not fit.
size_t ProfilePath(char* out, size_t capacity);
// Fault injection for tests: called once the temporary file is complete and
// before it replaces the profile; returning false fails the write there.
using ProfileWriteHook = bool (*)(const char* temporaryPath);
void ProfileSetWriteHook(ProfileWriteHook hook);

// ---------------------------------------------------------- start-up line

// The start-up line lives inside the executable as a 16-byte marker followed
// by 512 bytes: the line, then '~' up to the full length. Everything from the
// first '~' on is ignored, so a tool can rewrite the line in place, up to 511
// characters, by finding the marker in the file. A plain build carries an
// empty line (512 '~').
inline constexpr size_t kStartupLineBytes = 512;
inline constexpr size_t kStartupLineMarkerBytes = 16;

// Copies this program's stored line into out: at most 511 characters (and at
// most capacity - 1), cut at the first '~'. Returns its length.
size_t StartupLineLoad(char* out, size_t capacity);
// The marker, read from this program's own stored copy (the marker bytes
// occur nowhere else in the program, so an image holds exactly one).
void StartupLineMarker(uint8_t out[kStartupLineMarkerBytes]);

enum class StartupLineStatus {
  Ok,
  NoMarker,        // no marker followed by a whole 512-byte line
  SeveralMarkers,  // more than one: the place to rewrite is ambiguous
  LineTooLong,     // a new line over 511 characters
  LineHoldsTilde,  // a new line holding '~' would be cut there
};
// Finds the single marker in a file image; *lineOffset receives the offset
// of the line's first byte.
StartupLineStatus StartupLineFind(const uint8_t* image, size_t size, size_t* lineOffset);
// Copies the line stored in an image as StartupLineLoad would cut it.
StartupLineStatus StartupLineRead(const uint8_t* image, size_t size, char* out, size_t capacity);
// Rewrites the line stored in an image in place ('~'-padded); on any error
// the image is left unchanged.
StartupLineStatus StartupLineRewrite(uint8_t* image, size_t size, const char* line);
// A short English text for a status, for tools' error messages.
const char* StartupLineStatusText(StartupLineStatus status);

// -------------------------------------------------------------- local date

struct LocalDate {
  int year;   // e.g. 2024
  int month;  // 1..12
  int day;    // 1..31
};
// Today's date in the local time zone (or the date a test fixed).
LocalDate PlatformLocalDate();
// Fixes the date PlatformLocalDate answers (tests); null returns to the clock.
void PlatformSetLocalDate(const LocalDate* fixed);

// ------------------------------------------------- stop requests and paths

// From here on SIGINT and SIGTERM only note a stop request (installed before
// any library that would otherwise take them): long loops ask
// PlatformStopRequested, clean up, and then end as the signal would have.
// Installing forgets a request noted before.
void PlatformCatchStopSignals();
// The noted signal, 0 when none arrived.
int PlatformStopRequested();
// Ends the process by the noted signal (default action); returns when none.
void PlatformEndByStopSignal();

// Why path cannot be read as a file: the system's short text ("No such file
// or directory", "Is a directory", "Permission denied", ...), or null when it
// opens.
const char* PlatformPathProblem(const char* path);
// True when a and b name one existing file (same device and inode), whatever
// names lead to it.
bool PlatformSameFile(const char* a, const char* b);

// An output written whole or not at all. A new name or a regular file is
// written to a temporary file beside it and renamed onto it by Commit;
// devices, FIFOs and "-" (standard output) are written directly, since a
// rename cannot replace them. Each Write is one system call (or a loop of
// them on a short write), so callers hand over whole frames.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }
  // False, with the system's reason in Problem(), when it cannot be created.
  bool Open(const char* path);
  // Appends bytes; a failure is remembered and reported by Commit.
  void Write(const void* bytes, size_t count);
  // Appends the pieces in order, as one write where the system has one
  // (a frame's planes straight from where they were decoded, no gathering
  // copy); otherwise gathered and written once.
  struct Piece {
    const void* bytes;
    size_t count;
  };
  void WriteGather(const Piece* pieces, size_t count);
  // Overwrites bytes already written (headers completed at the end); false
  // on a stream that cannot seek.
  bool Patch(uint64_t offset, const void* bytes, size_t count);
  // Completes the output; false (and no temporary left) when anything
  // failed. beforeRename, when given, may still refuse the finished
  // temporary file (tests inject failures there).
  bool Commit(bool (*beforeRename)(const char* temporary) = nullptr);
  // Removes what was written to a temporary; a direct output stays as it is.
  void Abandon();
  bool Seekable() const { return seekable_; }
  const char* Path() const { return path_; }
  const char* Problem() const { return problem_; }
  // Before Open: the permission bits a new file gets under the umask (an
  // existing file keeps its own); default 0666.
  void SetMode(unsigned mode) { mode_ = mode; }
  // Before Commit: the file and its rename reach the disk before Commit returns.
  void SetDurable(bool durable) { durable_ = durable; }

 private:
  int fd_ = -1;
  bool direct_ = false, seekable_ = false, ok_ = false, ownsFd_ = true, durable_ = false;
  unsigned mode_ = 0666, finalMode_ = 0666;
  uint64_t written_ = 0, start_ = 0;
  const char* problem_ = "";
  char path_[4096] = {};
  char temporary_[4112] = {};
};
// The whole of bytes to path through an OutputFile; false with the reason.
bool OutputFileWriteAll(const char* path, const void* bytes, size_t count, const char** problem);
