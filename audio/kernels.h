// Inside the audio module: the hot kernels behind a table of function
// pointers, a plain reference and SIMD variants chosen once from the CPU.
#pragma once

#include <cstdint>

// Complex data are interleaved floats (re, im). A "first-kind" block of p
// complex values computes sum_k y[k] e^(+2 pi i k m / p); a "second-kind"
// block computes the same with the input turned by e^(+pi i k / p) first (the
// odd frequencies of a block twice as long). Both leave their results in
// bit-reversed order.
struct AudioKernelTable {
  const char* name;
  // Four-way middle stage of a first-kind block of p >= 4 complex values;
  // twiddles holds (cos, sin) of k and 3k steps of 2 pi / p per group of 4.
  void (*stageFirst)(float* a, uint32_t p, const float* twiddles);
  // Four-way middle stage of a second-kind block of p >= 4 complex values;
  // twiddles holds steps of pi / p.
  void (*stageSecond)(float* a, uint32_t p, const float* twiddles);
  // Four-way pass over the whole array of m >= 8 complex values, with
  // twiddles from the full-size table (every other step stored, the odd ones
  // interpolated). conjugate: the input is conjugated as it is read.
  void (*passTop)(float* a, uint32_t m, const float* table, bool conjugate);
  // The fixed kernels of blocks of 8 complex values, `blocks` of them back
  // to back; kinds[b] is 0 for a first-kind block, 1 for a second-kind one.
  // r = cos(pi/4); w8 is the twiddle table of h = 8 (for second-kind blocks).
  void (*leavesEight)(float* a, const uint8_t* kinds, uint32_t blocks, float r, const float* w8);
  // The fixed kernels of blocks of 4 complex values, as leavesEight.
  void (*leavesFour)(float* a, const uint8_t* kinds, uint32_t blocks, float r);
  // Unfolds the real spectrum of n values with the cosine table c of nc
  // entries (step ks = 2 nc / (n/2)) into the half-length complex sequence.
  void (*unfold)(uint32_t n, float* a, uint32_t nc, const float* c);
  // x[t] * scale in double, rounded half to even, clamped to 16 bits.
  void (*toPcm)(const float* x, uint32_t n, float scale, int16_t* out);
  // Puts m >= 16 complex values (m <= 4096) from bit-reversed into natural
  // order and negates every imaginary part; scratch holds up to 254 entries.
  void (*bitReverse)(float* a, uint32_t m, int32_t* scratch);
};

// The table in use: the best the CPU runs, or the plain one when the
// environment variable VEXO_NO_SIMD is 1.
const AudioKernelTable& AudioKernels();
// The plain C++ reference.
const AudioKernelTable& AudioKernelsPlain();
// Every variant this CPU can run (the plain one first); returns the count.
int AudioKernelVariants(const AudioKernelTable** out, int capacity);

// The AVX2 variant (its own translation unit); null when the CPU lacks AVX2.
const AudioKernelTable* AudioKernelsAvx2();
// The SSE2 variant (every x86-64 processor has SSE2).
const AudioKernelTable* AudioKernelsSse2();

// The inverse transform with an explicit kernel table (tests compare them).
void InverseRealDftWith(const AudioKernelTable& kernels, uint32_t n, float* a, int32_t* work,
                        float* table);

// Plain scalar stages, shared by the SIMD variants for short blocks.
void AudioStageFirstPlain(float* a, uint32_t p, const float* twiddles);
void AudioStageSecondPlain(float* a, uint32_t p, const float* twiddles);
void AudioPassTopPlain(float* a, uint32_t m, const float* table, bool conjugate);
void AudioLeavesEightPlain(float* a, const uint8_t* kinds, uint32_t blocks, float r, const float* w8);
void AudioLeavesFourPlain(float* a, const uint8_t* kinds, uint32_t blocks, float r);
void AudioUnfoldPlain(uint32_t n, float* a, uint32_t nc, const float* c);
// The rounds of the unfolding from j = from (even) on: the plain loop, and the
// tail of the SIMD unfoldings.
void AudioUnfoldRounds(uint32_t n, float* a, uint32_t nc, const float* c, uint32_t from);
void AudioToPcmPlain(const float* x, uint32_t n, float scale, int16_t* out);
void AudioBitReversePlain(float* a, uint32_t m, int32_t* scratch);
