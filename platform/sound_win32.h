// The operations of the Win32 sound device, one source per half:
// DirectSound (platform/sound_directsound_win32.cpp) and waveOut
// (platform/sound_waveout_win32.cpp); platform/sound_win32.cpp puts them in
// one table. Internal to platform/.
#pragma once

#include "platform/sound_device.h"

namespace win32_sound {

// The DirectSound half of the table starts here; every call takes the device or buffer it acts on.
int32_t Create(SoundDevice** device);
int32_t SetCooperativeLevel(SoundDevice* device, uint32_t level);
int32_t GetCaps(SoundDevice* device, uint32_t* flags);
// Release and ReleaseBuffer return nothing, so a failed release cannot be reported to the caller.
void Release(SoundDevice* device);
int32_t CreateBuffer(SoundDevice* device, const SoundBufferDesc* desc, SoundBuffer** buffer);
int32_t SetFormat(SoundBuffer* buffer, const SoundFormat* format);
int32_t Play(SoundBuffer* buffer, uint32_t flags);
int32_t Stop(SoundBuffer* buffer);
int32_t SetCurrentPosition(SoundBuffer* buffer, uint32_t position);
int32_t GetCurrentPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
// Lock reports up to two regions through first and second. Unlock takes both pointers back with
// their byte counts.
int32_t Lock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
             uint32_t* secondBytes);
int32_t Unlock(SoundBuffer* buffer, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes);
int32_t Restore(SoundBuffer* buffer);
int32_t SetVolume(SoundBuffer* buffer, int32_t volume);
int32_t SetPan(SoundBuffer* buffer, int32_t pan);
int32_t SetFrequency(SoundBuffer* buffer, uint32_t rate);
void ReleaseBuffer(SoundBuffer* buffer);

// WaveOpen clears *wave before trying, opens on the wave mapper without a callback, and returns
// kSoundFailed when the open fails or yields a null handle.
int32_t WaveOpen(SoundWave** wave, const SoundFormat* format);
// Prepare, Unprepare and Write pass the header to waveOut unchanged; the static_asserts keep its
// layout equal to WAVEHDR.
int32_t WavePrepare(SoundWave* wave, SoundHeader* header);
int32_t WaveUnprepare(SoundWave* wave, SoundHeader* header);
int32_t WaveWrite(SoundWave* wave, SoundHeader* header);
// leftRight goes to waveOutSetVolume as given: low word for the left channel, high word for the
// right.
int32_t WaveSetVolume(SoundWave* wave, uint32_t leftRight);
int32_t WavePause(SoundWave* wave);
int32_t WaveRestart(SoundWave* wave);
int32_t WaveReset(SoundWave* wave);
int32_t WaveClose(SoundWave* wave);

}  // namespace win32_sound
