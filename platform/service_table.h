// The one way every platform service installs its back-end.
//
// A back-end is a table of function pointers, built with designated
// initialisers (naming every slot; `.slot = nullptr` where the back-end has
// no such operation). A null slot means "unsupported": installing such a
// table puts the service's own unsupported operation there (once, in a
// completed copy kept for the life of the process), so no caller ever
// checks for null and the fallback for every service lives in one place,
// its unsupported table. Installing null restores the service's default
// back-end: the operating system's for files, clock and threads, none for
// sound, display and desktop services (a program installs what it links).
//
// Reading the installed table is one atomic load, so a background thread
// may read while a test swaps tables.
#pragma once

#include <atomic>
#include <cstring>
#include <forward_list>
#include <mutex>
#include <type_traits>
#include <utility>

template <class Ops>
class ServiceTable {
  using Slot = void (*)();
  static_assert(std::is_trivially_copyable_v<Ops> && std::is_standard_layout_v<Ops>);
  static_assert(sizeof(Ops) % sizeof(Slot) == 0, "a service table holds function pointers only");

 public:
  // unsupported: complete; its slots fill the null slots of installed
  // tables. defaults: what is installed first and what null restores; null
  // means the service has no back-end until one is installed.
  constexpr ServiceTable(const Ops* unsupported, const Ops* defaults)
      : unsupported_(unsupported), defaults_(defaults), given_(defaults), active_(defaults) {}

  // The installed table, complete; null only when there is none.
  const Ops* Get() const { return active_.load(std::memory_order_acquire); }

  // Installs ops (null: the default) and returns the table installed
  // before, as it was given.
  const Ops* Install(const Ops* ops) {
    const Ops* source = ops != nullptr ? ops : defaults_;
    active_.store(source != nullptr ? Complete(source) : nullptr, std::memory_order_release);
    return given_.exchange(source, std::memory_order_acq_rel);
  }

 private:
  static constexpr size_t kSlots = sizeof(Ops) / sizeof(Slot);

  static bool SlotIsNull(const Ops& table, size_t i) {
    Slot slot;
    std::memcpy(&slot, reinterpret_cast<const unsigned char*>(&table) + i * sizeof(Slot), sizeof slot);
    return slot == nullptr;
  }

  // A table without null slots is used as it is; one with null slots is
  // completed once per distinct contents, and the copy is never freed,
  // because a reader may still hold it.
  const Ops* Complete(const Ops* source) const {
    bool whole = true;
    for (size_t i = 0; i < kSlots && whole; ++i) whole = !SlotIsNull(*source, i);
    if (whole) return source;
    static std::mutex mutex;
    static std::forward_list<std::pair<Ops, Ops>> completed;  // given, completed
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : completed) {
      if (std::memcmp(&entry.first, source, sizeof(Ops)) == 0) return &entry.second;
    }
    Ops filled = *source;
    for (size_t i = 0; i < kSlots; ++i) {
      if (!SlotIsNull(filled, i)) continue;
      std::memcpy(reinterpret_cast<unsigned char*>(&filled) + i * sizeof(Slot),
                  reinterpret_cast<const unsigned char*>(unsupported_) + i * sizeof(Slot), sizeof(Slot));
    }
    completed.emplace_front(*source, filled);
    return &completed.front().second;
  }

  const Ops* unsupported_;
  const Ops* defaults_;
  std::atomic<const Ops*> given_;
  std::atomic<const Ops*> active_;
};
