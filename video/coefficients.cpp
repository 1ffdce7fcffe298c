// Coefficient and residual bit planes, read with the pending list that
// splits a block into groups of four positions.
#include "video/coefficients.h"

#include <cstring>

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
struct PendingList {
  static constexpr int kFront = 68;
  uint8_t entry[kFront + 20];
  int head = kFront, tail = kFront;
  void Append(unsigned index, unsigned kind) { entry[tail++] = static_cast<uint8_t>(index * 4 + kind); }
  void Front(unsigned index) { entry[--head] = static_cast<uint8_t>(index * 4 + kSingle); }
  // Drops the removed entries, keeping the order: later passes then walk
  // only live entries.
  void Compact() {
    int w = head;
    for (int k = head; k < tail; ++k)
      if (entry[k] != 0) entry[w++] = entry[k];
    tail = w;
  }
};

// The walk shared by both readers. Sink decides what coding a value means
// and may end the block early by returning false.
template <typename Sink>
bool WalkPass(BitReader& reader, PendingList& list, Sink& sink) {
  for (int k = list.head; k < list.tail; ++k) {
    for (;;) {
      uint8_t e = list.entry[k];
      if (e == 0 || !reader.ReadBit()) break;
      unsigned index = e >> 2;
      switch (e & 3) {
        case kExpand:
          list.entry[k] = static_cast<uint8_t>(index * 4 + kGroup);
          list.Append(index + 4, kGroup);
          list.Append(index + 8, kGroup);
          list.Append(index + 12, kGroup);
          continue;
        case kGroupWithSuccessors:
          list.entry[k] = static_cast<uint8_t>((index + 4) * 4 + kExpand);
          if (!sink.Group(reader, list, index)) return false;
          continue;
        case kGroup:
          list.entry[k] = 0;
          if (!sink.Group(reader, list, index)) return false;
          break;
        default:  // single
          list.entry[k] = 0;
          if (!sink.Single(reader, index)) return false;
          break;
      }
      break;
    }
  }
  return true;
}

struct CoefficientSink {
  int16_t* coef;
  unsigned bit;  // magnitude bit of this pass
  void Set(BitReader& reader, unsigned j) {
    uint32_t magnitude = bit ? (reader.Read(bit) | (1u << bit)) : 1;
    int32_t v = reader.ReadBit() ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    coef[kCoefficientOrder[j]] = static_cast<int16_t>(v);
  }
  bool Group(BitReader& reader, PendingList& list, unsigned i) {
    for (unsigned j = i; j < i + 4; ++j) {
      if (reader.ReadBit())
        list.Front(j);
      else
        Set(reader, j);
    }
    return true;
  }
  bool Single(BitReader& reader, unsigned j) {
    Set(reader, j);
    return true;
  }
};

struct ResidualSink {
  uint8_t* value;       // by list index
  uint8_t nonzero[64];  // list indices in the order they became non-zero
  unsigned nonzeroCount = 0;
  uint32_t mask = 0;
  uint32_t events = 0;
  uint32_t limit = 0;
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
        list.Front(j);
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
void ReadCoefficients(BitReader& bitReader, int16_t coef[64]) {
  BitReader reader = bitReader;
  std::memset(coef + 1, 0, 63 * sizeof(int16_t));
  unsigned planes = reader.Read(4);
  PendingList list;
  list.Append(4, kGroupWithSuccessors);
  list.Append(24, kGroupWithSuccessors);
  list.Append(44, kGroupWithSuccessors);
  list.Append(1, kSingle);
  list.Append(2, kSingle);
  list.Append(3, kSingle);
  CoefficientSink sink{coef, 0};
  for (unsigned b = planes; b-- > 0;) {
    sink.bit = b;
    list.Compact();
    WalkPass(reader, list, sink);
  }
  bitReader = reader;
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
    list.Compact();
    if (!sink.Refine(reader) || !WalkPass(reader, list, sink)) break;
  }
  bitReader = reader;
  for (int k = 0; k < 64; ++k) residual[kCoefficientOrder[k]] = byList[k];
}
