// The looping-buffer half of the Win32 sound device: DirectSound, loaded
// from dsound.dll at run time, so that a machine without it still runs the
// program (the looping output then reports no device and the player goes on
// without sound). A SoundDevice is the IDirectSound object and a
// SoundBuffer an IDirectSoundBuffer; results map onto SoundDeviceResult,
// with a lost buffer reported as such so that the caller restores it.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>

#include "platform/sound_win32.h"

namespace {

using DirectSoundCreateFunction = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

IDirectSound* DeviceOf(SoundDevice* d) { return reinterpret_cast<IDirectSound*>(d); }
IDirectSoundBuffer* BufferOf(SoundBuffer* b) { return reinterpret_cast<IDirectSoundBuffer*>(b); }

int32_t Result(HRESULT r) {
  if (r == DS_OK) return kSoundOk;
  return r == DSERR_BUFFERLOST ? kSoundBufferLost : kSoundFailed;
}

// The entry point, looked up once; a missing library is not retried, and no
// "file not found" box is shown while looking.
DirectSoundCreateFunction CreateEntry() {
  static const DirectSoundCreateFunction entry = [] {
    const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA("DSOUND.DLL");
    SetErrorMode(previous);
    if (library == nullptr) return DirectSoundCreateFunction{nullptr};
    auto f = reinterpret_cast<DirectSoundCreateFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate")));
    if (f == nullptr) FreeLibrary(library);
    return f;
  }();
  return entry;
}

// A hidden window of our own, for programs that have none (vxm's audio-only
// playback): the cooperative level needs a window to follow.
HWND HelperWindow() {
  static HWND window = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "VexoSoundOwner";
    RegisterClassA(&c);
    return CreateWindowExA(0, c.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, c.hInstance,
                           nullptr);
  }();
  return window;
}

// The window the device follows: the topmost top-level window of this
// process that belongs to this module and is no child, else any window of
// this process, else the active window, else our own hidden one. Found once.
HWND TopWindow() {
  static HWND found = nullptr;
  if (found != nullptr) return found;
  const DWORD process = GetCurrentProcessId();
  const HINSTANCE module = GetModuleHandleA(nullptr);
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner != process) continue;
    const bool ours = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(w, GWLP_HINSTANCE)) == module &&
                      (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) == 0;
    if (ours || found == nullptr) found = w;
  }
  if (found == nullptr) found = GetActiveWindow();
  if (found == nullptr) found = HelperWindow();
  return found;
}

WAVEFORMATEX WaveFormat(const SoundFormat& f) {
  WAVEFORMATEX w = {};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(f.channels);
  w.nSamplesPerSec = f.rate;
  w.wBitsPerSample = static_cast<WORD>(f.bits);
  w.nBlockAlign = static_cast<WORD>(SoundFormatBlockBytes(f));
  w.nAvgBytesPerSec = static_cast<DWORD>(SoundFormatBytesPerSecond(f));
  return w;
}

}  // namespace

namespace win32_sound {

int32_t Create(SoundDevice** device) {
  *device = nullptr;
  const DirectSoundCreateFunction create = CreateEntry();
  if (create == nullptr) return kSoundFailed;
  IDirectSound* d = nullptr;
  if (create(nullptr, &d, nullptr) != DS_OK || d == nullptr) return kSoundFailed;
  *device = reinterpret_cast<SoundDevice*>(d);
  return kSoundOk;
}

int32_t SetCooperativeLevel(SoundDevice* device, uint32_t level) {
  return Result(DeviceOf(device)->SetCooperativeLevel(TopWindow(), level));
}

int32_t GetCaps(SoundDevice* device, uint32_t* flags) {
  DSCAPS caps = {};
  caps.dwSize = sizeof caps;
  const HRESULT r = DeviceOf(device)->GetCaps(&caps);
  *flags = r == DS_OK ? caps.dwFlags : 0;
  return Result(r);
}

void Release(SoundDevice* device) { DeviceOf(device)->Release(); }

int32_t Lock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
             void** second, uint32_t* secondBytes) {
  DWORD n1 = 0, n2 = 0;
  void *p1 = nullptr, *p2 = nullptr;
  const HRESULT r = BufferOf(buffer)->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
  *first = p1;
  *second = p2;
  *firstBytes = r == DS_OK ? n1 : 0;
  *secondBytes = r == DS_OK ? n2 : 0;
  return Result(r);
}

int32_t Unlock(SoundBuffer* buffer, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes) {
  return Result(BufferOf(buffer)->Unlock(first, firstBytes, second, secondBytes));
}

int32_t CreateBuffer(SoundDevice* device, const SoundBufferDesc* desc, SoundBuffer** buffer) {
  *buffer = nullptr;
  DSBUFFERDESC d = {};
  d.dwSize = sizeof d;
  d.dwFlags = desc->flags;
  WAVEFORMATEX format = WaveFormat(desc->format);
  if ((desc->flags & DSBCAPS_PRIMARYBUFFER) == 0) {
    d.dwBufferBytes = desc->bytes;
    d.lpwfxFormat = &format;
  }
  IDirectSoundBuffer* b = nullptr;
  const HRESULT r = DeviceOf(device)->CreateSoundBuffer(&d, &b, nullptr);
  if (r != DS_OK || b == nullptr) return Result(r == DS_OK ? DSERR_GENERIC : r);
  *buffer = reinterpret_cast<SoundBuffer*>(b);
  if ((desc->flags & DSBCAPS_PRIMARYBUFFER) != 0) return kSoundOk;
  // A fresh buffer starts silent, whatever memory the driver gave it.
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (Lock(*buffer, 0, desc->bytes, &p1, &n1, &p2, &n2) == kSoundOk) {
    const int silence = desc->format.bits == 8 ? 128 : 0;
    if (p1 != nullptr) std::memset(p1, silence, n1);
    if (p2 != nullptr) std::memset(p2, silence, n2);
    Unlock(*buffer, p1, n1, p2, n2);
  }
  return kSoundOk;
}

int32_t SetFormat(SoundBuffer* buffer, const SoundFormat* format) {
  const WAVEFORMATEX w = WaveFormat(*format);
  return Result(BufferOf(buffer)->SetFormat(&w));
}

int32_t Play(SoundBuffer* buffer, uint32_t flags) { return Result(BufferOf(buffer)->Play(0, 0, flags)); }
int32_t Stop(SoundBuffer* buffer) { return Result(BufferOf(buffer)->Stop()); }
int32_t SetCurrentPosition(SoundBuffer* buffer, uint32_t position) {
  return Result(BufferOf(buffer)->SetCurrentPosition(position));
}

int32_t GetCurrentPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write) {
  DWORD p = 0, w = 0;
  const HRESULT r = BufferOf(buffer)->GetCurrentPosition(&p, &w);
  *play = p;
  *write = w;
  return Result(r);
}

int32_t Restore(SoundBuffer* buffer) { return Result(BufferOf(buffer)->Restore()); }
int32_t SetVolume(SoundBuffer* buffer, int32_t volume) { return Result(BufferOf(buffer)->SetVolume(volume)); }
int32_t SetPan(SoundBuffer* buffer, int32_t pan) { return Result(BufferOf(buffer)->SetPan(pan)); }
int32_t SetFrequency(SoundBuffer* buffer, uint32_t rate) { return Result(BufferOf(buffer)->SetFrequency(rate)); }
void ReleaseBuffer(SoundBuffer* buffer) { BufferOf(buffer)->Release(); }

}  // namespace win32_sound

static_assert(kSoundBufferPrimary == DSBCAPS_PRIMARYBUFFER && kSoundPlayLooping == DSBPLAY_LOOPING &&
              kSoundCapsEmulated == DSCAPS_EMULDRIVER);
