/*
 * Exercises the platform layer's services through their ordinary entry points: memory blocks and
 * the header bytes kept before each one, the application allocator hook, clocks, in-memory and
 * POSIX files, threads, and OutputFile, which writes regular files through a temporary that
 * becomes the target only at Commit. Helpers from platform/testing.h put fakes behind those same
 * entry points, so MemAlloc, TimerRead, FileOpen and ThreadStart reach them directly. Tests that
 * install a table or hook by hand restore the default before they end, so later tests get system
 * services again.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "platform/testing.h"

TEST(MemAlloc, AlignsAndRecordsBookkeeping) {
  for (size_t size : {1u, 31u, 32u, 33u, 4096u, 100000u}) {
    auto* p = static_cast<uint8_t*>(MemAlloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    // The byte before the block is the distance back to the start of the underlying allocation;
    // the Win32 test frees through p - p[-1] on the same basis.
    EXPECT_GE(p[-1], 33);
    EXPECT_LE(p[-1], 64);
    // Zero here marks a block taken from system memory; a block supplied by the application
    // allocator carries 3 instead.
    EXPECT_EQ(p[-2], 0);
    std::memset(p, 0xAB, size);  // the whole block is usable (ASan checks)
    MemFree(p);
  }
}

TEST(MemAlloc, RefusesZeroAndAllOnes) {
  // Both the smallest and the largest size_t come back null, and MemFree has to accept null
  // without harm.
  EXPECT_EQ(MemAlloc(0), nullptr);
  EXPECT_EQ(MemAlloc(static_cast<size_t>(-1)), nullptr);
  MemFree(nullptr);
}

namespace {
// Counters that the hook functions bump, so a test can tell which hook ran and how often; each
// test that uses them resets them first.
int gAppAllocs = 0;
int gAppFrees = 0;
// Always refuses, which drives MemAlloc onto its fallback to system memory.
void* AppAllocNull(size_t) { ++gAppAllocs; return nullptr; }
void* AppAlloc(size_t n) { ++gAppAllocs; return std::malloc(n); }
void AppFree(void* p) { ++gAppFrees; std::free(p); }
}  // namespace

TEST(MemAlloc, ApplicationAllocatorIsAskedFirstAndReleasesItsBlocks) {
  gAppAllocs = gAppFrees = 0;
  MemSetAllocator(AppAlloc, AppFree);
  auto* p = static_cast<uint8_t*>(MemAlloc(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[-2], 3);
  MemFree(p);
  // Exactly one hook call each: MemFree sends the block back through AppFree because of its tag.
  EXPECT_EQ(gAppAllocs, 1);
  EXPECT_EQ(gAppFrees, 1);
  // A null answer falls back to system memory, released without the hook.
  MemSetAllocator(AppAllocNull, AppFree);
  p = static_cast<uint8_t*>(MemAlloc(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[-2], 0);
  MemFree(p);
  // Still one: the block from the fallback was released without AppFree.
  EXPECT_EQ(gAppFrees, 1);
  // Uninstalls the hooks so later tests allocate from system memory.
  MemSetAllocator(nullptr, nullptr);
}

TEST(FailingAllocator, FailsAtTheKthCallAndCountsLiveBlocks) {
  // The second MemAlloc fails; liveBlocks counts blocks handed out and not yet freed, so a and c
  // make 2, and freeing both brings it to 0.
  FailingAllocator failing(2);
  void* a = MemAlloc(10);
  void* b = MemAlloc(10);
  void* c = MemAlloc(10);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(failing.liveBlocks(), 2);
  MemFree(a);
  MemFree(c);
  EXPECT_EQ(failing.liveBlocks(), 0);
}

TEST(VirtualClock, SleepAdvancesTimeAndRecordsSleeps) {
  VirtualClock clock(5000);
  // Virtual time starts at the value given: sleeps of 7 and 0 give 5007, advance(3) gives 5010;
  // the zero-length sleep still counts as a call.
  EXPECT_EQ(TimerRead(), 5000u);
  PlatformSleep(7);
  PlatformSleep(0);
  EXPECT_EQ(TimerRead(), 5007u);
  clock.advance(3);
  EXPECT_EQ(TimerRead(), 5010u);
  EXPECT_EQ(clock.longestSleepMs(), 7u);
  EXPECT_EQ(clock.sleepCalls(), 2u);
}

TEST(RealClock, IsMonotonic) {
  uint32_t a = TimerRead();
  PlatformSleep(2);
  uint32_t b = TimerRead();
  // Unsigned subtraction keeps the difference right even if the 32-bit counter wraps between the
  // two reads; the upper bound only catches a runaway clock.
  EXPECT_GE(b - a, 1u);
  EXPECT_LT(b - a, 5000u);
}

TEST(MemoryFiles, ReadsShortFailsAndCostsTime) {
  VirtualClock clock(0);
  MemoryFiles files;
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // failAt makes any read that reaches offset 90 fail, maxPerRead caps each read at 30 bytes, and
  // msPerRead charges 5 ms of virtual time per read call.
  files.add("a", data, {.failAt = 90, .endAt = UINT64_MAX, .maxPerRead = 30, .msPerRead = 5});
  PlatformFile f = FileOpen("a");
  ASSERT_NE(f, kFileInvalid);
  EXPECT_EQ(FileOpen("missing"), kFileInvalid);
  uint8_t buf[100];
  EXPECT_EQ(FileRead(f, buf, 100), 30);
  EXPECT_EQ(buf[29], 29);
  EXPECT_EQ(FileSeek(f, 80, SeekFrom::Begin), 80);
  // The position is now 85, so a 20-byte read would cover 85 to 104.
  EXPECT_EQ(FileRead(f, buf, 5), 5);
  EXPECT_EQ(buf[0], 80);
  EXPECT_EQ(FileRead(f, buf, 20), -1);  // touches offset 90
  // A failed read leaves the handle usable for later reads.
  EXPECT_EQ(FileReadAt(f, 10, buf, 4), 4);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(FileSize(f), 100);
  // Four read calls, the failed one included, at 5 ms each make 20; seeks and FileSize cost
  // nothing.
  EXPECT_EQ(TimerRead(), 20u);
  FileClose(f);
  EXPECT_EQ(files.openFiles(), 0);
}

namespace {
// Fakes with fixed answers that the assertions can recognise.
PlatformFile OpenFake(const char*) { return 7; }
int64_t SizeFake(PlatformFile) { return 1234; }
uint32_t ReadFakeTimer() { return 4242; }
}  // namespace

// One installation pattern for every service: a slot left null is the
// service's unsupported operation, null restores the default, and the
// table replaced comes back as it was given.
TEST(ServiceTables, NullSlotsAreUnsupportedAndNullRestoresTheDefault) {
  constexpr FileOps partial = {
      .open = OpenFake, .read = nullptr, .readAt = nullptr, .seek = nullptr, .size = SizeFake, .close = nullptr};
  const FileOps* system = &PlatformFiles();
  // Installing returns the table that was in effect before.
  EXPECT_EQ(PlatformSetFileOps(&partial), system);
  EXPECT_EQ(FileOpen("any"), 7);
  EXPECT_EQ(FileSize(7), 1234);
  char byte = 0;
  EXPECT_EQ(FileRead(7, &byte, 1), -1);
  EXPECT_EQ(FileReadAt(7, 0, &byte, 1), -1);
  EXPECT_EQ(FileSeek(7, 0, SeekFrom::Begin), -1);
  // With no close slot, closing does nothing and must not crash.
  FileClose(7);
  // Installing the same contents again reuses the completed table.
  const FileOps* completed = &PlatformFiles();
  EXPECT_EQ(PlatformSetFileOps(&partial), &partial);
  EXPECT_EQ(&PlatformFiles(), completed);
  // Uninstalling hands back the caller's table as given, not the completed copy that was in use.
  EXPECT_EQ(PlatformSetFileOps(nullptr), &partial);
  EXPECT_EQ(&PlatformFiles(), &SystemFileOps());

  // The clock keeps the system's sleep when a table gives only the timer.
  constexpr ClockOps timerOnly = {.timerRead = ReadFakeTimer, .sleep = nullptr};
  const ClockOps* previous = PlatformSetClockOps(&timerOnly);
  EXPECT_EQ(TimerRead(), 4242u);
  // The missing sleep slot was filled from the system clock, so PlatformSleep keeps working.
  EXPECT_NE(PlatformClock().sleep, nullptr);
  PlatformSleep(0);
  EXPECT_EQ(PlatformSetClockOps(previous), &timerOnly);
  EXPECT_EQ(&PlatformClock(), previous);
}

#ifndef _WIN32
TEST(PosixFiles, ReadSeekAndPositionedRead) {
  char path[] = "/tmp/vexo_platform_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "0123456789abcdef";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The writer still holds the file open: reading must work anyway.
  PlatformFile f = FileOpen(path);
  ASSERT_NE(f, kFileInvalid);
  char buf[8] = {};
  // The file holds 16 bytes, so a read of 8 from offset 10 returns only 6.
  EXPECT_EQ(FileSeek(f, 10, SeekFrom::Begin), 10);
  EXPECT_EQ(FileRead(f, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(FileReadAt(f, 2, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  // Still 16 after the positioned read: FileReadAt did not move the position.
  EXPECT_EQ(FileSeek(f, 0, SeekFrom::Current), 16);
  EXPECT_EQ(FileSize(f), 16);
  FileClose(f);
  close(fd);
  unlink(path);
  EXPECT_EQ(FileOpen("/nonexistent/file.vxm"), kFileInvalid);
  // A directory opens as no file at all.
  EXPECT_EQ(FileOpen("/tmp"), kFileInvalid);
}

TEST(PosixFiles, ExecutablePathNamesThisTest) {
  char path[4096];
  ASSERT_GT(PlatformExecutablePath(path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos);
  char tiny[4];
  // A buffer too small for the path gives 0 rather than a cut path.
  EXPECT_EQ(PlatformExecutablePath(tiny, sizeof tiny), 0u);
}
#endif

namespace {
void SetFlag(void* p) { static_cast<std::atomic<int>*>(p)->store(1); }
}  // namespace

// With FailingThreads(0) in place, ThreadStart returns null, and the refused call is still counted
// as an attempt.
TEST(Threads, StartJoinAndFailOnRequest) {
  std::atomic<int> flag{0};
  PlatformThread* t = ThreadStart(SetFlag, &flag);
  ASSERT_NE(t, nullptr);
  ThreadJoin(t);
  EXPECT_EQ(flag.load(), 1);
  FailingThreads failing(0);
  EXPECT_EQ(ThreadStart(SetFlag, &flag), nullptr);
  EXPECT_EQ(failing.attempts(), 1);
}

// ------------------------------------------------------------ OutputFile
// The POSIX cases (modes, FIFOs, hard links); system_win32_test.cpp has the
// Windows ones.
#ifndef _WIN32

namespace {

// A directory per process under the test framework's temporary root, wiped and made again through
// the shell so each test starts empty.
std::string OutputDir() {
  const std::string dir = ::testing::TempDir() + "output_file." + std::to_string(::getpid());
  std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return dir;
}

// A missing file reads as empty, so an empty result stands for either case.
std::string Contents(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

// Skips every name that begins with a dot; the temporary that OutputFile makes must therefore not
// begin with one, or the counts below would not see it.
size_t Entries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace

// A regular file appears under its name whole, only at Commit, keeping an
// existing file's mode; an abandoned one leaves nothing.
TEST(OutputFile, RegularFilesGoThroughATemporary) {
  const std::string dir = OutputDir(), path = dir + "/out.bin";
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path.c_str())) << out.Problem();
    out.Write("abc", 3);
    EXPECT_TRUE(out.Patch(0, "A", 1));
    // The target stays absent until Commit; only the temporary exists.
    EXPECT_TRUE(Contents(path).empty());  // not there yet
    EXPECT_EQ(Entries(dir), 1u);          // the temporary
    ASSERT_TRUE(out.Commit());
  }
  EXPECT_EQ(Contents(path), "Abc");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The file was given mode 0640 beforehand, and the replacement written through a temporary must
  // carry that mode over.
  EXPECT_TRUE(OutputFileWriteAll(path.c_str(), "new", 3, nullptr));
  EXPECT_EQ(Contents(path), "new");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path.c_str()));
    out.Write("half", 4);
  }  // abandoned
  EXPECT_EQ(Contents(path), "new");
  // Abandoning the writer left no temporary behind, only the committed file.
  EXPECT_EQ(Entries(dir), 1u);
  const char* problem = nullptr;
  // The problem text is the strerror text of the matching errno value.
  EXPECT_FALSE(OutputFileWriteAll(dir.c_str(), "x", 1, &problem));
  EXPECT_STREQ(problem, std::strerror(EISDIR));
  EXPECT_FALSE(OutputFileWriteAll((dir + "/missing/x").c_str(), "x", 1, &problem));
  EXPECT_STREQ(problem, std::strerror(ENOENT));
  EXPECT_FALSE(OutputFileWriteAll(std::string(5000, 'x').c_str(), "x", 1, &problem));
}

// Devices and FIFOs cannot be replaced by a rename: they are written directly
// and stay what they are.
TEST(OutputFile, DevicesAndFifosAreWrittenDirectly) {
  const std::string dir = OutputDir(), fifo = dir + "/pipe";
  EXPECT_TRUE(OutputFileWriteAll("/dev/null", "abc", 3, nullptr));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the read end without blocking first lets the writer's later open of the FIFO go
  // through instead of waiting for a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputFile out;
  ASSERT_TRUE(out.Open(fifo.c_str())) << out.Problem();
  EXPECT_FALSE(out.Seekable());
  // A pipe cannot be rewritten in place, so Patch refuses.
  EXPECT_FALSE(out.Patch(0, "x", 1));
  out.Write("hello", 5);
  ASSERT_TRUE(out.Commit());
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Writing directly left no temporary beside the FIFO.
  EXPECT_EQ(Entries(dir), 1u);
}

// Pieces arrive in order and whole: empty ones, more than one system call
// takes (1500), and through a pipe that takes them in parts while a reader
// drains it.
TEST(OutputFile, GatheredPiecesArriveInOrder) {
  std::string want;
  std::vector<std::string> texts;
  // Every seventh piece (i % 7 == 3) is empty; the rest run from 1 to 300 bytes of one letter.
  for (int i = 0; i < 1500; ++i) texts.push_back(i % 7 == 3 ? "" : std::string(1 + i % 300, char('a' + i % 26)));
  std::vector<OutputFile::Piece> pieces;
  for (const std::string& t : texts) {
    pieces.push_back({t.data(), t.size()});
    want += t;
  }
  const std::string dir = OutputDir(), path = dir + "/gathered", fifo = dir + "/pipe";
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path.c_str())) << out.Problem();
    out.Write("<", 1);
    out.WriteGather(pieces.data(), pieces.size());
    // Zero pieces add nothing.
    out.WriteGather(pieces.data(), 0);
    ASSERT_TRUE(out.Commit()) << out.Problem();
  }
  EXPECT_EQ(Contents(path), "<" + want);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // The reader opens the FIFO and reads until end of file while the writer fills it, so the pipe
  // never stays full.
  std::thread reader([&] { got = Contents(fifo); });
  OutputFile out;
  ASSERT_TRUE(out.Open(fifo.c_str())) << out.Problem();
  out.WriteGather(pieces.data(), pieces.size());
  EXPECT_TRUE(out.Commit()) << out.Problem();
  // The join can finish only because Commit closes the write end; the reader sees end of file
  // before out goes out of scope.
  reader.join();
  EXPECT_EQ(got, want);  // far more than a pipe holds at once
}

TEST(PlatformSameFile, ComparesDeviceAndInodeNotNames) {
  const std::string dir = OutputDir(), a = dir + "/a", link = dir + "/b";
  ASSERT_TRUE(OutputFileWriteAll(a.c_str(), "x", 1, nullptr));
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
  EXPECT_TRUE(PlatformSameFile(a.c_str(), link.c_str()));
  // A path with a dot segment names the same file as well.
  EXPECT_TRUE(PlatformSameFile(a.c_str(), (dir + "/./a").c_str()));
  EXPECT_FALSE(PlatformSameFile(a.c_str(), "/dev/null"));
  EXPECT_FALSE(PlatformSameFile(a.c_str(), (dir + "/missing").c_str()));
  // A regular file that already exists gives no problem text; a directory and a missing name give
  // their strerror texts.
  EXPECT_EQ(PlatformPathProblem(a.c_str()), nullptr);
  EXPECT_STREQ(PlatformPathProblem(dir.c_str()), std::strerror(EISDIR));
  EXPECT_STREQ(PlatformPathProblem((dir + "/missing").c_str()), std::strerror(ENOENT));
}
#endif
