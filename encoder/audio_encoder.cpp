// Audio encoding: each block is the real Fourier spectrum of n interleaved
// samples (the decoder's inverse transform and output scale undone), split
// into the decoder's bands; each band gets a quantiser from its energy and
// the coefficients are coded in runs whose lengths and widths are chosen by
// dynamic programming for the fewest bits.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <complex>
#include <cstring>
#include <memory>

#include "encoder/bit_writer.h"
#include "encoder/encoder.h"

namespace {

constexpr uint32_t kBandEdgeFrequencies[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                               1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                               4400, 5300, 6400, 7700, 9500, 12000, 15500};
// Run lengths in units of 8 coefficients, by 4-bit code.
constexpr uint32_t kRunUnits[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// The 29-bit packed real: exponent in bits 0-4, 23-bit mantissa, sign bit 28;
// value = mantissa * 2^(exponent - 23). The smallest exponent that holds the
// magnitude keeps the most precision.
uint32_t PackReal(double value) {
  uint32_t sign = value < 0 ? 1u : 0u;
  double a = std::fabs(value);
  for (uint32_t e = 0; e <= 23; ++e) {
    double m = std::nearbyint(std::ldexp(a, 23 - int(e)));
    if (m < double(1u << 23)) return e | (uint32_t(m) << 5) | (sign << 28);
  }
  return 23u | ((1u << 23) - 1) << 5 | (sign << 28);
}

// Quantiser of band index v exactly as the decoder forms it.
float QuantiserValue(uint32_t v) { return float(std::pow(10.0, double(v) * double(0.0664f))); }

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double angle = -2 * std::numbers::pi / double(len);
    std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = a[i + k], t = a[i + k + len / 2] * w;
        a[i + k] = u + t;
        a[i + k + len / 2] = u - t;
        w *= step;
      }
    }
  }
}

}  // namespace

struct AudioEncoder {
  uint32_t n = 0, overlap = 0, channels = 0, rate = 0;
  double outputScale = 0;
  uint32_t bandCount = 0;
  uint32_t bandEdges[26] = {};
  double noiseRatio = 0.1;  // quantiser step relative to a band's RMS
  double floorRatio = 0;    // quantiser step relative to the block's loudest band
  std::vector<std::complex<double>> fft;
  std::vector<double> spectrum;
  std::vector<int32_t> coefficients;
};

AudioEncoder* AudioEncoderOpen(uint32_t sampleRate, uint32_t channels, double quality) {
  if (sampleRate == 0 || sampleRate > 65535 || (channels != 1 && channels != 2)) return nullptr;
  auto e = std::make_unique<AudioEncoder>();
  uint32_t frameLength = sampleRate < 22050 ? 512 : sampleRate < 44100 ? 1024 : 2048;
  e->n = frameLength * channels;
  e->overlap = e->n / 16;
  e->channels = channels;
  e->rate = sampleRate;
  e->outputScale = double(float(2.0 / std::sqrt(double(e->n))));
  // Band edges as the decoder derives them from the rate.
  uint32_t half = (sampleRate * channels + 1) / 2;
  uint32_t count = 0;
  while (count < 25 && kBandEdgeFrequencies[count] < half) {
    e->bandEdges[count] = uint32_t((uint64_t(e->n / 2) * kBandEdgeFrequencies[count]) / half);
    ++count;
  }
  e->bandCount = count;
  e->bandEdges[count] = e->n / 2;
  quality = std::clamp(quality, 0.0, 100.0);
  // Step / RMS from 0.04 (quality 100) to 1.6 (quality 0); below the
  // loudest band by 75 dB (100) to 35 dB (0) nothing is kept finer.
  e->noiseRatio = 0.04 * std::pow(40.0, (100.0 - quality) / 100.0);
  e->floorRatio = std::pow(10.0, -(35.0 + 40.0 * quality / 100.0) / 20.0);
  e->fft.resize(e->n);
  e->spectrum.resize(e->n);
  e->coefficients.resize(e->n);
  return e.release();
}

void AudioEncoderClose(AudioEncoder* encoder) { delete encoder; }
uint32_t AudioEncoderTransformSize(const AudioEncoder* e) { return e->n; }
uint32_t AudioEncoderBlockOutput(const AudioEncoder* e) { return e->n - e->overlap; }

void AudioEncodeBlock(AudioEncoder* e, const int16_t* samples, std::vector<uint8_t>* out) {
  const uint32_t n = e->n;
  // The decoder outputs x[t] * outputScale with
  // x[t] = (a0 + a1 (-1)^t) / 2 + sum_j a[2j] cos(2 pi j t / n) + a[2j+1] sin(...),
  // so a[2j] = 2/n * sum x cos, a[2j+1] = 2/n * sum x sin, from x = pcm / scale.
  for (uint32_t t = 0; t < n; ++t) e->fft[t] = std::complex<double>(samples[t] / e->outputScale, 0);
  Fft(e->fft);
  const double norm = 2.0 / n;
  std::vector<double>& a = e->spectrum;
  a[0] = norm * e->fft[0].real();
  a[1] = norm * e->fft[n / 2].real();
  for (uint32_t j = 1; j < n / 2; ++j) {
    a[2 * j] = norm * e->fft[j].real();
    a[2 * j + 1] = -norm * e->fft[j].imag();
  }

  BitWriter bits;
  bits.Put(PackReal(a[0]), 29);
  bits.Put(PackReal(a[1]), 29);

  // Band quantisers from band energies.
  double loudest = 0;
  double rms[25];
  for (uint32_t b = 0; b < e->bandCount; ++b) {
    double energy = 0;
    uint32_t lo = std::max<uint32_t>(e->bandEdges[b], 1), hi = e->bandEdges[b + 1];
    for (uint32_t j = lo; j < hi; ++j) energy += a[2 * j] * a[2 * j] + a[2 * j + 1] * a[2 * j + 1];
    rms[b] = hi > lo ? std::sqrt(energy / (2.0 * (hi - lo))) : 0;
    loudest = std::max(loudest, rms[b]);
  }
  std::vector<int32_t>& c = e->coefficients;
  std::fill(c.begin(), c.end(), 0);
  for (uint32_t b = 0; b < e->bandCount; ++b) {
    double step = std::max(rms[b] * e->noiseRatio, loudest * e->floorRatio);
    uint32_t lo = std::max<uint32_t>(e->bandEdges[b], 1), hi = e->bandEdges[b + 1];
    double peak = 0;
    for (uint32_t j = lo; j < hi; ++j) peak = std::max({peak, std::fabs(a[2 * j]), std::fabs(a[2 * j + 1])});
    uint32_t v = step <= 1 ? 0 : uint32_t(std::lround(std::log10(step) / double(0.0664f)));
    v = std::min<uint32_t>(v, 255);
    // Magnitudes must fit 15 bits.
    while (v < 255 && peak / QuantiserValue(v) > 32767.0) ++v;
    bits.Put(v, 8);
    double q = QuantiserValue(v);
    for (uint32_t j = lo; j < hi; ++j) {
      c[2 * j] = int32_t(std::lround(a[2 * j] / q));
      c[2 * j + 1] = int32_t(std::lround(a[2 * j + 1] / q));
    }
  }

  // Runs over c[2..n-1] in units of 8 values (the last unit may be short):
  // best[u] = fewest bits for units 0..u-1.
  const uint32_t units = (n - 2 + 7) / 8;
  std::vector<uint32_t> unitWidth(units), unitNonzero(units), unitLength(units);
  for (uint32_t u = 0; u < units; ++u) {
    uint32_t start = 2 + 8 * u, end = std::min(n, start + 8);
    uint32_t w = 0, nz = 0;
    for (uint32_t k = start; k < end; ++k) {
      uint32_t m = uint32_t(std::abs(c[k]));
      w = std::max(w, BitLength(m));
      nz += m != 0;
    }
    unitWidth[u] = w;
    unitNonzero[u] = nz;
    unitLength[u] = end - start;
  }
  std::vector<uint64_t> best(units + 1, ~uint64_t(0) / 2);
  std::vector<int> choice(units + 1, -1);  // run code (-1 = plain run of 8) that reached u
  std::vector<uint32_t> from(units + 1, 0);
  best[0] = 0;
  for (uint32_t u = 0; u < units; ++u) {
    uint32_t w = 0, nz = 0, len = 0;
    uint32_t covered = 0;
    // Lengths in increasing order: 1 unit (plain) then the table.
    for (int code = -1; code < 16; ++code) {
      uint32_t want = code < 0 ? 1 : kRunUnits[code];
      uint32_t reach = std::min(units, u + want);
      while (covered < reach - u) {
        w = std::max(w, unitWidth[u + covered]);
        nz += unitNonzero[u + covered];
        len += unitLength[u + covered];
        ++covered;
      }
      uint64_t cost = best[u] + (code < 0 ? 1 : 5) + 4 + (w ? uint64_t(w) * len + nz : 0);
      if (cost < best[reach]) {
        best[reach] = cost;
        choice[reach] = code;
        from[reach] = u;
      }
      if (reach == units && code >= 0) break;  // longer runs are cut the same
    }
  }
  std::vector<std::pair<uint32_t, int>> runs;  // (first unit, code)
  for (uint32_t u = units; u > 0; u = from[u]) runs.push_back({from[u], choice[u]});
  std::reverse(runs.begin(), runs.end());
  for (size_t r = 0; r < runs.size(); ++r) {
    uint32_t first = runs[r].first;
    uint32_t last = r + 1 < runs.size() ? runs[r + 1].first : units;
    int code = runs[r].second;
    if (code < 0) {
      bits.PutBit(false);
    } else {
      bits.PutBit(true);
      bits.Put(uint32_t(code), 4);
    }
    uint32_t start = 2 + 8 * first, end = std::min(n, 2 + 8 * last);
    uint32_t w = 0;
    for (uint32_t k = start; k < end; ++k) w = std::max(w, BitLength(uint32_t(std::abs(c[k]))));
    bits.Put(w, 4);
    if (w == 0) continue;
    for (uint32_t k = start; k < end; ++k) {
      uint32_t m = uint32_t(std::abs(c[k]));
      bits.Put(m, w);
      if (m) bits.PutBit(c[k] < 0);
    }
  }
  bits.AppendBytesTo(out);
}
