// Bit reader, fixed code trees, tree descriptions and value-stream codings.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "tests/fixtures/value_stream_scratch.h"
#include "tests/video/bit_writer.h"
#include "video/video.h"

namespace {

// Each test keeps the byte vector in a local and passes its data() and size() here; the returned
// reader starts at bit 0.
BitReader ReaderOver(const std::vector<uint8_t>& bytes) {
  BitReader r;
  r.Init(bytes.data(), bytes.size());
  return r;
}

// Bits come from 32-bit little-endian words, lowest bit first, and WordEnd gives the byte offset
// just past the word that holds the next unread bit.
TEST(VideoBitReader, TakesLowBitsOfLittleEndianWordsFirst) {
  std::vector<uint8_t> bytes = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0x01};
  BitReader r = ReaderOver(bytes);
  EXPECT_EQ(r.Read(4), 0x8u);
  // Bits 4 to 11 of 0x12345678 are 0x67.
  EXPECT_EQ(r.Read(8), 0x67u);
  EXPECT_EQ(r.ReadBit(), 1u);  // bit 12 of 0x12345678
  EXPECT_EQ(r.WordEnd(), 4u);
  EXPECT_EQ(r.Read(16), (0x12345678u >> 13) & 0xFFFF);
  // Reading at bit 29 takes bits 29 to 31 of word 0 and the low 13 bits of word 1, so the 64-bit
  // constant gives the expected value.
  EXPECT_EQ(r.Read(16), (0x9ABCDEF012345678ull >> 29) & 0xFFFF);  // straddles the word boundary
  EXPECT_EQ(r.WordEnd(), 8u);
  EXPECT_FALSE(r.Overrun());
  EXPECT_EQ(r.Read(16), (0x9ABCDEF0u >> 13) & 0xFFFF);
  // Bit 61 is still inside word 1, so WordEnd stays at 8.
  EXPECT_EQ(r.WordEnd(), 8u);  // 61 bits consumed
  // Bits 61 to 63 of 0x9ABCDEF0 give 4, and the low five bits of byte 0x01 give 1 above them: 4 |
  // 1 << 3 = 0x0C. The lone ninth byte counts as a whole word, so WordEnd becomes 12.
  EXPECT_EQ(r.Read(8), 0x0Cu);  // three bits of word 2, then byte 8's low bits
  EXPECT_EQ(r.WordEnd(), 12u);
}

// Three bytes hold 24 bits. Reading up to the last bit is allowed; only a read that goes past it
// returns zeros and sets Overrun.
TEST(VideoBitReader, BitsPastTheEndReadAsZeroAndAreReported) {
  std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF};
  BitReader r = ReaderOver(bytes);
  EXPECT_EQ(r.Read(16), 0xFFFFu);
  EXPECT_EQ(r.Peek(16), 0xFFu);  // peeking past the end is no overrun
  EXPECT_FALSE(r.Overrun());
  EXPECT_EQ(r.Read(8), 0xFFu);
  EXPECT_FALSE(r.Overrun());
  EXPECT_EQ(r.Read(1), 0u);
  EXPECT_TRUE(r.Overrun());
}

// Codes of a few symbols as printed, bits in reading order.
struct KnownCode {
  // Index of the fixed tree, 0 to 15, as used by CodeTreeTable and CodeTreeBuild.
  int tree;
  unsigned symbol;
  const char* code;
};

// Each table entry is length << 4 | symbol, looked up by the next `width` bits read lowest first.
// The test checks that every table is a complete prefix code over all 16 symbols, then decodes
// some known codes through built trees.
TEST(VideoCodeTrees, TablesAreCompletePrefixCodesWithTheKnownCodes) {
  for (int t = 0; t < kTreeCount; ++t) {
    const uint8_t* table = CodeTreeTable(t);
    unsigned width = kTreeWidth[t];
    // Kraft sum: each symbol's code occupies 2^(width - length) entries.
    unsigned entries[16] = {};
    unsigned longest = 0;
    for (unsigned i = 0; i < (1u << width); ++i) {
      // A length of zero or more than the width would be a hole or an impossible entry.
      unsigned length = table[i] >> 4;
      ASSERT_GE(length, 1u);
      ASSERT_LE(length, width);
      longest = std::max(longest, length);
      // Counts how many table entries decode to each symbol.
      ++entries[table[i] & 15];
      // Every index sharing the low `length` bits decodes alike.
      EXPECT_EQ(table[i], table[i & ((1u << length) - 1)]) << "tree " << t;
    }
    // The longest code fills the whole width, so no table is wider than its codes need.
    EXPECT_EQ(longest, width) << "tree " << t;
    unsigned kraft = 0;  // in units of 2^-width
    for (unsigned s = 0; s < 16; ++s) {
      // Finds the first index that holds symbol s. The scan stops at the last index, so a missing
      // symbol fails the ASSERT instead of reading past the table.
      unsigned first = 0;
      while ((table[first] & 15) != s && first + 1 < (1u << width)) ++first;
      ASSERT_EQ(table[first] & 15, s) << "tree " << t << " lacks symbol " << s;
      unsigned length = table[first] >> 4;
      // For example, with width 5 and a code length of 3, the symbol fills 4 entries.
      EXPECT_EQ(entries[s], 1u << (width - length)) << "tree " << t << " symbol " << s;
      kraft += entries[s];
    }
    // A total of exactly 2^width means every index decodes to some code.
    EXPECT_EQ(kraft, 1u << width);
    // The code/length pairs writers use spell the same codes.
    const CodeTreeCode& code = CodeTreeCodeGet(t);
    // Because bits are read lowest first, a code's bits value indexes the table directly and must
    // give back its own length and symbol.
    for (unsigned s = 0; s < 16; ++s)
      EXPECT_EQ(table[code.bits[s]], code.length[s] << 4 | s) << "tree " << t << " symbol " << s;
  }
  // Code strings are in reading order, and PutCode writes the first character first.
  const KnownCode known[] = {
      {0, 1, "1000"},     {0, 14, "0111"},    {1, 0, "0"},         {1, 1, "1000"},      {1, 2, "11000"},
      {1, 15, "11111"},   {2, 4, "10100"},    {3, 6, "10110"},     {4, 7, "1011"},      {5, 11, "1101"},
      {6, 9, "1100"},     {7, 3, "11000"},    {7, 7, "110111"},    {8, 1, "10"},        {8, 4, "110100"},
      {9, 3, "1011"},     {10, 10, "111010"}, {11, 9, "11100"},    {12, 6, "110110"},   {13, 8, "1111000"},
      {13, 15, "1111111"}, {14, 4, "11100"},  {14, 6, "1110110"},  {15, 5, "111000"},   {15, 10, "1111010"},
  };
  for (const KnownCode& k : known) {
    BitWriter w;
    w.PutCode(k.code);
    // The 16 bits after the code must neither change the symbol nor be consumed.
    w.Put(0x5A5A, 16);  // whatever follows must not matter
    std::vector<uint8_t> bytes = w.words();
    BitReader r = ReaderOver(bytes);
    // A zeroed tree plus an identity map makes Decode return the symbol index itself.
    CodeTree tree{};
    tree.index = static_cast<uint8_t>(k.tree);
    std::iota(tree.map, tree.map + 16, 0);
    CodeTreeBuild(tree);
    EXPECT_EQ(r.Decode(tree.table, tree.width), k.symbol) << "tree " << k.tree << " code " << k.code;
    // Decoding consumes exactly the code's length.
    EXPECT_EQ(r.ConsumedBits(), std::string(k.code).size());
  }
}

// One ReadTreeMap input: the bit fields in order, the map they must produce and the tree index
// from the first 4-bit field.
struct TreeMapCase {
  const char* name;
  std::vector<std::pair<uint32_t, unsigned>> fields;  // (value, bits) in order
  uint8_t expected[16];
  unsigned index;
};

// Index 0 stops after the index. Otherwise a bit of 1 starts a list whose 3-bit field is the entry
// count minus one; repeats are dropped and the unlisted symbols follow in ascending order. A bit
// of 0 starts a shuffle: a 2-bit count of merge levels, then eight bits that each swap one pair.
// Each level then merges neighbouring runs of doubling length, one bit per element taken (0 takes
// from the first run, 1 from the second) until one run is empty.
TEST(VideoCodeTrees, ReadTreeMapReadsIdentityListsAndShuffles) {
  const std::vector<TreeMapCase> cases = {
      {"index 0 reads nothing more", {{0, 4}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0},
      {"explicit list of three, then the rest in order",
       {{7, 4}, {1, 1}, {2, 3}, {9, 4}, {0, 4}, {15, 4}},
       {9, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14},
       7},
      {"a symbol repeated in the list is taken once",
       {{6, 4}, {1, 1}, {2, 3}, {5, 4}, {5, 4}, {2, 4}},
       {5, 2, 0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       6},
      {"explicit list of eight",
       {{3, 4}, {1, 1}, {7, 3}, {15, 4}, {14, 4}, {13, 4}, {12, 4}, {11, 4}, {10, 4}, {9, 4}, {8, 4}},
       {15, 14, 13, 12, 11, 10, 9, 8, 0, 1, 2, 3, 4, 5, 6, 7},
       3},
      {"shuffle without merges: swaps only",
       {{2, 4}, {0, 1}, {0, 2}, {0b10000001, 8}},
       {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14},
       2},
      {"one merge level, always taking the second run first",
       {{5, 4}, {0, 1}, {1, 2}, {0, 8}, {0xFF, 8}},
       {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13},
       5},
      {"three merge levels of zeros keep order after a swap",
       {{13, 4}, {0, 1}, {3, 2}, {1, 8}, {0, 8}, {0, 8}, {0, 8}},
       {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       13},
      {"interleaving merge",
       // Level 1 on [0 1][2 3]: bits 0,1,0 take 0, 2, 1, then 3 follows.
       {{4, 4}, {0, 1}, {1, 2}, {0, 8}, {0b010, 3}, {0, 2}, {0, 2}, {0, 2}},
       {0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       4},
  };
  for (const TreeMapCase& c : cases) {
    BitWriter w;
    unsigned bits = 0;
    // Sums the field widths so the consumed count can be checked exactly.
    for (auto [v, n] : c.fields) {
      w.Put(v, n);
      bits += n;
    }
    // The trailing ones would change the map or the count if ReadTreeMap read too far.
    w.Put(0xFFFFFFFF, 32);
    std::vector<uint8_t> bytes = w.words();
    BitReader r = ReaderOver(bytes);
    CodeTree tree{};
    ReadTreeMap(r, tree);
    EXPECT_EQ(tree.index, c.index) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(tree.map, tree.map + 16), std::vector<uint8_t>(c.expected, c.expected + 16))
        << c.name;
    EXPECT_EQ(r.ConsumedBits(), bits) << c.name;
  }
}

TEST(VideoCodeTrees, MappedTreeDeliversMapOfSymbolIndex) {
  // Tree 1 with an explicit list starting 5, 3: its one-bit code "0"
  // (symbol index 0) delivers 5, "1000" (index 1) delivers 3.
  BitWriter w;
  // Index 1, then 1 for a list, then 1 in the 3-bit field for two entries.
  w.Put(1, 4);
  w.PutBit(1);
  w.Put(1, 3);
  w.Put(5, 4);
  w.Put(3, 4);
  w.PutCode("0");
  w.PutCode("1000");
  // Index 2 of tree 1 delivers the first unlisted symbol, 0, because 5 and 3 are taken.
  w.PutCode("11000");
  std::vector<uint8_t> bytes = w.words();
  BitReader r = ReaderOver(bytes);
  CodeTree tree{};
  ReadTreeMap(r, tree);
  EXPECT_EQ(r.Decode(tree.table, tree.width), 5u);
  EXPECT_EQ(r.Decode(tree.table, tree.width), 3u);
  EXPECT_EQ(r.Decode(tree.table, tree.width), 0u);
}

// Width 720 gives 90 blocks of 8 and 45 pairs of blocks; width 360 gives half that.
TEST(VideoValueStreams, StorageAndLengthFieldsFollowThePlaneWidth) {
  const unsigned luma720[9] = {10, 10, 13, 11, 10, 10, 10, 10, 13};
  const unsigned chroma360[9] = {10, 10, 12, 10, 10, 10, 10, 10, 12};
  for (int s = 0; s < 9; ++s) {
    EXPECT_EQ(StreamLengthBits(s, 720), luma720[s]) << s;
    EXPECT_EQ(StreamLengthBits(s, 360), chroma360[s]) << s;
  }
  // For example, BlockTypes holds 90 + 512 = 602 elements, which rounds up to 604. The two DC
  // streams need 2 x 602 = 1204, already a multiple of four.
  uint32_t sizes[9];
  ValueStreamStorageSizes(720, sizes);
  // (values per block x blocks + 512) elements, rounded up to whole words.
  const uint32_t expected[9] = {604, 560, 64 * 90 + 512, 8 * 90 + 512, 604, 604, 2 * 602, 2 * 602, 48 * 90 + 512};
  for (int s = 0; s < 9; ++s) EXPECT_EQ(sizes[s], expected[s]) << s;
}

// A plane's streams over test storage, trees at index 0 unless changed.
struct StreamFixture {
  // Storage is built for width8 and filled with 0xCD. It must be declared before `storage`, which
  // refers into it during construction.
  ValueStreamScratch scratch;
  ValueStreamStorage& storage;
  PlaneStreams ps{};
  // Starts the plane's streams after 23 identity tree descriptions. oldColours selects the
  // sign-magnitude colour form tested below.
  explicit StreamFixture(uint32_t width8 = 64, bool oldColours = false)
      : scratch(width8, 0xCD), storage(*scratch.storage) {
    BitWriter w;
    WriteIdentityTrees(w);
    std::vector<uint8_t> bytes = w.words();
    BitReader r;
    r.Init(bytes.data(), bytes.size());
    EXPECT_TRUE(PlaneStreamsStart(ps, r, storage, width8, oldColours));
  }
  // Returns the values not yet taken, from pos up to end. DC values go through ValueStreamDc,
  // motion bytes are read as signed, and all other streams return their raw bytes.
  std::vector<int> Values(int id) const {
    const ValueStream& s = ps.stream[id];
    std::vector<int> v;
    for (uint32_t i = s.pos; i < s.end; ++i) {
      if (id == kStreamDcIntra || id == kStreamDcInter)
        v.push_back(ValueStreamDc(s, i));
      else if (id == kStreamMotionX || id == kStreamMotionY)
        v.push_back(static_cast<int8_t>(s.base[i]));
      else
        v.push_back(s.base[i]);
    }
    return v;
  }
};

// One chunk for a single stream: the bits after its count, the count, the values expected, and
// whether the refill must succeed.
struct CodingCase {
  const char* name;
  int stream;
  std::vector<std::pair<uint32_t, unsigned>> fields;  // after the count
  uint32_t count;
  std::vector<int> expected;
  bool ok = true;
};

// Symbols 12 to 15 in kinds and runs repeat the last value 4, 8, 12 or 32 more times. A first
// repeat repeats 0, and overshooting the count is refused (3 + 8 > 6). DC deltas come in groups of
// eight after a 4-bit width field; a width of 0 reads no bits, so the last two intra values repeat
// 2002.
TEST(VideoValueStreams, EachCodingDeliversItsValues) {
  using F = std::vector<std::pair<uint32_t, unsigned>>;
  const std::vector<CodingCase> cases = {
      {"kinds fill reads four bits for any count", kStreamBlockTypes, F{{1, 1}, {9, 4}}, 7, {9, 9, 9, 9, 9, 9, 9}},
      {"kinds with repeats of the last value",
       kStreamBlockTypes,
       F{{0, 1}, {5, 4}, {12, 4}, {2, 4}, {13, 4}},
       14,
       {5, 5, 5, 5, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"a repeat first repeats zero", kStreamSubBlockTypes, F{{0, 1}, {12, 4}}, 4, {0, 0, 0, 0}},
      {"repeats of 12 and 32", kStreamBlockTypes, F{{0, 1}, {3, 4}, {14, 4}, {15, 4}}, 45,
       std::vector<int>(45, 3)},
      {"a repeat past the count is refused", kStreamBlockTypes, F{{0, 1}, {3, 4}, {13, 4}}, 6, {}, false},
      {"colour list", kStreamColours, F{{0, 1}, {1, 4}, {2, 4}, {15, 4}, {0, 4}}, 2, {0x12, 0xF0}},
      {"colour fill", kStreamColours, F{{1, 1}, {4, 4}, {7, 4}}, 5, {0x47, 0x47, 0x47, 0x47, 0x47}},
      {"patterns: low nibble first", kStreamPatterns, F{{3, 4}, {10, 4}, {15, 4}, {0, 4}}, 2, {0xA3, 0x0F}},
      {"motion fill negative", kStreamMotionX, F{{1, 1}, {6, 4}, {1, 1}}, 3, {-6, -6, -6}},
      {"motion fill of zero reads no sign", kStreamMotionY, F{{1, 1}, {0, 4}}, 2, {0, 0}},
      {"motion list", kStreamMotionX, F{{0, 1}, {15, 4}, {0, 1}, {0, 4}, {3, 4}, {1, 1}}, 3, {15, 0, -3}},
      {"intra DC deltas, zero width repeats",
       kStreamDcIntra,
       F{{2000, 11}, {3, 4}, {5, 3}, {1, 1}, {0, 3}, {7, 3}, {0, 1}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 4}},
       11,
       {2000, 1995, 1995, 2002, 2002, 2002, 2002, 2002, 2002, 2002, 2002}},
      {"inter DC negative start", kStreamDcInter, F{{300, 10}, {1, 1}, {4, 4}, {10, 4}, {0, 1}}, 2, {-300, -290}},
      {"inter DC zero start reads no sign", kStreamDcInter, F{{0, 10}, {1, 4}, {1, 1}, {1, 1}}, 2, {0, -1}},
      {"runs fill", kStreamRuns, F{{1, 1}, {15, 4}}, 3, {15, 15, 15}},
      {"runs list", kStreamRuns, F{{0, 1}, {1, 4}, {14, 4}}, 2, {1, 14}},
  };
  for (const CodingCase& c : cases) {
    StreamFixture f;
    BitWriter w;
    // The count uses the stream's own length field width.
    w.Put(c.count, f.ps.stream[c.stream].lengthBits);
    unsigned bits = f.ps.stream[c.stream].lengthBits;
    for (auto [v, n] : c.fields) {
      w.Put(v, n);
      bits += n;
    }
    // The trailing ones expose any over-read through the consumed-bit check.
    w.Put(0xFFFFFFFF, 32);
    std::vector<uint8_t> bytes = w.words();
    BitReader r = ReaderOver(bytes);
    bool ok = ValueStreamRefill(f.ps, c.stream, r);
    EXPECT_EQ(ok, c.ok) << c.name;
    // A refused chunk guarantees nothing about values or position, so only the result is compared.
    if (!ok) continue;
    EXPECT_EQ(f.Values(c.stream), c.expected) << c.name;
    EXPECT_EQ(r.ConsumedBits(), bits) << c.name;
  }
}

TEST(VideoValueStreams, ColourContextFollowsTheLastHighNibbleAcrossChunks) {
  StreamFixture f;
  // Context 3 delivers 15 - s; context 0 and the low tree are identity.
  CodeTree& ctx = f.ps.colourContext[3];
  for (int s = 0; s < 16; ++s) ctx.map[s] = static_cast<uint8_t>(15 - s);
  CodeTreeBuild(ctx);
  BitWriter w;
  // L is the colour stream's count width for width 64.
  unsigned L = f.ps.stream[kStreamColours].lengthBits;
  w.Put(1, L);  // a fill chunk still moves the context to 3
  w.Put(1, 1);
  w.Put(3, 4);
  w.Put(1, 4);
  w.Put(2, L);  // next chunk: first high nibble through context 3
  w.Put(0, 1);
  w.Put(3, 4);  // symbol 3 -> 12 through context 3
  w.Put(4, 4);
  w.Put(0, 4);  // context is now 12 (identity)
  w.Put(9, 4);
  std::vector<uint8_t> bytes = w.words();
  BitReader r = ReaderOver(bytes);
  ASSERT_TRUE(ValueStreamRefill(f.ps, kStreamColours, r));
  // The fill chunk gives high nibble 3 and low nibble 1, which is 0x31.
  EXPECT_EQ(f.Values(kStreamColours), (std::vector<int>{0x31}));
  // Marks the single value as taken so the stream is empty for the second refill.
  f.ps.stream[kStreamColours].pos = 1;
  ASSERT_TRUE(ValueStreamRefill(f.ps, kStreamColours, r));
  // Symbol 3 through context 3 gives 12, so the first value is 0xC4. The next high nibble goes
  // through context 12, which is identity, giving 0x09.
  EXPECT_EQ(f.Values(kStreamColours), (std::vector<int>{0xC4, 0x09}));
}

// In the older form, bit 7 marks the value as negative around 128. For example, 0x05 gives 133,
// 0x85 gives 123, and both 0x00 and 0x80 give 128.
TEST(VideoValueStreams, OlderRevisionsStoreColoursAsSignMagnitude) {
  StreamFixture f(64, true);
  BitWriter w;
  w.Put(4, f.ps.stream[kStreamColours].lengthBits);
  w.Put(0, 1);
  for (uint32_t v : {0x05u, 0x85u, 0x00u, 0x80u}) {
    w.Put(v >> 4, 4);
    w.Put(v & 15, 4);
  }
  std::vector<uint8_t> bytes = w.words();
  BitReader r = ReaderOver(bytes);
  ASSERT_TRUE(ValueStreamRefill(f.ps, kStreamColours, r));
  EXPECT_EQ(f.Values(kStreamColours), (std::vector<int>{133, 123, 128, 128}));
}

TEST(VideoValueStreams, ZeroCountSilencesAndOverCapacityIsRefused) {
  StreamFixture f(64);
  BitWriter w;
  // Row 1: every stream gets a zero count except BlockTypes (2 values).
  w.Put(2, f.ps.stream[0].lengthBits);
  w.Put(1, 1);
  w.Put(6, 4);
  for (int s = 1; s < 9; ++s) w.Put(0, f.ps.stream[s].lengthBits);
  // Row 2: only BlockTypes is empty again; its count is over capacity.
  w.Put(8 + 512 + 1, f.ps.stream[0].lengthBits);
  std::vector<uint8_t> bytes = w.words();
  BitReader r = ReaderOver(bytes);
  // Refills every stream whose chunk is used up, in stream order.
  ASSERT_TRUE(PlaneStreamsRefill(f.ps, r));
  EXPECT_EQ(f.Values(kStreamBlockTypes), (std::vector<int>{6, 6}));
  for (int s = 1; s < 9; ++s) EXPECT_EQ(ValueStreamLeft(f.ps.stream[s]), 0u);
  // Marks both BlockTypes values as taken, so only that stream needs refilling.
  f.ps.stream[0].pos = 2;
  uint64_t before = r.ConsumedBits();
  EXPECT_FALSE(PlaneStreamsRefill(f.ps, r));
  EXPECT_EQ(r.ConsumedBits() - before, f.ps.stream[0].lengthBits);  // the silent streams read nothing
}

}  // namespace
