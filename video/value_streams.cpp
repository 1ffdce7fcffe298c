// Sizes and placement of the nine value-stream working areas.
#include "video/video.h"
#include "video/value_streams.h"

void ValueStreamStorageSizes(uint32_t lumaStride, uint32_t sizes[9]) {
  ValueStreamLayout layout = ValueStreamLayoutFor(lumaStride);
  for (int s = 0; s < kStreamCount; ++s) sizes[s] = layout.bytes[s];
}

size_t ValueStreamStorageRecordBytes() { return sizeof(ValueStreamStorage); }

ValueStreamStorage* ValueStreamStorageInit(void* record, uint8_t* const areas[9], uint32_t lumaStride) {
  if (record == nullptr) return nullptr;
  auto* storage = new (record) ValueStreamStorage{};
  ValueStreamLayout layout = ValueStreamLayoutFor(lumaStride);
  for (int s = 0; s < kStreamCount; ++s) {
    if (areas[s] == nullptr) return nullptr;
    storage->area[s] = areas[s];
    storage->capacity[s] = layout.capacity[s];
  }
  storage->lumaStride = lumaStride;
  return storage;
}
