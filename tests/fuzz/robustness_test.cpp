// Fault injection on the test platform: every allocation of an open, a
// playback pass and a close failing in turn; file reads failing or coming up
// short at every offset of a small movie; the background thread refused; the
// profile unwritable. Then a soak: many randomly damaged movies and an hour
// of looping playback on the virtual clock, with nothing left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "movie/movie.h"
#include "pixels/pixels.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "player/player.h"
#include "tests/fixtures/vxm_builder.h"

namespace {

constexpr const char* kOutOfMemory = "Out of memory.";

// A small movie from the project's encoder: three frames with motion, two key
// frames, a stereo sound track, at the given revision and header scale mode.
std::vector<uint8_t> EncodedMovie(char revision, uint32_t scaleMode, bool alpha) {
  MovieEncodeSettings s;
  s.width = 40;
  s.height = 24;
  s.rateNumerator = 10;
  s.revision = revision;
  s.alpha = alpha;
  s.scaleMode = scaleMode;
  s.keyInterval = 2;
  std::vector<MovieAudioTrack> tracks(1);
  tracks[0].sampleRate = 8000;
  tracks[0].channels = 2;
  tracks[0].samples = DemoRenderMusic(0.3, 8000);
  std::string error;
  MovieEncoder* e = MovieEncoderOpen(s, std::move(tracks), &error);
  EXPECT_NE(e, nullptr) << error;
  Picture p;
  std::vector<uint8_t> a(40 * 24, 180);
  for (uint32_t i = 0; i < 3; ++i) {
    p.width = 40;
    p.height = 24;
    DemoRenderFrame(i * 4, 10000, &p);
    EXPECT_TRUE(MovieEncoderAddFrame(e, p, alpha ? a.data() : nullptr, 40, &error)) << error;
  }
  std::vector<uint8_t> movie;
  EXPECT_TRUE(MovieEncoderBytes(e, &movie, &error)) << error;
  MovieEncoderClose(e);
  return movie;
}

const std::vector<uint8_t>& TestMovie() {
  static const std::vector<uint8_t> movie = EncodedMovie('i', 4, true);
  return movie;
}

// What one run of open, a whole playback pass (decode, copy, rectangles,
// back to frame 1) and close produced.
struct PlayResult {
  bool opened = false;
  std::string error;
  uint32_t framesDecoded = 0;
  bool readFailed = false;
  std::vector<uint8_t> lastSurface;  // the last frame as RGB32
};

PlayResult PlayOnce(const void* source, uint32_t flags) {
  PlayResult r;
  Movie* m = MovieOpen(source, flags);
  if (m == nullptr) {
    r.error = MovieGetLastError();
    return r;
  }
  r.opened = true;
  const int32_t pitch = int32_t(m->width) * 4;
  std::vector<uint8_t> surface(size_t(pitch) * m->height);
  for (uint32_t i = 0; i < m->frameCount; ++i) {
    if (MovieDecodeFrame(m) != 0) {
      r.readFailed = true;
      break;
    }
    ++r.framesDecoded;
    MovieCopyToBuffer(m, surface.data(), pitch, m->height, 0, 0, FormatRgb32 | (i == 0 ? CopyWholePicture : 0));
    MovieGetChangedRects(m, 0);
    MovieNextFrame(m);
  }
  r.readFailed = r.readFailed || m->readFailed != 0;
  MovieGoto(m, 1);
  r.lastSurface = surface;
  MovieClose(m);
  return r;
}

// Allocation k of the whole sequence fails, for every k: the open either
// refuses with "Out of memory." or plays exactly as it does with memory to
// spare; either way every block comes back.
struct AllocationCase {
  const char* name;
  uint32_t flags;
  bool fromMemory;
};

class AllocationFailure : public testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFailure, EveryAllocationFailingInTurnIsReportedAndReleased) {
  const AllocationCase c = GetParam();
  MemoryFiles files;
  files.add("movie.vxm", TestMovie());
  const void* source = c.fromMemory ? static_cast<const void*>(TestMovie().data()) : "movie.vxm";
  int total = 0;
  PlayResult reference;
  {
    FailingAllocator count;
    reference = PlayOnce(source, c.flags);
    total = count.calls();
    EXPECT_EQ(count.liveBlocks(), 0);
  }
  ASSERT_TRUE(reference.opened) << reference.error;
  ASSERT_EQ(reference.framesDecoded, 3u);
  ASSERT_GT(total, 1);
  RecordProperty("allocations", total);
  int refused = 0;
  for (int k = 1; k <= total; ++k) {
    FailingAllocator failing(k);
    const PlayResult r = PlayOnce(source, c.flags);
    if (!r.opened) {
      ++refused;
      EXPECT_EQ(r.error, kOutOfMemory) << "allocation " << k << " of " << total;
    } else {
      EXPECT_EQ(r.framesDecoded, reference.framesDecoded) << "allocation " << k;
      EXPECT_TRUE(r.lastSurface == reference.lastSurface) << "allocation " << k << " changed the picture";
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << "allocation " << k << " of " << total;
    EXPECT_EQ(files.openFiles(), 0) << "allocation " << k;
  }
  EXPECT_GT(refused, 0) << "no failing allocation reached the open";
}

INSTANTIATE_TEST_SUITE_P(
    Opens, AllocationFailure,
    testing::Values(AllocationCase{"file", OpenNoReadThread | OpenNoPrefill, false},
                    AllocationCase{"file_preloaded", OpenNoReadThread | OpenPreload, false},
                    AllocationCase{"file_prefilled", OpenNoReadThread, false},
                    AllocationCase{"memory", OpenFromMemory | OpenNoReadThread, true},
                    AllocationCase{"memory_alpha_unscaled", OpenFromMemory | OpenAlpha | OpenScaleMask, true}),
    [](const testing::TestParamInfo<AllocationCase>& entry) { return std::string(entry.param.name); });

// Reads that fail, or a file that seems to end, at every offset: the open
// refuses with a text, or playback reports the failed read (readFailed) no
// later than the end of one pass. Nothing hangs, nothing leaks, and no
// failure passes for success.
struct ReadFaultCase {
  const char* name;
  bool shortFile;  // the file seems to end at the offset (else reads fail there)
  uint32_t flags;
};

class ReadFaults : public testing::TestWithParam<ReadFaultCase> {};

TEST_P(ReadFaults, EveryOffsetFailsCleanly) {
  const ReadFaultCase c = GetParam();
  const std::vector<uint8_t>& movie = TestMovie();
  int refused = 0, failedPlays = 0;
  for (uint64_t at = 0; at <= movie.size(); ++at) {
    MemoryFiles files;
    MemoryFileBehaviour b;
    if (c.shortFile) {
      b.endAt = at;
    } else {
      b.failAt = at;
    }
    b.maxPerRead = 1000;  // reads come in pieces, as from a pipe
    files.add("movie.vxm", movie, b);
    FailingAllocator live;
    const PlayResult r = PlayOnce("movie.vxm", c.flags);
    const bool damaged = at < movie.size();
    refused += !r.opened;
    failedPlays += r.opened && r.readFailed;
    if (!r.opened) {
      EXPECT_TRUE(damaged) << "an intact file was refused: " << r.error;
      EXPECT_FALSE(r.error.empty()) << "offset " << at;
    } else if (damaged) {
      EXPECT_TRUE(r.readFailed) << "a failed read at offset " << at << " passed for success";
    } else {
      EXPECT_FALSE(r.readFailed);
      EXPECT_EQ(r.framesDecoded, 3u);
    }
    EXPECT_EQ(live.liveBlocks(), 0) << "offset " << at;
    EXPECT_EQ(files.openFiles(), 0) << "offset " << at;
  }
  // Both ways of failing were met: in the open (header, tables) and in play.
  EXPECT_GT(refused, 0);
  EXPECT_GT(failedPlays, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, ReadFaults,
    testing::Values(ReadFaultCase{"failing_unbuffered", false, OpenNoReadThread | OpenNoPrefill},
                    ReadFaultCase{"failing_ring", false, OpenNoReadThread},
                    ReadFaultCase{"failing_preload", false, OpenNoReadThread | OpenPreload},
                    ReadFaultCase{"short_ring", true, OpenNoReadThread},
                    ReadFaultCase{"short_preload", true, OpenNoReadThread | OpenPreload}),
    [](const testing::TestParamInfo<ReadFaultCase>& entry) { return std::string(entry.param.name); });

TEST(ThreadFaults, RefusedBackgroundThreadFailsTheOpenAndReleasesEverything) {
  MemoryFiles files;
  // Twenty packets of a kilobyte and a one-block read buffer: the open keeps
  // a ring and a reader thread instead of preloading.
  files.add("movie.vxm", VxmSimpleMovie(20, 1000));
  FailingThreads threads;
  {
    FailingAllocator live;
    MovieSetOpenBufferSize(4096);
    EXPECT_EQ(MovieOpen("movie.vxm", OpenReadBufferSize), nullptr);
    EXPECT_STRNE(MovieGetLastError(), "");
    EXPECT_EQ(live.liveBlocks(), 0);
    EXPECT_EQ(files.openFiles(), 0);
  }
  EXPECT_GE(threads.attempts(), 1);
  // Without a background reader the same movie plays.
  const PlayResult r = PlayOnce("movie.vxm", OpenNoReadThread);
  EXPECT_TRUE(r.opened) << r.error;
  EXPECT_FALSE(r.readFailed);
  EXPECT_EQ(r.framesDecoded, 20u);
}

// ------------------------------------------------------------- profile

class ProfileFaults : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexo-robust-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    ProfileSetPath(nullptr);
    ProfileSetWriteHook(nullptr);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string folder_;
};

TEST_F(ProfileFaults, FailedWriteKeepsTheWholeFile) {
  const std::string path = folder_ + "/profile.ini";
  const std::string text = "[Other]\nkeep=me\n[Pellio Video Tools]\nVexoQuickPlay=/L2\nLastVersionCheckDate=2024-01-01\n";
  std::ofstream(path, std::ios::binary) << text;
  ProfileSetPath(path.c_str());
  ProfileSetWriteHook([](const char*) { return false; });
  EXPECT_FALSE(ProfileWriteString(kProfileSection, "LastVersionCheckDate", "2031-01-01"));
  EXPECT_EQ(Slurp(path), text);
  char value[64];
  ProfileGetString(kProfileSection, kQuickPlayKey, "", value, sizeof value);
  EXPECT_STREQ(value, "/L2");
  // No temporary file is left beside it.
  int entries = 0;
  if (DIR* d = opendir(folder_.c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(ProfileFaults, UnreachableFolderGivesDefaultsAndRefusesWrites) {
  // The profile's folder cannot exist: a regular file stands where it would be.
  const std::string blocker = folder_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  const std::string path = blocker + "/vexoplay/profile.ini";
  ProfileSetPath(path.c_str());
  char value[64];
  EXPECT_EQ(ProfileGetString(kProfileSection, kQuickPlayKey, "fallback", value, sizeof value), 8u);
  EXPECT_STREQ(value, "fallback");
  EXPECT_FALSE(ProfileWriteString(kProfileSection, kQuickPlayKey, "/L2"));
  EXPECT_EQ(Slurp(blocker), "x");
}

TEST_F(ProfileFaults, MissingFolderIsCreatedOnWrite) {
  const std::string path = folder_ + "/a/b/profile.ini";
  ProfileSetPath(path.c_str());
  ASSERT_TRUE(ProfileWriteString(kProfileSection, kQuickPlayKey, "/S"));
  char value[64];
  ProfileGetString(kProfileSection, kQuickPlayKey, "", value, sizeof value);
  EXPECT_STREQ(value, "/S");
}

// ---------------------------------------------------------------- soak

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Resident set in KiB, from /proc.
long ResidentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Soak, ThousandDamagedMoviesLeaveNothingBehind) {
  const std::vector<uint8_t> sources[] = {TestMovie(), EncodedMovie('f', 0, false), EncodedMovie('h', 2, false)};
  std::mt19937 random(20240611);
  const size_t descriptors = OpenDescriptors();
  FailingAllocator live;
  int opened = 0;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> movie = sources[i % 3];
    // A few bytes anywhere, mostly after the header (which would refuse the
    // movie outright), and sometimes a cut.
    const int hits = 1 + int(random() % 8);
    for (int h = 0; h < hits; ++h) movie[44 + random() % (movie.size() - 44)] ^= uint8_t(1 + random() % 255);
    if (random() % 4 == 0) movie.resize(44 + random() % (movie.size() - 44));
    MemoryFiles files;
    files.add("damaged.vxm", movie);
    const PlayResult r = PlayOnce("damaged.vxm", i % 2 == 0 ? OpenNoReadThread : OpenNoReadThread | OpenPreload);
    opened += r.opened;
    if (!r.opened) {
      EXPECT_FALSE(r.error.empty());
    }
    ASSERT_EQ(live.liveBlocks(), 0) << "movie " << i;
    ASSERT_EQ(files.openFiles(), 0) << "movie " << i;
  }
  EXPECT_GT(opened, 0);  // the damage must not simply bounce off the header
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(Soak, HourOfLoopingPlaybackOnTheVirtualClockDoesNotGrow) {
  VirtualClock clock;
  MemoryFiles files;
  files.add("movie.vxm", TestMovie());
  FailingAllocator live;
  const size_t descriptors = OpenDescriptors();
  Movie* m = MovieOpen("movie.vxm", OpenNoReadThread);
  ASSERT_NE(m, nullptr) << MovieGetLastError();
  int blocksAfterWarmUp = 0;
  std::vector<uint8_t> surface(size_t(m->width) * 2 * m->height);
  const uint32_t start = clock.now();
  long residentAfterWarmUp = 0;
  uint32_t frames = 0;
  while (clock.now() - start < 3600u * 1000u) {
    if (MovieWait(m) != 0) {
      PlatformSleep(5);
      continue;
    }
    ASSERT_EQ(MovieDecodeFrame(m), 0) << "frame " << frames;
    MovieCopyToBuffer(m, surface.data(), int32_t(m->width) * 2, m->height, 0, 0, FormatRgb565);
    MovieGetChangedRects(m, 0);
    MovieNextFrame(m);
    // The first frames make the copy's lazily built tables and rows.
    if (++frames == 600) {
      residentAfterWarmUp = ResidentKiB();
      blocksAfterWarmUp = live.liveBlocks();
    }
  }
  // Ten frames a second for an hour, give or take the clock's steps.
  EXPECT_GE(frames, 35900u);
  EXPECT_LE(frames, 36100u);
  EXPECT_EQ(live.liveBlocks(), blocksAfterWarmUp);
  EXPECT_LT(ResidentKiB() - residentAfterWarmUp, 4096) << "resident memory grew";
  MovieClose(m);
  EXPECT_EQ(live.liveBlocks(), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
