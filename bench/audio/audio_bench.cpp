// Audio decoding speed: whole blocks as a multiple of real time for 44.1 kHz
// stereo, and the 4096-point inverse real transform next to FFTW's
// single-precision real inverse and a textbook radix-2 one, in one binary so
// that the ratios come from the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio.h"
#include "audio/kernels.h"

#ifdef VEXO_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

constexpr uint32_t kSize = 4096;

std::vector<float> RandomSpectrum(uint32_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> a(n);
  for (float& v : a) v = value(rng);
  return a;
}

// Every transform gets a fresh copy of the same spectrum each iteration (all
// three overwrite their input), so the copy is in every figure.
// The size is the argument: 4096 (44.1 kHz and up, leaves of eight) or 2048
// (22.05 to 44.1 kHz, leaves of four).
void BM_InverseRealDft(benchmark::State& state, const AudioKernelTable* kernels) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<float> spectrum = RandomSpectrum(n);
  alignas(32) static float a[kSize];
  static int32_t work[256];
  static float table[2048];
  std::memset(work, 0, sizeof(work));
  for (auto _ : state) {
    std::memcpy(a, spectrum.data(), sizeof(float) * n);
    InverseRealDftWith(*kernels, n, a, work, table);
    benchmark::DoNotOptimize(a);
  }
}

#ifdef VEXO_BENCH_FFTW
void BM_FftwRealInverse(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<float> spectrum = RandomSpectrum(n + 2);
  float* in = fftwf_alloc_real(n + 2);
  float* out = fftwf_alloc_real(n);
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(in), out, FFTW_MEASURE);
  for (auto _ : state) {
    std::memcpy(in, spectrum.data(), sizeof(float) * (n + 2));
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_FftwRealInverse)->Arg(kSize)->Arg(kSize / 2);
#endif

// A textbook real inverse: unfold the spectrum into n/2 complex values, then
// an iterative radix-2 complex FFT with a precomputed twiddle table and a
// bit-reversal pass.
class TextbookRealInverse {
 public:
  explicit TextbookRealInverse(uint32_t n) : n_(n), twiddles_(n / 4), unfold_(n / 2) {
    const uint32_t m = n / 2;
    for (uint32_t k = 0; k < m / 2; ++k) twiddles_[k] = std::polar(1.0f, static_cast<float>(-2 * M_PI * k / m));
    for (uint32_t k = 0; k < m; ++k) unfold_[k] = std::polar(1.0f, static_cast<float>(2 * M_PI * k / n));
  }
  // a: spectrum in the decoder's layout; out: n time values.
  void Run(const float* a, float* out) {
    const uint32_t m = n_ / 2;
    auto* z = reinterpret_cast<std::complex<float>*>(out);
    // X[k] = a[2k] - i a[2k+1] for 0 < k < m; the even and odd samples are
    // the inverse transforms of (X[k] + conj(X[m-k])) and the e^(i..)-turned
    // difference.
    const std::complex<float> x0(a[0], 0), xm(a[1], 0);
    z[0] = std::complex<float>(0.5f * (a[0] + a[1]), 0.5f * (a[0] - a[1]));
    for (uint32_t k = 1; k < m; ++k) {
      const std::complex<float> xk(a[2 * k], -a[2 * k + 1]);
      const std::complex<float> xc(a[2 * (m - k)], a[2 * (m - k) + 1]);
      const std::complex<float> even = 0.5f * (xk + xc);
      const std::complex<float> odd = 0.5f * (xk - xc) * unfold_[k];
      z[k] = even + std::complex<float>(0, 1) * odd;
    }
    (void)x0;
    (void)xm;
    // Inverse complex FFT of m points (conjugate, forward, conjugate).
    for (uint32_t k = 0; k < m; ++k) z[k] = std::conj(z[k]);
    for (uint32_t i = 1, j = 0; i < m; ++i) {
      uint32_t bit = m >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(z[i], z[j]);
    }
    for (uint32_t len = 2; len <= m; len <<= 1) {
      const uint32_t step = m / len;
      for (uint32_t i = 0; i < m; i += len) {
        for (uint32_t j = 0; j < len / 2; ++j) {
          const std::complex<float> u = z[i + j], v = z[i + j + len / 2] * twiddles_[j * step];
          z[i + j] = u + v;
          z[i + j + len / 2] = u - v;
        }
      }
    }
    for (uint32_t k = 0; k < m; ++k) z[k] = 2.0f * std::conj(z[k]);
  }

 private:
  uint32_t n_;
  std::vector<std::complex<float>> twiddles_;
  std::vector<std::complex<float>> unfold_;
};

void BM_TextbookRealInverse(benchmark::State& state) {
  const std::vector<float> spectrum = RandomSpectrum(kSize);
  TextbookRealInverse transform(kSize);
  alignas(32) static float a[kSize];
  alignas(32) static float out[kSize];
  for (auto _ : state) {
    std::memcpy(a, spectrum.data(), sizeof(a));
    transform.Run(a, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TextbookRealInverse);

// ----------------------------------------------------------- decoding

class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t b = 0; b < bits; ++b) {
      if (position_ % 32 == 0) words_.push_back(0);
      words_.back() |= ((value >> b) & 1u) << (position_ % 32);
      position_++;
    }
  }
  void Align() { position_ = (position_ + 31) / 32 * 32; }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(words_.size() * 4);
    std::memcpy(bytes.data(), words_.data(), bytes.size());
    return bytes;
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t position_ = 0;
};

// Blocks shaped like music at about 128 kbit/s: wide runs in the low bands,
// narrower higher up, silence in the top quarter.
std::vector<uint8_t> MusicLikeBlocks(int count) {
  std::mt19937 rng(7);
  BitWriter out;
  for (int b = 0; b < count; ++b) {
    out.Put((12345u << 5) | 23, 29);
    out.Put((100u << 5) | 20, 29);
    for (int q = 0; q < 25; ++q) out.Put(20 + rng() % 30, 8);
    uint32_t k = 2;
    while (k < kSize) {
      out.Put(0, 1);  // runs of 8
      const uint32_t end = std::min(kSize, k + 8);
      const uint32_t width = k < 256 ? 7 : k < 1024 ? 4 : k < 3072 ? 2 : 0;
      out.Put(width, 4);
      for (; width && k < end; ++k) {
        const uint32_t magnitude = rng() & ((1u << width) - 1);
        out.Put(magnitude, width);
        if (magnitude) out.Put(rng() & 1, 1);
      }
      k = end;
    }
    out.Align();
  }
  return out.Bytes();
}

void BM_DecodeStereo44100(benchmark::State& state) {
  const int blocks = 32;
  const std::vector<uint8_t> data = MusicLikeBlocks(blocks);
  AudioDecoder* decoder = AudioDecoderOpen(44100, 2);
  int64_t decoded = 0;
  for (auto _ : state) {
    const uint8_t* p = data.data();
    const uint8_t* end = data.data() + data.size();
    for (int b = 0; b < blocks; ++b) {
      AudioBlock block = AudioDecodeBlockBounded(decoder, p, end);
      benchmark::DoNotOptimize(block.pcm);
      p = block.next;
    }
    decoded += blocks;
  }
  // Each block is 1920 sample frames: seconds of sound per second of work.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(decoded) * 1920 / 44100,
                                                   benchmark::Counter::kIsRate);
  state.counters["kbit_per_s"] = static_cast<double>(data.size()) * 8 / blocks / (1920.0 / 44100) / 1000;
  AudioDecoderClose(decoder);
}
BENCHMARK(BM_DecodeStereo44100);

void RegisterTransformVariants() {
  const AudioKernelTable* variants[4];
  const int count = AudioKernelVariants(variants, 4);
  for (int v = 0; v < count; ++v) {
    benchmark::RegisterBenchmark((std::string("BM_InverseRealDft/") + variants[v]->name).c_str(),
                                 BM_InverseRealDft, variants[v])
        ->Arg(kSize)
        ->Arg(kSize / 2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterTransformVariants();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
