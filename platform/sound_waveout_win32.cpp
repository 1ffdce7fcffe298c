// The header half of the Win32 sound device: waveOut, opened on the wave
// mapper without a callback. Our headers have the shape of the system's own
// record, so they go to the system as they are: the done flag the caller
// polls is the one the system sets when a header has played out.
#include <windows.h>
#include <mmsystem.h>

#include <cstddef>

#include "platform/sound_win32.h"

static_assert(sizeof(SoundHeader) == sizeof(WAVEHDR));
static_assert(offsetof(SoundHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(SoundHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(SoundHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(SoundHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(kSoundHeaderDone == WHDR_DONE && kSoundHeaderPrepared == WHDR_PREPARED);

namespace {

HWAVEOUT WaveOf(SoundWave* w) { return reinterpret_cast<HWAVEOUT>(w); }
WAVEHDR* HeaderOf(SoundHeader* h) { return reinterpret_cast<WAVEHDR*>(h); }
int32_t Result(MMRESULT r) { return r == MMSYSERR_NOERROR ? kSoundOk : kSoundFailed; }

}  // namespace

namespace win32_sound {

int32_t WaveOpen(SoundWave** wave, const SoundFormat* format) {
  *wave = nullptr;
  WAVEFORMATEX w = {};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(format->channels);
  w.nSamplesPerSec = format->rate;
  w.wBitsPerSample = static_cast<WORD>(format->bits);
  w.nBlockAlign = static_cast<WORD>(SoundFormatBlockBytes(*format));
  w.nAvgBytesPerSec = static_cast<DWORD>(SoundFormatBytesPerSecond(*format));
  HWAVEOUT h = nullptr;
  if (waveOutOpen(&h, WAVE_MAPPER, &w, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR || h == nullptr) return kSoundFailed;
  *wave = reinterpret_cast<SoundWave*>(h);
  return kSoundOk;
}

int32_t WavePrepare(SoundWave* wave, SoundHeader* header) {
  return Result(waveOutPrepareHeader(WaveOf(wave), HeaderOf(header), sizeof(WAVEHDR)));
}

int32_t WaveUnprepare(SoundWave* wave, SoundHeader* header) {
  return Result(waveOutUnprepareHeader(WaveOf(wave), HeaderOf(header), sizeof(WAVEHDR)));
}

int32_t WaveWrite(SoundWave* wave, SoundHeader* header) {
  return Result(waveOutWrite(WaveOf(wave), HeaderOf(header), sizeof(WAVEHDR)));
}

int32_t WaveSetVolume(SoundWave* wave, uint32_t leftRight) { return Result(waveOutSetVolume(WaveOf(wave), leftRight)); }
int32_t WavePause(SoundWave* wave) { return Result(waveOutPause(WaveOf(wave))); }
int32_t WaveRestart(SoundWave* wave) { return Result(waveOutRestart(WaveOf(wave))); }
int32_t WaveReset(SoundWave* wave) { return Result(waveOutReset(WaveOf(wave))); }
int32_t WaveClose(SoundWave* wave) { return Result(waveOutClose(WaveOf(wave))); }

}  // namespace win32_sound
