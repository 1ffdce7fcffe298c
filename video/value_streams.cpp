// The nine value streams: storage sizing, tree set-up at plane start, and the
// refill of a chunk with each stream's coding.
#include "video/value_streams.h"

#include <cstring>

#include "video/video.h"

// The caller allocates nine areas of these sizes and hands them to ValueStreamStorageInit with the
// same lumaStride. The layout rounds lumaStride up to a multiple of 16 and each area up to a
// multiple of 4 bytes. The DC streams take two bytes per element.
void ValueStreamStorageSizes(uint32_t lumaStride, uint32_t sizes[9]) {
  ValueStreamLayout layout = ValueStreamLayoutFor(lumaStride);
  for (int s = 0; s < kStreamCount; ++s) sizes[s] = layout.bytes[s];
}

size_t ValueStreamStorageRecordBytes() { return sizeof(ValueStreamStorage); }

// Returns null, and constructs nothing, when the record or any area is null. Otherwise the record
// is built in place in the caller's memory. Capacities come from the same layout as
// ValueStreamStorageSizes, so each area must be at least the size that function gave for this
// lumaStride.
ValueStreamStorage* ValueStreamStorageInit(void* record, uint8_t* const areas[9], uint32_t lumaStride) {
  if (record == nullptr) return nullptr;
  for (int s = 0; s < kStreamCount; ++s)
    if (areas[s] == nullptr) return nullptr;
  auto* storage = new (record) ValueStreamStorage{};
  ValueStreamLayout layout = ValueStreamLayoutFor(lumaStride);
  for (int s = 0; s < kStreamCount; ++s) {
    storage->area[s] = areas[s];
    storage->capacity[s] = layout.capacity[s];
  }
  storage->lumaStride = lumaStride;
  return storage;
}

// The count width is the number of bits needed for capacity - 1, capped at 15. Capacity is at
// least 512, so the width is at least 9. Example: capacity 600 gives top 599, which needs 10 bits.
// Counts up to 1023 can then be read, and ValueStreamRead rejects those above 600.
unsigned StreamLengthBits(int stream, uint32_t width8) {
  uint32_t top = StreamCapacityFor(stream, width8) - 1;
  unsigned bits = 0;
  while (top >> bits) ++bits;
  return bits > 15 ? 15 : bits;
}

namespace {

// A tree entry holds code length << 4 | magnitude. Each index x carries width + 1 bits: the low
// width bits pick the tree entry, and the bit just past the code is the sign. That sign bit can
// sit at bit width itself, which is why there are 2 << width entries. Example: entry 3 << 4 | 5
// with bit 3 of x set gives length 4 and value -5, stored as 0x04FB.
void SignedTableBuild(const CodeTree& tree, SignedTable& signedTable) {
  const unsigned width = tree.width;
  for (unsigned x = 0; x < (2u << width); ++x) {
    const unsigned e = tree.table[x & ((1u << width) - 1)];
    unsigned length = e >> 4, m = e & 15;
    if (m != 0 && ((x >> length) & 1)) m = 0u - m;  // a sign bit follows a non-zero magnitude
    if ((e & 15) != 0) ++length;
    signedTable.entry[x] = static_cast<uint16_t>(length << 8 | (m & 0xFF));
  }
}

}  // namespace

// The trees are read in the fixed bitstream order. The signed tables must be built after the
// motion trees are read. Every stream is then emptied and unfinished, so the first
// PlaneStreamsRefill reads all nine.
bool PlaneStreamsStart(PlaneStreams& streams, BitReader& reader, const ValueStreamStorage& storage,
                       uint32_t width8, bool oldColours) {
  ReadTreeMap(reader, streams.blockTypes);
  ReadTreeMap(reader, streams.subBlockTypes);
  for (CodeTree& context : streams.colourContext) ReadTreeMap(reader, context);
  ReadTreeMap(reader, streams.colours);
  ReadTreeMap(reader, streams.patterns);
  ReadTreeMap(reader, streams.motionX);
  ReadTreeMap(reader, streams.motionY);
  ReadTreeMap(reader, streams.runs);
  SignedTableBuild(streams.motionX, streams.motionXSigned);
  SignedTableBuild(streams.motionY, streams.motionYSigned);
  streams.lastHigh = 0;
  streams.oldColours = oldColours;
  for (int s = 0; s < kStreamCount; ++s) {
    ValueStream& v = streams.stream[s];
    v.base = storage.area[s];
    v.capacity = StreamCapacityFor(s, width8);
    // This fails when the plane is wider than the luma width the storage was laid out for. Streams
    // before this one are already reset.
    if (v.capacity > storage.capacity[s]) return false;
    v.lengthBits = static_cast<uint8_t>(StreamLengthBits(s, width8));
    v.pos = v.end = 0;
    v.finished = false;
  }
  return true;
}

namespace {

// Sign-magnitude colours of the older revisions, as plain values.
constexpr uint8_t OldColour(unsigned v) {
  // Bit 7 is the sign and the low seven bits are the distance from 128. Example: 0x85 gives 123,
  // 0x05 gives 133, and 0x80 and 0x00 both give 128.
  return static_cast<uint8_t>((v & 128) ? 128 - (v & 127) : 128 + (v & 127));
}

// The high nibble is decoded with the tree chosen by the previous high nibble, then the low nibble
// with the shared colour tree. The context keeps the coded nibble rather than the converted
// colour, and it carries across chunks until the next plane start.
uint8_t ReadColour(PlaneStreams& ps, BitReader& reader) {
  const CodeTree& context = ps.colourContext[ps.lastHigh];
  uint32_t high = reader.Decode(context.table, context.width);
  uint32_t low = reader.Decode(ps.colours.table, ps.colours.width);
  ps.lastHigh = high;
  unsigned v = high * 16 + low;
  return ps.oldColours ? OldColour(v) : static_cast<uint8_t>(v);
}

// Symbols are decoded in batches after one refill: 56 bits hold eight
// codes of up to 7 bits.
constexpr uint32_t kCodesPerRefill = 8;

// Symbols 0 to 11 are kinds. Symbols 12 to 15 repeat the last kind 4, 8, 12 or 32 times, and a
// repeat before any kind repeats 0. Example: with n = 10, kinds 3 and 3 followed by symbol 13 add
// eight 3s and end at i = 10. A repeat that would pass n fails.
bool ReadKinds(const CodeTree& tree, BitReader& reader, uint8_t* out, uint32_t n) {
  if (reader.ReadBit()) {
    std::memset(out, static_cast<int>(reader.Read(4)), n);
    return true;
  }
  static constexpr uint32_t kRepeat[4] = {4, 8, 12, 32};
  uint8_t last = 0;
  uint32_t i = 0;
  while (i < n) {
    reader.Refill();
    for (uint32_t k = 0; k < kCodesPerRefill && i < n; ++k) {
      uint32_t s = reader.DecodeHeld(tree.table, tree.width);
      if (s < 12) {
        out[i++] = static_cast<uint8_t>(s);
        last = static_cast<uint8_t>(s);
      } else {
        uint32_t r = kRepeat[s - 12];
        if (r > n - i) return false;
        std::memset(out + i, last, r);
        i += r;
      }
    }
  }
  return true;
}

// The fill form reads a sign bit only after a non-zero magnitude. Motion values are stored as
// two's complement bytes.
void ReadSignedSmall(const CodeTree& tree, const SignedTable& signedTable, BitReader& reader, uint8_t* out,
                     uint32_t n) {
  if (reader.ReadBit()) {
    uint32_t m = reader.Read(4);
    if (m != 0 && reader.ReadBit()) m = 0u - m;
    std::memset(out, static_cast<int>(m & 0xFF), n);
    return;
  }
  // A value with its sign takes at most 8 bits: seven per refill.
  const uint32_t mask = (2u << tree.width) - 1;
  for (uint32_t i = 0; i < n;) {
    reader.Refill();
    const uint32_t end = n - i < 7 ? n : i + 7;
    for (; i < end; ++i) {
      const uint32_t e = signedTable.entry[reader.cache & mask];
      reader.Skip(e >> 8);
      out[i] = static_cast<uint8_t>(e);
    }
  }
}

// Uses memcpy so that ValueStreamDc reads back the same int16 at element i whatever the area's
// alignment.
void StoreDc(uint8_t* base, uint32_t i, int32_t v) {
  int16_t s = static_cast<int16_t>(v);  // wraps, as the 16-bit storage does
  std::memcpy(base + 2 * i, &s, 2);
}

// Intra starts with an 11-bit value, inter with a 10-bit magnitude and sign. Each following group
// of up to eight values reads its own 4-bit delta width, and width 0 repeats the previous value.
// Example: n = 10 reads groups 1 to 8 and then 9 alone. The running value wraps to 16 bits.
void ReadDeltaGroups(BitReader& reader, bool signedFirst, uint8_t* out, uint32_t n) {
  int32_t prev;
  if (signedFirst) {
    prev = static_cast<int32_t>(reader.Read(10));
    if (prev != 0 && reader.ReadBit()) prev = -prev;
  } else {
    prev = static_cast<int32_t>(reader.Read(11));
  }
  StoreDc(out, 0, prev);
  for (uint32_t i = 1; i < n;) {
    uint32_t groupEnd = i + 8 < n ? i + 8 : n;
    uint32_t w = reader.Read(4);
    for (; i < groupEnd; ++i) {
      if (w != 0) {
        int32_t d = static_cast<int32_t>(reader.Read(w));
        if (d != 0 && reader.ReadBit()) d = -d;
        prev = static_cast<int16_t>(prev + d);
      }
      StoreDc(out, i, prev);
    }
  }
}

bool ValueStreamRead(PlaneStreams& ps, int id, BitReader& reader);

}  // namespace

bool ValueStreamRefill(PlaneStreams& ps, int id, BitReader& bitReader) {
  // A local copy of the reader stays in registers: the value stores are
  // byte stores that could otherwise alias it.
  BitReader reader = bitReader;
  bool ok = ValueStreamRead(ps, id, reader);
  // The reader is written back even on failure.
  bitReader = reader;
  return ok;
}

namespace {
bool ValueStreamRead(PlaneStreams& ps, int id, BitReader& reader) {
  ValueStream& s = ps.stream[id];
  uint32_t n = reader.Read(s.lengthBits);
  // A zero count ends this stream for the rest of the plane.
  if (n == 0) {
    s.finished = true;
    s.pos = s.end = 0;
    return true;
  }
  // On this failure pos and end stay as they were. On a later failure the area may already hold
  // part of the chunk.
  if (n > s.capacity) return false;
  uint8_t* out = s.base;
  switch (id) {
    case kStreamBlockTypes:
      if (!ReadKinds(ps.blockTypes, reader, out, n)) return false;
      break;
    case kStreamSubBlockTypes:
      if (!ReadKinds(ps.subBlockTypes, reader, out, n)) return false;
      break;
    case kStreamColours:
      if (reader.ReadBit()) {
        std::memset(out, ReadColour(ps, reader), n);
      } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = ReadColour(ps, reader);
      }
      break;
    case kStreamPatterns:
      for (uint32_t i = 0; i < n; ++i) {
        // Each value takes two codes, so four values share one refill's eight codes.
        if (i % (kCodesPerRefill / 2) == 0) reader.Refill();
        uint32_t low = reader.DecodeHeld(ps.patterns.table, ps.patterns.width);
        uint32_t high = reader.DecodeHeld(ps.patterns.table, ps.patterns.width);
        out[i] = static_cast<uint8_t>(low + 16 * high);
      }
      break;
    case kStreamMotionX:
      ReadSignedSmall(ps.motionX, ps.motionXSigned, reader, out, n);
      break;
    case kStreamMotionY:
      ReadSignedSmall(ps.motionY, ps.motionYSigned, reader, out, n);
      break;
    case kStreamDcIntra:
      ReadDeltaGroups(reader, false, out, n);
      break;
    case kStreamDcInter:
      ReadDeltaGroups(reader, true, out, n);
      break;
    case kStreamRuns:
      if (reader.ReadBit()) {
        std::memset(out, static_cast<int>(reader.Read(4)), n);
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          if (i % kCodesPerRefill == 0) reader.Refill();
          out[i] = static_cast<uint8_t>(reader.DecodeHeld(ps.runs.table, ps.runs.width));
        }
      }
      break;
    default:
      return false;
  }
  s.pos = 0;
  s.end = n;
  return true;
}
}  // namespace

// Only streams that are empty and not finished are read, in id order. The loop stops at the first
// failure, leaving later streams untouched.
bool PlaneStreamsRefill(PlaneStreams& ps, BitReader& reader) {
  for (int id = 0; id < kStreamCount; ++id) {
    ValueStream& s = ps.stream[id];
    if (!s.finished && s.pos == s.end && !ValueStreamRefill(ps, id, reader)) return false;
  }
  return true;
}
