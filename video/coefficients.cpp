// Coefficient and residual bit planes, read with the pending list that
// splits a block into groups of four positions.
#include "video/coefficients.h"

#include <cstring>
#include <utility>

const uint8_t kCoefficientOrder[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15,  //
    20, 21, 28, 29, 22, 23, 30, 31, 16, 17, 24, 25, 32, 33, 40, 41,  //
    34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59, 18, 19, 26, 27,  //
    36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63,
};

namespace {

// Entry kinds of the pending list; an entry byte is index x 4 + kind and 0
// marks a removed entry.
enum : uint8_t { kGroupWithSuccessors = 0, kExpand = 1, kGroup = 2, kSingle = 3 };

// The list grows at both ends. Every position is deferred to the front at
// most once (each group of four is coded once: the entry kinds only move
// forward), so 64 front slots and 16 back slots always suffice.
//
// A pass reads the list from one array and writes the entries that stay,
// in order, into the other, with the entries it puts at the front just
// below them; so the next pass again finds one run of live entries, and a
// run of 0 bits passes over as many entries with one block move. The
// arrays have room for a 16-byte move past the last entry.
struct PendingList {
  static constexpr int kFront = 68;
  static constexpr int kSize = kFront + 20 + 16;
  uint8_t entry[2][kSize];
  uint8_t* in = entry[0];   // the list this pass walks (appends go here too)
  uint8_t* out = entry[1];  // the list the next pass walks
  int head = kFront, tail = kFront;
  void Append(unsigned index, unsigned kind) { in[tail++] = static_cast<uint8_t>(index * 4 + kind); }
};

// Consecutive 0 bits at the reader's position, at most `most` and at most
// the bits the reader holds.
inline unsigned ZeroRun(const BitReader& reader, unsigned most) {
  // The top bit stops the count for an empty cache.
  unsigned zeros = static_cast<unsigned>(__builtin_ctzll(reader.cache | (uint64_t{1} << 63)));
  if (zeros > reader.bits) zeros = reader.bits;
  return zeros < most ? zeros : most;
}

// One pass over the list. Sink decides what coding a value means and may
// end the block early by returning false; sink.need is the most bits one
// step takes from the reader beyond those Sink tops up itself. After the
// last pass (Sink::kLast) the list is not read again, so that pass keeps
// neither the entries that stay nor those it puts at the front.
template <typename Sink>
bool WalkPass(BitReader& reader, PendingList& list, Sink& sink) {
  int k = list.head, live = list.head;
  const unsigned need = sink.Need();
  for (;;) {
    // Topped up every time: whether it is needed is hard to predict.
    reader.Refill();
    // Entries whose bit is 0 stay as they are: pass over a whole run of them.
    const unsigned skip = ZeroRun(reader, static_cast<unsigned>(list.tail - k));
    // The first move is made whatever the run's length: no branch on it.
    if constexpr (!Sink::kLast) {
      std::memcpy(list.out + live, list.in + k, 16);
      for (unsigned n = 16; n < skip; n += 16) std::memcpy(list.out + live + n, list.in + k + n, 16);
    }
    reader.Skip(skip);
    k += static_cast<int>(skip);
    live += static_cast<int>(skip);
    if (k == list.tail) break;
    // Too few bits left for the step (or the run ended with the cache rather
    // than with a 1): top up and look again.
    if (reader.bits < need) continue;
    reader.Skip(1);
    const uint8_t e = list.in[k++];
    unsigned index = e >> 2;
    // The bit of an entry offered again in its new form: 0 keeps it so.
    auto StaysAs = [&](unsigned kind) {
      if (reader.bits < need) reader.Refill();
      if (reader.TakeBit()) return false;
      if constexpr (!Sink::kLast) list.out[live++] = static_cast<uint8_t>(index * 4 + kind);
      return true;
    };
    // The entry leaves the walk here; what it becomes goes straight to the
    // next pass's list, so no byte of the list being walked is rewritten
    // (a later 16-byte move would have to wait for such a store).
    switch (e & 3) {
      case kGroupWithSuccessors:
        if (!sink.Group(reader, list, index)) return false;
        // Offered again at once as an expand entry.
        index += 4;
        if (StaysAs(kExpand)) break;
        [[fallthrough]];
      case kExpand:
        list.Append(index + 4, kGroup);
        list.Append(index + 8, kGroup);
        list.Append(index + 12, kGroup);
        // Offered again at once as a group.
        if (StaysAs(kGroup)) break;
        [[fallthrough]];
      case kGroup:
        if (!sink.Group(reader, list, index)) return false;
        break;
      default:  // single
        if (!sink.Single(reader, index)) return false;
        break;
    }
  }
  list.tail = live;
  std::swap(list.in, list.out);
  return true;
}

// Two positions of a group coded in a pass with a small magnitude bit b, in
// one lookup of their next 2 (b + 2) bits: each position is a 1 (deferred)
// or a 0, b magnitude bits and a sign. The values hold 0 for a deferred
// position; `front` holds the front entries of the deferred positions,
// relative to the pair's first index, as the two bytes to store below the
// list head (the first deferred position in the upper byte, as the first
// front insertion goes nearest the old head).
struct PairCode {
  int16_t value[2];
  uint8_t length;
  uint8_t defers;
  uint16_t front;
};

struct PairTables {
  PairCode bit1[64];
  PairCode bit2[256];
  constexpr PairTables() : bit1{}, bit2{} {
    Build(bit1, 1);
    Build(bit2, 2);
  }
  static constexpr void Build(PairCode* table, unsigned b) {
    for (unsigned x = 0; x < (1u << (2 * (b + 2))); ++x) {
      PairCode c{};
      unsigned at = 0, deferred[2] = {}, defers = 0;
      for (unsigned j = 0; j < 2; ++j) {
        if ((x >> at) & 1) {
          deferred[defers++] = j * 4 + kSingle;
          at += 1;
        } else {
          int magnitude = static_cast<int>(((x >> (at + 1)) & ((1u << b) - 1)) | (1u << b));
          c.value[j] = static_cast<int16_t>(((x >> (at + 1 + b)) & 1) ? -magnitude : magnitude);
          at += b + 2;
        }
      }
      c.length = static_cast<uint8_t>(at);
      c.defers = static_cast<uint8_t>(defers);
      // Upper byte: first insertion; lower byte: second.
      c.front = static_cast<uint16_t>(defers == 2 ? (deferred[0] << 8 | deferred[1]) : deferred[0] << 8);
      table[x] = c;
    }
  }
};
constexpr PairTables kPairTables;

// A whole group of the final pass (bit 0: a coded magnitude is 1, no
// magnitude bits) in one lookup of its next 8 bits: each position is a 1
// (deferred) or a 0 and a sign. Nothing is read after the final pass, so
// where the deferred positions would go is not needed.
struct QuadCode {
  int8_t value[4];
  uint8_t length;
};

struct QuadTable {
  QuadCode code[256];
  constexpr QuadTable() : code{} {
    for (unsigned x = 0; x < 256; ++x) {
      QuadCode c{};
      unsigned at = 0;
      for (unsigned j = 0; j < 4; ++j) {
        if ((x >> at) & 1) {
          at += 1;
        } else {
          c.value[j] = static_cast<int8_t>(((x >> (at + 1)) & 1) ? -1 : 1);
          at += 2;
        }
      }
      c.length = static_cast<uint8_t>(at);
      code[x] = c;
    }
  }
};
constexpr QuadTable kQuadTable;

// One pass of the coefficient reader. kBit is the pass's magnitude bit when
// it has a table of its own (0: whole groups, 1 and 2: pairs), or -1 for the
// wider passes, which keep the bit at run time. Each pass kind is its own
// walk, so the choice of table is made once per pass instead of at every
// coded group, where it was a hard-to-predict branch.
template <int kBit>
struct CoefficientPass {
  // The pass with bit 0 is always the block's last.
  static constexpr bool kLast = kBit == 0;
  int16_t* coef;
  unsigned bit = kBit < 0 ? 0 : kBit;  // magnitude bit of this pass
  unsigned Bit() const { return kBit < 0 ? bit : unsigned(kBit); }
  // The entry's bit and a group of four coded positions, or above bit 11
  // (where Group refills per position) the entry's bit and a single.
  unsigned Need() const { return Bit() <= 11 ? 1 + 4 * (Bit() + 2) : Bit() + 2; }
  // Codes position j from the reader's next bits: a 1 defers it to the front
  // of the list, a 0 is followed by the magnitude's low bits and the sign.
  // Without branches on the data: a deferred position is still 0, so it is
  // stored as 0, and the front slot is written every time but kept only
  // when the position was deferred.
  void Code(BitReader& reader, PendingList& list, unsigned j) {
    const unsigned b = Bit();
    const uint32_t x = static_cast<uint32_t>(reader.cache);
    const uint32_t defer = x & 1, keep = defer - 1;  // keep: all ones when coded
    const uint32_t magnitude = ((x >> 1) & ((1u << b) - 1)) | (1u << b);
    const uint32_t negative = (x >> (b + 1)) & 1;
    const uint32_t value = ((magnitude ^ (0u - negative)) + negative) & keep;
    coef[kCoefficientOrder[j]] = static_cast<int16_t>(value);
    list.out[list.head - 1] = static_cast<uint8_t>(j * 4 + kSingle);
    list.head -= static_cast<int>(defer);
    reader.Skip(1 + ((b + 1) & keep));
  }
  // Codes positions j and j + 1 with the pair table of this pass.
  void CodePair(BitReader& reader, PendingList& list, const PairCode* table, unsigned j) {
    const PairCode& c = table[reader.cache & ((1u << (2 * (kBit + 2))) - 1)];
    coef[kCoefficientOrder[j]] = c.value[0];
    coef[kCoefficientOrder[j + 1]] = c.value[1];
    const uint16_t front = static_cast<uint16_t>(c.front + j * 4 * 0x0101);
    std::memcpy(list.out + list.head - 2, &front, 2);
    list.head -= c.defers;
    reader.Skip(c.length);
  }
  bool Group(BitReader& reader, PendingList& list, unsigned i) {
    if constexpr (kBit == 0) {
      const QuadCode& c = kQuadTable.code[reader.cache & 0xFF];
      for (unsigned j = 0; j < 4; ++j) coef[kCoefficientOrder[i + j]] = c.value[j];
      reader.Skip(c.length);
    } else if constexpr (kBit == 1 || kBit == 2) {
      // A pair takes at most 2 (bit + 2) bits, a group twice that: well
      // within the 55 bits left after the entry's own bit.
      const PairCode* table = kBit == 1 ? kPairTables.bit1 : kPairTables.bit2;
      CodePair(reader, list, table, i);
      CodePair(reader, list, table, i + 2);
    } else if (bit <= 11) {
      // A coded position takes bit + 2 bits: four of them fit in the 55 bits
      // left after the entry's own bit up to bit 11.
      for (unsigned j = i; j < i + 4; ++j) Code(reader, list, j);
    } else {
      for (unsigned j = i; j < i + 4; ++j) {
        reader.Refill();
        Code(reader, list, j);
      }
    }
    return true;
  }
  bool Single(BitReader& reader, unsigned j) {
    const unsigned b = Bit();
    const uint32_t x = static_cast<uint32_t>(reader.cache);
    const uint32_t magnitude = (x & ((1u << b) - 1)) | (1u << b);
    const uint32_t negative = (x >> b) & 1;
    coef[kCoefficientOrder[j]] = static_cast<int16_t>((magnitude ^ (0u - negative)) + negative);
    reader.Skip(b + 1);
    return true;
  }
};

struct ResidualSink {
  static constexpr bool kLast = false;  // the passes may end at any event
  uint8_t* value;       // by list index
  uint8_t nonzero[64];  // list indices in the order they became non-zero
  unsigned nonzeroCount = 0;
  uint32_t mask = 0;
  uint32_t events = 0;
  uint32_t limit = 0;
  // The entry's bit; every other bit is read with its own refill.
  unsigned Need() const { return 1; }
  // Counts an event; false once the event numbered `limit` has happened.
  bool Event() { return events++ != limit; }
  bool Set(BitReader& reader, unsigned j) {
    nonzero[nonzeroCount++] = static_cast<uint8_t>(j);
    value[j] = static_cast<uint8_t>(reader.ReadBit() ? 0u - mask : mask);
    return Event();
  }
  bool Group(BitReader& reader, PendingList& list, unsigned i) {
    for (unsigned j = i; j < i + 4; ++j) {
      if (reader.ReadBit())
        list.out[--list.head] = static_cast<uint8_t>(j * 4 + kSingle);
      else if (!Set(reader, j))
        return false;
    }
    return true;
  }
  bool Single(BitReader& reader, unsigned j) { return Set(reader, j); }
  bool Refine(BitReader& reader) {
    for (unsigned k = 0; k < nonzeroCount; ++k) {
      if (!reader.ReadBit()) continue;
      uint8_t& v = value[nonzero[k]];
      v = static_cast<uint8_t>((v & 0x80) ? v - mask : v + mask);
      if (!Event()) return false;
    }
    return true;
  }
};

}  // namespace

// Both readers work on a local copy of the reader: the list and the block
// are byte stores that could alias it, and a copy keeps it in registers.
unsigned ReadCoefficients(BitReader& bitReader, int16_t coef[64]) {
  BitReader reader = bitReader;
  // All 64 are cleared in 16-byte stores and DC is put back at the end. A
  // plain memset becomes a string store here (slow to start; and trimmed to
  // 63 from an odd place when DC is put back at once).
  const int16_t dc = coef[0];
  typedef int16_t Lanes __attribute__((vector_size(16), aligned(2), may_alias));
  Lanes* lanes = reinterpret_cast<Lanes*>(coef);
  lanes[0] = lanes[1] = lanes[2] = lanes[3] = lanes[4] = lanes[5] = lanes[6] = lanes[7] = Lanes{};
  const unsigned planes = reader.Read(4);
  PendingList list;
  list.Append(4, kGroupWithSuccessors);
  list.Append(24, kGroupWithSuccessors);
  list.Append(44, kGroupWithSuccessors);
  list.Append(1, kSingle);
  list.Append(2, kSingle);
  list.Append(3, kSingle);
  CoefficientPass<-1> wide{coef};
  for (unsigned b = planes; b-- > 3;) {
    wide.bit = b;
    WalkPass(reader, list, wide);
  }
  if (planes >= 3) {
    CoefficientPass<2> pass{coef};
    WalkPass(reader, list, pass);
  }
  if (planes >= 2) {
    CoefficientPass<1> pass{coef};
    WalkPass(reader, list, pass);
  }
  if (planes >= 1) {
    CoefficientPass<0> pass{coef};
    WalkPass(reader, list, pass);
  }
  coef[0] = dc;
  bitReader = reader;
  return planes;
}

void ReadResidual(BitReader& bitReader, uint32_t limit, uint8_t residual[64]) {
  BitReader reader = bitReader;
  uint8_t byList[64] = {};
  unsigned planes = reader.Read(3);
  PendingList list;
  list.Append(4, kGroupWithSuccessors);
  list.Append(24, kGroupWithSuccessors);
  list.Append(44, kGroupWithSuccessors);
  list.Append(0, kGroup);
  ResidualSink sink;
  sink.value = byList;
  sink.limit = limit;
  for (unsigned pass = 0; pass <= planes; ++pass) {
    sink.mask = (1u << planes) >> pass;
    if (!sink.Refine(reader) || !WalkPass(reader, list, sink)) break;
  }
  bitReader = reader;
  for (int k = 0; k < 64; ++k) residual[kCoefficientOrder[k]] = byList[k];
}
