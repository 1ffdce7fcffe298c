// Replays every stored input through its harness under the normal build: the
// seed corpus, and the inputs that once broke a promise (regressions/), so
// that the ordinary test run (and its sanitizer build) keeps them fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

std::string gCurrentInput;

std::vector<std::filesystem::path> InputsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public testing::TestWithParam<FuzzTargetEntry> {};

TEST_P(FuzzReplay, StoredInputsKeepEveryPromise) {
  const FuzzTargetEntry target = GetParam();
  const std::filesystem::path root = VEXO_FUZZ_DIR;
  const auto corpus = InputsIn(root / "corpus" / target.name);
  // The seeds are what the fuzzer starts from; losing them is a fault too.
  EXPECT_FALSE(corpus.empty()) << "no seed inputs for " << target.name;
  auto inputs = corpus;
  const auto fixed = InputsIn(root / "regressions" / target.name);
  inputs.insert(inputs.end(), fixed.begin(), fixed.end());
  for (const auto& path : inputs) {
    gCurrentInput = path.string();
    const std::vector<uint8_t> bytes = ReadAll(path);
    // A copy of its own size, so that reading past the input is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(target.run(exact.get(), bytes.size()), 0) << gCurrentInput;
  }
  gCurrentInput.clear();
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, testing::ValuesIn(kFuzzTargets),
                         [](const testing::TestParamInfo<FuzzTargetEntry>& entry) { return std::string(entry.param.name); });

}  // namespace

// Test output names the harness rather than dumping the entry's bytes.
void PrintTo(const FuzzTargetEntry& entry, std::ostream* out) { *out << entry.name; }

void FuzzCheckFailed(const char* what) { ADD_FAILURE() << "broken promise: " << what << " on " << gCurrentInput; }
