// The corner builder's movies in the corpus are valid streams: every frame
// decodes without the decoder finding bad or missing data, so the fuzzer
// starts from the corners of the format itself and not from damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "movie/movie.h"

namespace {

TEST(CornerSeeds, EveryFrameDecodesUndamaged) {
  const std::filesystem::path folder = std::filesystem::path(VEXO_FUZZ_DIR) / "corpus" / "container";
  int movies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("corner-", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u);
    const std::vector<uint8_t> movie(bytes.begin() + 4, bytes.end());  // after the harness's choice word
    Movie* m = MovieOpen(movie.data(), OpenFromMemory | OpenNoReadThread | OpenAlpha);
    ASSERT_NE(m, nullptr) << entry.path() << ": " << MovieGetLastError();
    for (uint32_t frame = 1; frame <= m->frameCount; ++frame) {
      MovieGoto(m, frame);
      ASSERT_EQ(MovieDecodeFrame(m), 0) << entry.path() << " frame " << frame;
      EXPECT_EQ(m->frameDamaged, 0u) << entry.path() << " frame " << frame;
    }
    MovieClose(m);
    ++movies;
  }
  EXPECT_GE(movies, 10);
}

}  // namespace
