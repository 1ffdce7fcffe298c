// Test back-end of the sound devices: in-memory buffers and header outputs
// whose play positions move when a test says so or with the virtual clock.
// One mutex guards all of its state, so a device thread, the sound pump and
// the test may call in at once; Lock hands out a shadow that Unlock
// publishes, as the SDL2 back-end does.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/sound_testing.h"

namespace {

// Handle given out by Create; it stays owned by State::devices, and Release only clears alive, so
// the pointer stays valid and devicesAlive counts the objects not yet released.
struct TestDeviceObject {
  TestSoundDevice::State* state;
  bool alive;
};

// One looping buffer, owned by State::buffers for the State's whole life; ReleaseBuffer only
// clears alive and playing, so index-based queries keep working after release.
struct TestBuffer {
  TestSoundDevice::State* state;
  bool primary = false;
  bool alive = true;
  SoundFormat format;
  std::vector<uint8_t> memory;  // what the device plays
  std::vector<uint8_t> shadow;  // what Lock hands out
  // Byte offset of the play position; every writer reduces it modulo memory.size(), so for a
  // non-empty buffer it stays below the size.
  uint32_t cursor = 0;
  bool playing = false;
  // Lock calls not yet matched by Unlock; Unlock fails while it is zero, and locked() reports
  // whether it is above zero.
  int locks = 0;
  // Volume, pan and frequency are stored exactly as given, without clamping, and only the test
  // reads them back; playback speed comes from format.rate, not from frequency.
  int32_t volume = 0;
  int32_t pan = 0;
  uint32_t frequency = 0;
  uint64_t carry = 0;  // clock remainder in frame units of 1e9
  // Every byte the play position passed over, appended only while options.capture is set.
  std::vector<uint8_t> captured;
};

struct TestWave {
  TestSoundDevice::State* state;
  bool open = true;
  bool paused = false;
  SoundFormat format;
  // Both 16-bit halves start at their maximum and stay there until WaveSetVolume stores a new
  // value; playback does not use it.
  uint32_t volume = 0xFFFFFFFF;
  SoundHeader* head = nullptr;
  SoundHeader* tail = nullptr;
  // Number of headers in the queue: WaveWrite increments it, PlayWave decrements it as each header
  // finishes, and ResetLocked sets it to zero.
  size_t queued = 0;
  // Bytes the output was asked to play while no header was queued.
  uint64_t starved = 0;
  uint64_t carry = 0;
  std::vector<uint8_t> captured;
};

// State of the newest live TestSoundDevice. Create and WaveOpen read it because they receive no
// device handle, and the constructor and destructor swap it, so nested test devices stack.
std::atomic<TestSoundDevice::State*> gTestState{nullptr};

// A count of zero never fails; a positive count fails that many calls and counts down (2 gives
// fail, fail, then success); a negative count fails every call.
bool TakeFailure(int& count) {
  if (count == 0) return false;
  if (count > 0) --count;
  return true;
}

uint8_t SilenceByte(const SoundFormat& f) { return f.bits == 8 ? 128 : 0; }

}  // namespace

struct TestSoundDevice::State {
  TestSoundOptions options;
  TestSoundFailures failures;
  // mutable so the const accessors of TestSoundDevice can lock it too.
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<TestDeviceObject>> devices;
  std::vector<std::unique_ptr<TestBuffer>> buffers;
  std::vector<std::unique_ptr<TestWave>> waves;
  // The first Sync only records a baseline time, so virtual time that passed before it never
  // plays.
  bool clockStarted = false;
  uint32_t lastSync = 0;
  uint32_t stallUntil = 0;
  bool stallActive = false;
  // Counts every Lock call, including those that fail, because it is incremented before any
  // failure check.
  int lockCalls = 0;
  int restoreCalls = 0;
  std::thread thread;
  std::atomic<bool> threadStop{false};

  // Frames a device plays in ms of virtual time, with the ppm skew; the
  // remainder carries over so that long runs do not drift by rounding.
  uint64_t FramesFor(uint32_t ms, const SoundFormat& f, uint64_t& carry) const {
    // Frames equal ms × rate × (1e6 + ppm) / 1e9. With ms 10, rate 44100 and ppm 100, scaled is
    // 441,044,100,000, which gives 441 frames and carries 44,100,000 into the next call.
    const uint64_t perMillion = static_cast<uint64_t>(1000000 + int64_t{options.ppm});
    const uint64_t scaled = uint64_t{ms} * f.rate * perMillion + carry;
    carry = scaled % 1000000000ull;
    return scaled / 1000000000ull;
  }

  void PlayBuffer(TestBuffer& b, uint64_t bytes) {
    // A stopped, primary or empty buffer does not move. A byte count larger than the buffer wraps
    // round as often as needed, and each pass is captured again.
    if (!b.playing || b.primary || b.memory.empty()) return;
    const uint64_t size = b.memory.size();
    while (bytes > 0) {
      // take never exceeds size − cursor, so one copy never runs past the end of the memory.
      const uint64_t take = std::min<uint64_t>(bytes, size - b.cursor);
      if (options.capture) {
        b.captured.insert(b.captured.end(), b.memory.begin() + b.cursor,
                          b.memory.begin() + b.cursor + take);
      }
      b.cursor = static_cast<uint32_t>((b.cursor + take) % size);
      bytes -= take;
    }
  }

  void PlayWave(TestWave& w, uint64_t bytes) {
    if (!w.open || w.paused) return;
    // The loop also runs when no bytes are left but the head header is already fully played, so a
    // zero-length header is retired and marked done even by a call with bytes 0.
    while (bytes > 0 || (w.head != nullptr && w.head->deviceBytes == w.head->bufferLength)) {
      SoundHeader* h = w.head;
      if (h == nullptr) {
        // Bytes with no header to play are counted and dropped; a header queued later starts from
        // its own first byte, not from where the gap began.
        w.starved += bytes;
        return;
      }
      const uint64_t take = std::min<uint64_t>(bytes, h->bufferLength - h->deviceBytes);
      if (options.capture) {
        w.captured.insert(w.captured.end(), h->data + h->deviceBytes, h->data + h->deviceBytes + take);
      }
      h->deviceBytes += take;
      bytes -= take;
      if (h->deviceBytes == h->bufferLength) {
        w.head = h->next;
        if (w.head == nullptr) w.tail = nullptr;
        --w.queued;
        // The done flag is set with release only after deviceBytes and the queue are final, so a
        // reader that acquires the flag sees the finished header.
        h->flags.fetch_or(kSoundHeaderDone, std::memory_order_release);
      }
    }
  }

  // Moves every playing buffer and output on by the virtual time since the
  // last sync, minus any stall.
  void Sync() {
    // With followClock off, positions move only through the explicit play and playWave calls.
    if (!options.followClock) return;
    const uint32_t now = TimerRead();
    if (!clockStarted) {
      clockStarted = true;
      lastSync = now;
      return;
    }
    // Unsigned subtraction keeps elapsed correct across a wraparound of the timer value.
    uint32_t elapsed = now - lastSync;
    if (stallActive) {
      // Only the time after the stall's end counts.
      const int32_t stallLeft = static_cast<int32_t>(stallUntil - lastSync);
      if (stallLeft >= static_cast<int32_t>(elapsed)) {
        elapsed = 0;
      } else {
        // If the stall ended before lastSync, stallLeft is negative, so the whole elapsed time
        // counts.
        elapsed -= static_cast<uint32_t>(std::max(stallLeft, 0));
        stallActive = false;
      }
    }
    // lastSync advances even when the stall swallowed the time, so time spent stalled is never
    // played later.
    lastSync = now;
    if (elapsed == 0) return;
    for (auto& b : buffers) {
      if (!b->alive || !b->playing || b->primary) continue;
      // Whole frames times bytes per block, so positions move only in frame steps; each buffer
      // carries its own remainder.
      PlayBuffer(*b, FramesFor(elapsed, b->format, b->carry) * SoundFormatBlockBytes(b->format));
    }
    for (auto& w : waves) {
      if (!w->open || w->paused) continue;
      PlayWave(*w, FramesFor(elapsed, w->format, w->carry) * SoundFormatBlockBytes(w->format));
    }
  }

  // ------------------------------------------------ operations
  static State* Of(SoundDevice* d) { return reinterpret_cast<TestDeviceObject*>(d)->state; }
  // Handles are the addresses of the unique_ptr targets, so they convert straight back.
  static TestBuffer* Of(SoundBuffer* b) { return reinterpret_cast<TestBuffer*>(b); }
  static TestWave* Of(SoundWave* w) { return reinterpret_cast<TestWave*>(w); }

  // Fails when no TestSoundDevice is installed. Sync runs before the injected failure is checked,
  // so positions catch up even on a call that fails.
  static int32_t Create(SoundDevice** device) {
    State* s = gTestState.load();
    *device = nullptr;
    if (s == nullptr) return kSoundFailed;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->Sync();
    if (TakeFailure(s->failures.create)) return kSoundFailed;
    s->devices.push_back(std::make_unique<TestDeviceObject>(TestDeviceObject{s, true}));
    *device = reinterpret_cast<SoundDevice*>(s->devices.back().get());
    return kSoundOk;
  }
  static int32_t SetCooperativeLevel(SoundDevice*, uint32_t) { return kSoundOk; }
  // Reports the emulated capability only when the options ask for it.
  static int32_t GetCaps(SoundDevice* d, uint32_t* flags) {
    *flags = Of(d)->options.emulated ? kSoundCapsEmulated : 0;
    return kSoundOk;
  }
  static void Release(SoundDevice* d) {
    State* s = Of(d);
    std::lock_guard<std::mutex> lock(s->mutex);
    reinterpret_cast<TestDeviceObject*>(d)->alive = false;
  }
  // A primary buffer gets no memory, so the calls that check for empty memory fail on it. A
  // non-primary buffer with 0 bytes fails, and its format is not checked.
  static int32_t CreateBuffer(SoundDevice* d, const SoundBufferDesc* desc, SoundBuffer** out) {
    State* s = Of(d);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->Sync();
    *out = nullptr;
    if (TakeFailure(s->failures.createBuffer)) return kSoundFailed;
    auto b = std::make_unique<TestBuffer>();
    b->state = s;
    b->primary = (desc->flags & kSoundBufferPrimary) != 0;
    if (!b->primary) {
      if (desc->bytes == 0) return kSoundFailed;
      b->format = desc->format;
      b->memory.assign(desc->bytes, SilenceByte(desc->format));
      b->shadow = b->memory;
      b->frequency = desc->format.rate;
    }
    s->buffers.push_back(std::move(b));
    *out = reinterpret_cast<SoundBuffer*>(s->buffers.back().get());
    return kSoundOk;
  }
  static int32_t SetFormat(SoundBuffer* buffer, const SoundFormat* format) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    // Only the primary buffer accepts a format, and records it.
    if (b->primary) b->format = *format;
    return b->primary ? kSoundOk : kSoundFailed;
  }
  static int32_t Play(SoundBuffer* buffer, uint32_t) {
    TestBuffer* b = Of(buffer);
    State* s = b->state;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->Sync();
    // A pending lost failure makes the call return kSoundBufferLost without starting playback.
    if (TakeFailure(s->failures.lost)) return kSoundBufferLost;
    b->playing = true;
    return kSoundOk;
  }
  static int32_t Stop(SoundBuffer* buffer) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->state->Sync();
    b->playing = false;
    return kSoundOk;
  }
  // Example: with a size of 1000, position 2500 becomes 500. A primary buffer fails here because
  // its memory is empty.
  static int32_t SetCurrentPosition(SoundBuffer* buffer, uint32_t position) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->state->Sync();
    if (b->memory.empty()) return kSoundFailed;
    b->cursor = position % b->memory.size();
    return kSoundOk;
  }
  static int32_t GetCurrentPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write) {
    TestBuffer* b = Of(buffer);
    State* s = b->state;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->Sync();
    if (TakeFailure(s->failures.position)) return kSoundFailed;
    *play = b->cursor;
    // The write cursor is reported equal to the play cursor.
    if (write != nullptr) *write = b->cursor;
    return kSoundOk;
  }
  static int32_t Lock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** first,
                      uint32_t* firstBytes, void** second, uint32_t* secondBytes) {
    TestBuffer* b = Of(buffer);
    State* s = b->state;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->Sync();
    ++s->lockCalls;
    *first = *second = nullptr;
    *firstBytes = *secondBytes = 0;
    // Lost is checked before lock, so when both are pending only the lost count is used up on this
    // call.
    if (TakeFailure(s->failures.lost)) return kSoundBufferLost;
    if (TakeFailure(s->failures.lock)) return kSoundFailed;
    const uint32_t size = static_cast<uint32_t>(b->memory.size());
    // A range may wrap: offset 800 with 400 bytes in a buffer of 1000 gives 200 bytes at 800 and
    // 200 bytes at 0.
    if (size == 0 || offset >= size || bytes == 0 || bytes > size) return kSoundFailed;
    *first = b->shadow.data() + offset;
    *firstBytes = std::min(bytes, size - offset);
    if (bytes > *firstBytes) {
      *second = b->shadow.data();
      *secondBytes = bytes - *firstBytes;
    }
    // A lock of exactly the whole size reports half the size as its first region while the second
    // region stays as computed, so callers see less than they asked for.
    if (s->failures.shortWholeLock && bytes == size) *firstBytes = size / 2;
    // Only a successful Lock counts toward the pending unlocks.
    ++b->locks;
    return kSoundOk;
  }
  static int32_t Unlock(SoundBuffer* buffer, void* first, uint32_t firstBytes, void* second,
                        uint32_t secondBytes) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->state->Sync();
    // The lock count drops before the ranges are checked, so an Unlock with a bad range still uses
    // up its Lock.
    if (b->locks == 0) return kSoundFailed;
    --b->locks;
    // Publishing the shadow regions is what makes the written sound audible.
    for (auto [address, n] : {std::pair{first, firstBytes}, std::pair{second, secondBytes}}) {
      if (address == nullptr || n == 0) continue;
      const size_t at = static_cast<uint8_t*>(address) - b->shadow.data();
      // Stops at the first bad region; a valid first region has already been published by then.
      if (at + n > b->shadow.size()) return kSoundFailed;
      std::memcpy(b->memory.data() + at, b->shadow.data() + at, n);
    }
    return kSoundOk;
  }
  // Only counts the call; buffers here are never lost.
  static int32_t Restore(SoundBuffer* buffer) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    ++b->state->restoreCalls;
    return kSoundOk;
  }
  static int32_t SetVolume(SoundBuffer* buffer, int32_t v) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->volume = v;
    return kSoundOk;
  }
  static int32_t SetPan(SoundBuffer* buffer, int32_t p) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->pan = p;
    return kSoundOk;
  }
  static int32_t SetFrequency(SoundBuffer* buffer, uint32_t rate) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->frequency = rate;
    return kSoundOk;
  }
  static void ReleaseBuffer(SoundBuffer* buffer) {
    TestBuffer* b = Of(buffer);
    std::lock_guard<std::mutex> lock(b->state->mutex);
    b->state->Sync();
    b->alive = false;
    b->playing = false;
  }

  // The format is stored without any validity check.
  static int32_t WaveOpen(SoundWave** out, const SoundFormat* format) {
    State* s = gTestState.load();
    *out = nullptr;
    if (s == nullptr) return kSoundFailed;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->Sync();
    if (TakeFailure(s->failures.waveOpen)) return kSoundFailed;
    auto w = std::make_unique<TestWave>();
    w->state = s;
    w->format = *format;
    s->waves.push_back(std::move(w));
    *out = reinterpret_cast<SoundWave*>(s->waves.back().get());
    return kSoundOk;
  }
  static int32_t WavePrepare(SoundWave*, SoundHeader* h) {
    h->flags.fetch_or(kSoundHeaderPrepared, std::memory_order_relaxed);
    return kSoundOk;
  }
  static int32_t WaveUnprepare(SoundWave*, SoundHeader* h) {
    h->flags.fetch_and(~kSoundHeaderPrepared, std::memory_order_relaxed);
    return kSoundOk;
  }
  // The queue keeps the caller's header pointer, so the header must stay valid until its done flag
  // is set; next and deviceBytes are reset so a reused header starts fresh.
  static int32_t WaveWrite(SoundWave* wave, SoundHeader* h) {
    TestWave* w = Of(wave);
    std::lock_guard<std::mutex> lock(w->state->mutex);
    w->state->Sync();
    if (!w->open) return kSoundFailed;
    h->next = nullptr;
    h->deviceBytes = 0;
    if (w->tail != nullptr) w->tail->next = h; else w->head = h;
    w->tail = h;
    ++w->queued;
    return kSoundOk;
  }
  static int32_t WaveSetVolume(SoundWave* wave, uint32_t leftRight) {
    TestWave* w = Of(wave);
    std::lock_guard<std::mutex> lock(w->state->mutex);
    w->volume = leftRight;
    return kSoundOk;
  }
  static int32_t WavePause(SoundWave* wave) {
    TestWave* w = Of(wave);
    std::lock_guard<std::mutex> lock(w->state->mutex);
    w->state->Sync();
    w->paused = true;
    return kSoundOk;
  }
  static int32_t WaveRestart(SoundWave* wave) {
    TestWave* w = Of(wave);
    std::lock_guard<std::mutex> lock(w->state->mutex);
    w->state->Sync();
    w->paused = false;
    return kSoundOk;
  }
  // The caller must hold the mutex. Every queued header is marked done, including a head that was
  // only partly played.
  static void ResetLocked(TestWave* w) {
    for (SoundHeader* h = w->head; h != nullptr;) {
      SoundHeader* next = h->next;
      h->flags.fetch_or(kSoundHeaderDone, std::memory_order_release);
      h = next;
    }
    w->head = w->tail = nullptr;
    w->queued = 0;
  }
  static int32_t WaveReset(SoundWave* wave) {
    TestWave* w = Of(wave);
    std::lock_guard<std::mutex> lock(w->state->mutex);
    w->state->Sync();
    ResetLocked(w);
    return kSoundOk;
  }
  static int32_t WaveClose(SoundWave* wave) {
    TestWave* w = Of(wave);
    std::lock_guard<std::mutex> lock(w->state->mutex);
    w->state->Sync();
    ResetLocked(w);
    // The object stays in waves, and later WaveWrite calls on it fail.
    w->open = false;
    return kSoundOk;
  }

  static const SoundDeviceOps kOps;

  // at() throws std::out_of_range for an index that names no buffer; W does the same for outputs.
  TestBuffer& B(int i) { return *buffers.at(static_cast<size_t>(i)); }
  // Runs f under the mutex and returns its result.
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }
  TestWave& W(int i) { return *waves.at(static_cast<size_t>(i)); }
};

const SoundDeviceOps TestSoundDevice::State::kOps = {
    .create = &State::Create,
    .setCooperativeLevel = &State::SetCooperativeLevel,
    .getCaps = &State::GetCaps,
    .release = &State::Release,
    .createBuffer = &State::CreateBuffer,
    .setFormat = &State::SetFormat,
    .play = &State::Play,
    .stop = &State::Stop,
    .setCurrentPosition = &State::SetCurrentPosition,
    .getCurrentPosition = &State::GetCurrentPosition,
    .lock = &State::Lock,
    .unlock = &State::Unlock,
    .restore = &State::Restore,
    .setVolume = &State::SetVolume,
    .setPan = &State::SetPan,
    .setFrequency = &State::SetFrequency,
    .releaseBuffer = &State::ReleaseBuffer,
    .waveOpen = &State::WaveOpen,
    .wavePrepare = &State::WavePrepare,
    .waveUnprepare = &State::WaveUnprepare,
    .waveWrite = &State::WaveWrite,
    .waveSetVolume = &State::WaveSetVolume,
    .wavePause = &State::WavePause,
    .waveRestart = &State::WaveRestart,
    .waveReset = &State::WaveReset,
    .waveClose = &State::WaveClose,
};

// Installs this device's State and table, keeping the previous ones so the destructor can put them
// back.
TestSoundDevice::TestSoundDevice(TestSoundOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
  previousState_ = gTestState.exchange(state_.get());
  previous_ = PlatformSetSoundDevice(&State::kOps);
}

TestSoundDevice::~TestSoundDevice() {
  // The pump thread is joined first so that it stops calling Sync before the state is unhooked and
  // freed.
  stopThread();
  PlatformSetSoundDevice(previous_);
  gTestState.store(previousState_);
}

// Returns the failure counts directly, without taking the mutex.
TestSoundFailures& TestSoundDevice::failures() { return state_->failures; }
const SoundDeviceOps* TestSoundDevice::ops() const { return &State::kOps; }

// Skips primary buffers and returns −1 when none has been created.
int TestSoundDevice::lastBuffer() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (int i = static_cast<int>(state_->buffers.size()) - 1; i >= 0; --i) {
    if (!state_->buffers[static_cast<size_t>(i)]->primary) return i;
  }
  return -1;
}

// −1 when no output has been opened.
int TestSoundDevice::lastWave() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->waves.size()) - 1;
}

// Moves the cursor without a Sync; a buffer with no memory is left unchanged.
void TestSoundDevice::setPosition(int buffer, uint32_t position) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  TestBuffer& b = state_->B(buffer);
  if (!b.memory.empty()) b.cursor = position % b.memory.size();
}

// Works whether or not followClock is set, but a stopped buffer does not move.
void TestSoundDevice::play(int buffer, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->PlayBuffer(state_->B(buffer), bytes);
}

uint32_t TestSoundDevice::position(int i) const {
  return state_->With([&] { return uint32_t(state_->B(i).cursor); });
}
bool TestSoundDevice::playing(int i) const {
  return state_->With([&] { return bool(state_->B(i).playing); });
}
bool TestSoundDevice::alive(int i) const {
  return state_->With([&] { return bool(state_->B(i).alive); });
}
bool TestSoundDevice::locked(int i) const {
  return state_->With([&] { return bool(state_->B(i).locks > 0); });
}
std::vector<uint8_t> TestSoundDevice::bufferBytes(int i) const {
  return state_->With([&] { return std::vector<uint8_t>(state_->B(i).memory); });
}
std::vector<uint8_t> TestSoundDevice::captured(int i) const {
  return state_->With([&] { return std::vector<uint8_t>(state_->B(i).captured); });
}
int32_t TestSoundDevice::volume(int i) const {
  return state_->With([&] { return int32_t(state_->B(i).volume); });
}
int32_t TestSoundDevice::pan(int i) const {
  return state_->With([&] { return int32_t(state_->B(i).pan); });
}
uint32_t TestSoundDevice::frequency(int i) const {
  return state_->With([&] { return uint32_t(state_->B(i).frequency); });
}
bool TestSoundDevice::waveOpen(int i) const {
  return state_->With([&] { return bool(state_->W(i).open); });
}
bool TestSoundDevice::wavePaused(int i) const {
  return state_->With([&] { return bool(state_->W(i).paused); });
}
uint32_t TestSoundDevice::waveVolume(int i) const {
  return state_->With([&] { return uint32_t(state_->W(i).volume); });
}
uint64_t TestSoundDevice::waveStarvedBytes(int i) const {
  return state_->With([&] { return uint64_t(state_->W(i).starved); });
}
size_t TestSoundDevice::waveQueued(int i) const {
  return state_->With([&] { return size_t(state_->W(i).queued); });
}
std::vector<uint8_t> TestSoundDevice::waveCaptured(int i) const {
  return state_->With([&] { return std::vector<uint8_t>(state_->W(i).captured); });
}

void TestSoundDevice::playWave(int wave, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->PlayWave(state_->W(wave), bytes);
}

// Sync runs first so the time before the stall still plays; the stall then ends ms after the
// current timer value.
void TestSoundDevice::stall(uint32_t ms) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->Sync();
  state_->stallUntil = TimerRead() + ms;
  state_->stallActive = true;
}

void TestSoundDevice::sync() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->Sync();
}

// Does nothing while a thread is already running; the thread calls Sync about once per millisecond
// until stopThread is called.
void TestSoundDevice::startThread() {
  if (state_->thread.joinable()) return;
  state_->threadStop.store(false);
  state_->thread = std::thread([s = state_.get()] {
    while (!s->threadStop.load()) {
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->Sync();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

void TestSoundDevice::stopThread() {
  if (!state_->thread.joinable()) return;
  state_->threadStop.store(true);
  state_->thread.join();
}

int TestSoundDevice::devicesAlive() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->devices.begin(), state_->devices.end(),
                                        [](const auto& d) { return d->alive; }));
}

int TestSoundDevice::buffersAlive() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->buffers.begin(), state_->buffers.end(),
                                        [](const auto& b) { return b->alive; }));
}

int TestSoundDevice::wavesOpen() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->waves.begin(), state_->waves.end(),
                                        [](const auto& w) { return w->open; }));
}

int TestSoundDevice::lockCalls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lockCalls;
}

int TestSoundDevice::restoreCalls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->restoreCalls;
}
