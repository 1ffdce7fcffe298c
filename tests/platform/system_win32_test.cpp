// The Win32 back-ends of the core services, run under Wine in CI: files by
// UTF-8 name (non-ASCII, spaces, held open by a writer, over 4 GB),
// positioned reads, the executable's path, global memory, the clock, the
// profile in win.ini, the arguments as UTF-8 and the desktop services.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/ui_device.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  std::wstring out(utf8.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), int(out.size()));
  out.resize(n > 0 ? size_t(n) - 1 : 0);
  return out;
}

// A temporary folder whose name holds a space and non-ASCII letters.
class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof utf8, nullptr, nullptr);
    folder_ = std::string(utf8) + "vexo t\xC3\xA9st \xE5\x8B\x95\xE7\x94\xBB " + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(Wide(folder_).c_str(), nullptr));
  }
  void TearDown() override {
    for (const std::string& f : files_) DeleteFileW(Wide(f).c_str());
    RemoveDirectoryW(Wide(folder_).c_str());
  }
  // Creates a file holding text, left open for writing; the handle is returned.
  HANDLE Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "\\" + name;
    files_.push_back(path);
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    return h;
  }
  std::string folder_;
  std::vector<std::string> files_;
};

TEST_F(Win32Files, OpensUtf8NamesHeldByAWriterAndReadsAtOffsets) {
  const std::string name = "movie \xC3\xBC\xE2\x82\xAC.vxm";
  HANDLE writer = Write(name, "0123456789abcdef");
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  PlatformFile f = FileOpen((folder_ + "\\" + name).c_str());
  ASSERT_NE(f, kFileInvalid);
  char buf[8] = {};
  EXPECT_EQ(FileSeek(f, 10, SeekFrom::Begin), 10);
  EXPECT_EQ(FileRead(f, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(FileRead(f, buf, 8), 0);
  // A positioned read leaves the position where it was.
  EXPECT_EQ(FileReadAt(f, 2, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(FileReadAt(f, 14, buf, 8), 2);
  EXPECT_EQ(FileReadAt(f, 100, buf, 8), 0);
  EXPECT_EQ(FileSeek(f, 0, SeekFrom::Current), 16);
  EXPECT_EQ(FileSeek(f, -4, SeekFrom::End), 12);
  EXPECT_EQ(FileSize(f), 16);
  FileClose(f);
  CloseHandle(writer);
  EXPECT_EQ(FileOpen((folder_ + "\\missing.vxm").c_str()), kFileInvalid);
  EXPECT_EQ(FileOpen(folder_.c_str()), kFileInvalid);   // a folder is no file
  EXPECT_EQ(FileOpen("bad \xC3 utf-8"), kFileInvalid);  // never a guessed name
}

TEST_F(Win32Files, ReadsPastFourGigabytes) {
  HANDLE h = Write("big.bin", "head");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 5 GB + a tail, written sparse: only the two ends hold data.
  LARGE_INTEGER at;
  at.QuadPart = (int64_t{5} << 30) + 3;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "tail", 4, &written, nullptr));
  CloseHandle(h);
  PlatformFile f = FileOpen(files_.back().c_str());
  ASSERT_NE(f, kFileInvalid);
  EXPECT_EQ(FileSize(f), (int64_t{5} << 30) + 7);
  char buf[4] = {};
  EXPECT_EQ(FileReadAt(f, uint64_t(at.QuadPart), buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(FileSeek(f, at.QuadPart + 1, SeekFrom::Begin), at.QuadPart + 1);
  EXPECT_EQ(FileRead(f, buf, 4), 3);
  EXPECT_EQ(std::string(buf, 3), "ail");
  FileClose(f);
}

// Outputs appear whole under their UTF-8 name only at Commit, replace what
// was there, and leave nothing behind when abandoned; the same file under
// two names is recognised by the volume and the file index.
TEST_F(Win32Files, OutputFilesAreWrittenWholeOrNotAtAll) {
  const std::string path = folder_ + "\\out \xC3\xA9.bin";
  files_.push_back(path);
  auto contents = [&] {
    std::string out;
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string("(none)");
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
  };
  auto entries = [&] {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Wide(folder_ + "\\*").c_str(), &found);
    int n = 0;
    if (h != INVALID_HANDLE_VALUE) {
      do n += found.cFileName[0] != L'.';
      while (FindNextFileW(h, &found));
      FindClose(h);
    }
    return n;
  };
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path.c_str())) << out.Problem();
    out.Write("abc", 3);
    EXPECT_TRUE(out.Patch(0, "A", 1));
    EXPECT_EQ(contents(), "(none)");
    ASSERT_TRUE(out.Commit()) << out.Problem();
  }
  EXPECT_EQ(contents(), "Abc");
  EXPECT_TRUE(OutputFileWriteAll(path.c_str(), "new", 3, nullptr));
  EXPECT_EQ(contents(), "new");
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path.c_str()));
    out.Write("half", 4);
  }  // abandoned
  EXPECT_EQ(contents(), "new");
  EXPECT_EQ(entries(), 1);
  const char* problem = nullptr;
  EXPECT_FALSE(OutputFileWriteAll(folder_.c_str(), "x", 1, &problem));
  EXPECT_STREQ(problem, std::strerror(EISDIR));
  EXPECT_STREQ(PlatformPathProblem(folder_.c_str()), std::strerror(EISDIR));
  EXPECT_EQ(PlatformPathProblem(path.c_str()), nullptr);
  EXPECT_STREQ(PlatformPathProblem((folder_ + "\\missing").c_str()), std::strerror(ENOENT));

  const std::string other = folder_ + "\\other.bin";
  files_.push_back(other);
  ASSERT_TRUE(OutputFileWriteAll(other.c_str(), "new", 3, nullptr));
  EXPECT_TRUE(PlatformSameFile(path.c_str(), (folder_ + "\\.\\out \xC3\xA9.bin").c_str()));
  EXPECT_FALSE(PlatformSameFile(path.c_str(), other.c_str()));
  EXPECT_FALSE(PlatformSameFile(path.c_str(), (folder_ + "\\missing").c_str()));
}

TEST(Win32Process, ExecutablePathAndArguments) {
  char path[4096];
  ASSERT_GT(PlatformExecutablePath(path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("platform_tests.exe"), std::string::npos) << path;
  char tiny[4];
  EXPECT_EQ(PlatformExecutablePath(tiny, sizeof tiny), 0u);
  char arg0[] = "ignored";
  char* argv[] = {arg0, nullptr};
  const std::vector<std::string> args = PlatformArguments(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos);
}

TEST(Win32Memory, BlocksComeFromLockedGlobalMemory) {
  auto* p = static_cast<uint8_t*>(MemAlloc(1000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[-2], 0);
  EXPECT_NE(GlobalHandle(p - p[-1]), nullptr);
  MemFree(p);
}

TEST(Win32Clock, SleepsAtMillisecondGrain) {
  const uint32_t start = TimerRead();
  for (int i = 0; i < 20; ++i) PlatformSleep(1);
  const uint32_t spent = TimerRead() - start;
  EXPECT_GE(spent, 20u);
  // The default 15.6 ms scheduler period would make this 300 ms or more;
  // the bound is loose because the machine is shared.
  EXPECT_LT(spent, 250u);
}

TEST(Win32Profile, WinIniKeepsTheSectionAndRefusesWhatWouldBeMisread) {
  const char* section = "Pellio Video Tools";
  char path[MAX_PATH];
  ASSERT_GT(ProfilePath(path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("win.ini"), std::string::npos);
  char value[64];
  ASSERT_TRUE(ProfileWriteString(section, "VexoTestKey", "/L /Q"));
  EXPECT_EQ(ProfileGetString(section, "VexoTestKey", "none", value, sizeof value), 5u);
  EXPECT_STREQ(value, "/L /Q");
  EXPECT_EQ(ProfileGetString(section, "VexoTestKey", "none", value, 3), 2u);  // cut to the buffer
  EXPECT_STREQ(value, "/L");
  EXPECT_FALSE(ProfileWriteString(section, "Bad=Key", "x"));
  EXPECT_FALSE(ProfileWriteString(section, "VexoTestKey", "two\nlines"));
  ASSERT_TRUE(ProfileWriteString(section, "VexoTestKey", nullptr));
  EXPECT_EQ(ProfileGetString(section, "VexoTestKey", "none", value, sizeof value), 4u);
  EXPECT_STREQ(value, "none");
}

}  // namespace

// The Windows desktop services: boxes (VEXOPLAY_DIALOGS=stderr keeps them off
// the screen for tests), the line's font is of fixed pitch, and the empty
// pointer exists.
TEST(Win32Ui, BoxesGoToStderrForTestsTextHasFixedPitch) {
  const UiOps* previous = PlatformSetUiOps(&Win32UiOps());
  ASSERT_EQ(_putenv("VEXOPLAY_DIALOGS=stderr"), 0);
  EXPECT_EQ(UiMessageBox(nullptr, "Unable to open the movie.", "Vexo Error", UiBoxKind::Error), UiAnswer::Ok);
  EXPECT_EQ(UiMessageBox(nullptr, "Check for a new version?", "VexoPlay", UiBoxKind::Question), UiAnswer::No);
  ASSERT_EQ(_putenv("VEXOPLAY_DIALOGS="), 0);
  EXPECT_EQ(PlatformUi().messageBox, Win32UiOps().messageBox);
  int32_t narrow = 0, wide = 0, height = 0;
  PlatformUi().textExtent("iii", &narrow, &height);
  PlatformUi().textExtent("WWW", &wide, &height);
  EXPECT_GT(narrow, 0);
  EXPECT_EQ(narrow, wide);
  EXPECT_GT(height, 0);
  // The line is drawn: some pixels in the text colour on the background.
  std::vector<uint32_t> pixels(size_t(wide) * height, 1);
  PlatformUi().textRender("WWW", 0xFFFF00, 0, wide, height, pixels.data());
  const auto lit = std::count(pixels.begin(), pixels.end(), 0xFFFF00u);
  EXPECT_GT(lit, 0);
  EXPECT_EQ(lit + std::count(pixels.begin(), pixels.end(), 0u), std::ptrdiff_t(pixels.size()));
  EXPECT_NE(PlatformUi().emptyCursor(), DisplayCursor{0});
  EXPECT_EQ(PlatformSetUiOps(previous), &Win32UiOps());
}
