/*
 * Tests the key-value profile store: reads with a fallback and a length cut to the caller's
 * buffer, writes and removals that keep every other line, refusals of sections, keys and values
 * that would read back differently, and replacement through a temporary that a write hook can make
 * fail or kill the process. The fixture points the store at a fresh path with ProfileSetPath and,
 * in TearDown, clears the path and the hook so no test leaks into the next. Further tests cover
 * how the default path is chosen from XDG_CONFIG_HOME or HOME, and a settable local date.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The section every test reads and writes; the seeded lower-case header shows that section names
// are matched without regard to case.
constexpr const char* kSection = "Pellio Video Tools";

// A missing file reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Leaves out only "." and "..", so a leftover temporary whose name begins with a dot is still
// listed.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// lstat keeps links from being followed; the children go first because rmdir needs an empty
// directory.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : DirectoryEntries(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// The fallback "(default)" differs from every stored value, so a missing key is easy to see.
std::string Get(const char* key, const char* fallback = "(default)") {
  char out[256];
  ProfileGetString(kSection, key, fallback, out, sizeof out);
  return out;
}

// A profile in a fresh temporary directory, two directory levels below it
// so that the first write has to create them.
class Profile : public ::testing::Test {
 protected:
  // mkdtemp fills in the Xs with a new name, giving each test its own directory.
  void SetUp() override {
    char dir[] = "/tmp/vexo_profile_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    dir_ = root_ + "/config/vexoplay";
    path_ = dir_ + "/profile.ini";
    ProfileSetPath(path_.c_str());
  }
  // The path and hook are cleared before the tree is removed, so later tests go back to the
  // store's default path.
  void TearDown() override {
    ProfileSetPath(nullptr);
    ProfileSetWriteHook(nullptr);
    RemoveTree(root_);
  }
  // mkdir fails on a directory that already exists, so a test that seeds twice removes the tree
  // first or uses Seed2.
  void Seed(const std::string& text) {
    ASSERT_EQ(::mkdir((root_ + "/config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    WriteText(path_, text);
  }
  void Seed2(const std::string& text) { WriteText(path_, text); }  // directories exist already
  std::string root_, dir_, path_;
};

TEST_F(Profile, MissingFileGivesDefaultAndFirstWriteCreatesDirectories) {
  EXPECT_EQ(Get("VexoQuickPlay"), "(default)");
  ASSERT_TRUE(ProfileWriteString(kSection, "VexoQuickPlay", "/q /s"));
  EXPECT_EQ(ReadText(path_), "[Pellio Video Tools]\nVexoQuickPlay=/q /s\n");
  EXPECT_EQ(Get("VexoQuickPlay"), "/q /s");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // A newly created profile gets mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Profile, WritesKeepEverythingElse) {
  const std::string seeded =
      "; settings\n"
      "[Other]\n"
      "VexoQuickPlay=not this one\n"
      "\n"
      "[pellio video tools]\n"
      "  lastversioncheckdate = 20240101  \r\n"
      "Unrelated=1\n"
      "\n"
      "[Last]\n"
      "k=v";
  struct Case {
    const char* key;
    const char* value;
    std::string expected;
  } cases[] = {
      // Replaced in place, matched without regard to case and blanks.
      {"LastVersionCheckDate", "20250607",
       "; settings\n[Other]\nVexoQuickPlay=not this one\n\n[pellio video tools]\nLastVersionCheckDate=20250607\n"
       "Unrelated=1\n\n[Last]\nk=v\n"},
      // Added after the section's last line, before the blank line.
      {"VexoQuickPlay", "/L",
       "; settings\n[Other]\nVexoQuickPlay=not this one\n\n[pellio video tools]\n"
       "  lastversioncheckdate = 20240101  \nUnrelated=1\nVexoQuickPlay=/L\n\n[Last]\nk=v\n"},
      // Removed.
      {"Unrelated", nullptr,
       "; settings\n[Other]\nVexoQuickPlay=not this one\n\n[pellio video tools]\n"
       "  lastversioncheckdate = 20240101  \n\n[Last]\nk=v\n"},
  };
  // The tree is rebuilt for every case because Seed cannot create directories that are already
  // there.
  for (const auto& c : cases) {
    RemoveTree(root_);
    ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
    Seed(seeded);
    // Lookup ignores case and trims the blanks and the carriage return around the key and the
    // value.
    EXPECT_EQ(Get("LastVersionCheckDate"), "20240101");
    ASSERT_TRUE(ProfileWriteString(kSection, c.key, c.value)) << c.key;
    // The whole file is written again: the untouched line loses its carriage return, and the final
    // "k=v" gains a newline.
    EXPECT_EQ(ReadText(path_), c.expected) << c.key;
  }
  // A section that is not there yet goes at the end, after a blank line.
  RemoveTree(root_);
  ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
  Seed("[Other]\nk=v\n");
  ASSERT_TRUE(ProfileWriteString(kSection, "VexoQuickPlay", "/q"));
  // A section not present yet is appended after a blank line.
  EXPECT_EQ(ReadText(path_), "[Other]\nk=v\n\n[Pellio Video Tools]\nVexoQuickPlay=/q\n");
  EXPECT_EQ(Get("VexoQuickPlay"), "/q");
}

TEST_F(Profile, ValueIsCutToTheCallersBuffer) {
  ASSERT_TRUE(ProfileWriteString(kSection, "VexoQuickPlay", "abcdefgh"));
  char out[4];
  // The return value is the number of characters copied, 3 for a 4-byte buffer, and the fallback
  // is cut the same way.
  EXPECT_EQ(ProfileGetString(kSection, "VexoQuickPlay", "", out, sizeof out), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(ProfileGetString(kSection, "Missing", "defaults", out, sizeof out), 3u);
  EXPECT_STREQ(out, "def");
}

TEST_F(Profile, ZeroByteInAValueEndsTheValue) {
  // A hand-edited file may hold a zero byte; the length returned must be the
  // length of the C string the caller gets.
  Seed(std::string("[Pellio Video Tools]\nVexoQuickPlay=/L\0 /S\n", 42));
  char out[64];
  EXPECT_EQ(ProfileGetString(kSection, "VexoQuickPlay", "", out, sizeof out), 2u);
  EXPECT_STREQ(out, "/L");
}

TEST_F(Profile, DuplicateKeysGoWithTheFirstOnWriteAndRemoval) {
  Seed("[Pellio Video Tools]\nLastVersionCheckDate=2001-01-01\nOther=1\nlastversioncheckdate=2002-02-02\n");
  ASSERT_TRUE(ProfileWriteString(kSection, "LastVersionCheckDate", "2003-03-03"));
  EXPECT_EQ(Get("LastVersionCheckDate"), "2003-03-03");
  // Writing replaces the first match and drops the later one, found regardless of case.
  EXPECT_EQ(ReadText(path_), "[Pellio Video Tools]\nLastVersionCheckDate=2003-03-03\nOther=1\n");
  // The directories exist from the first Seed, so only the file is rewritten.
  Seed2("[Pellio Video Tools]\nLastVersionCheckDate=2001-01-01\nLastVersionCheckDate=2002-02-02\n");
  ASSERT_TRUE(ProfileWriteString(kSection, "LastVersionCheckDate", nullptr));
  EXPECT_EQ(Get("LastVersionCheckDate"), "(default)");
}

TEST_F(Profile, RefusesWhatWouldBeMisreadAndLeavesTheFile) {
  Seed("[Pellio Video Tools]\nVexoQuickPlay=/q\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {kSection, "VexoQuickPlay", "/q\n[Other]"}, {kSection, "VexoQuickPlay", "a\rb"},
      {kSection, "Key=x", "v"},                   {kSection, "", "v"},
      {kSection, " padded", "v"},                 {kSection, "[Key", "v"},
      {"Bad]Section", "k", "v"},                  {"Two\nLines", "k", "v"},
      {nullptr, "k", "v"},                        {kSection, nullptr, "v"},
  };
  for (const auto& c : cases) EXPECT_FALSE(ProfileWriteString(c.section, c.key, c.value)) << (c.key ? c.key : "null");
  // None of the refused writes touched the file.
  EXPECT_EQ(ReadText(path_), "[Pellio Video Tools]\nVexoQuickPlay=/q\n");
}

TEST_F(Profile, UnreadableFileGivesDefaultAndIsNeverReplaced) {
  // A directory where the file should be: open succeeds, reading fails.
  ASSERT_EQ(::mkdir((root_ + "/config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  WriteText(path_ + "/inside", "kept");
  EXPECT_EQ(Get("VexoQuickPlay"), "(default)");
  EXPECT_FALSE(ProfileWriteString(kSection, "VexoQuickPlay", "/q"));
  EXPECT_EQ(ReadText(path_ + "/inside"), "kept");
  // The failed write left no temporary beside the directory in the profile's place.
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"profile.ini"});
}

TEST_F(Profile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  Seed("[Pellio Video Tools]\nVexoQuickPlay=/q\n");
  // Static, because the hook is a lambda without captures and can reach only static storage.
  static std::string seenTemporary;
  ProfileSetWriteHook([](const char* temporary) {
    seenTemporary = temporary;
    return false;
  });
  EXPECT_FALSE(ProfileWriteString(kSection, "VexoQuickPlay", "/s"));
  // The new contents were complete in the temporary file when it failed.
  EXPECT_EQ(seenTemporary.rfind(path_, 0), 0u);
  EXPECT_EQ(ReadText(path_), "[Pellio Video Tools]\nVexoQuickPlay=/q\n");
  // The temporary was removed once the hook reported failure.
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"profile.ini"});
}

TEST_F(Profile, ProcessKilledBeforeTheRenameKeepsTheOldFile) {
  Seed("[Other]\nk=v\n[Pellio Video Tools]\nVexoQuickPlay=/q\n");
  // The child dies with the new file complete but not yet in place.
  EXPECT_EXIT(
      {
        ProfileSetWriteHook([](const char*) -> bool { _exit(7); });
        ProfileWriteString(kSection, "VexoQuickPlay", "/s");
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadText(path_), "[Other]\nk=v\n[Pellio Video Tools]\nVexoQuickPlay=/q\n");
  EXPECT_EQ(Get("VexoQuickPlay"), "/q");
  // The stale temporary file does not disturb later writes.
  EXPECT_EQ(DirectoryEntries(dir_).size(), 2u);
  ASSERT_TRUE(ProfileWriteString(kSection, "VexoQuickPlay", "/s"));
  EXPECT_EQ(Get("VexoQuickPlay"), "/s");
  EXPECT_EQ(ReadText(path_), "[Other]\nk=v\n[Pellio Video Tools]\nVexoQuickPlay=/s\n");
}

// Restores an environment variable when it goes away.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    // The old value is copied, since a later setenv may invalidate the pointer getenv returned.
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied: the name must outlive the object, as string literals do.
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(ProfilePath, FollowsXdgConfigHomeThenHome) {
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ScopedEnv home("HOME");
  home.Set("/home/someone");
  struct Case {
    const char* xdg;
    const char* path;
  } cases[] = {
      {"/x/conf", "/x/conf/vexoplay/profile.ini"},
      {nullptr, "/home/someone/.config/vexoplay/profile.ini"},
      {"", "/home/someone/.config/vexoplay/profile.ini"},
      {"relative/conf", "/home/someone/.config/vexoplay/profile.ini"},  // only absolute paths count
  };
  for (const auto& c : cases) {
    xdg.Set(c.xdg);
    char path[512];
    EXPECT_GT(ProfilePath(path, sizeof path), 0u);
    EXPECT_STREQ(path, c.path);
  }
  // A path that does not fit is not cut.
  char small[8];
  EXPECT_EQ(ProfilePath(small, sizeof small), 0u);
  // When the path does not fit, the result is 0 and the buffer holds an empty string.
  EXPECT_STREQ(small, "");
  // A test path overrides both, until cleared.
  ProfileSetPath("/tmp/elsewhere.ini");
  char path[512];
  ProfilePath(path, sizeof path);
  EXPECT_STREQ(path, "/tmp/elsewhere.ini");
  ProfileSetPath(nullptr);
  ProfilePath(path, sizeof path);
  EXPECT_STREQ(path, "/home/someone/.config/vexoplay/profile.ini");
}

TEST(PlatformLocalDate, FixedDateForTestsThenTheClock) {
  LocalDate fixed{1999, 12, 31};
  PlatformSetLocalDate(&fixed);
  LocalDate d = PlatformLocalDate();
  EXPECT_EQ(d.year, 1999);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  // After clearing the fixed date, the real date is checked only for plausible ranges.
  PlatformSetLocalDate(nullptr);
  d = PlatformLocalDate();
  EXPECT_GE(d.year, 2024);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
}

}  // namespace
