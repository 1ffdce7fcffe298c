// The demo content: a camera pan over a generated landscape (sky, sun,
// clouds, three ridges of hills at different depths, trees) with a balloon
// drifting across, the closing card's picture, and a short piece of music.
// Everything comes from integer hashes, so every run gives the same bytes.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>

#include "encoder/encoder.h"

namespace {

// Mixes x and seed into 32 bits with xor-shifts and odd multipliers, so equal inputs always give
// equal outputs; negative x goes in through its unsigned bit pattern.
uint32_t Hash(int32_t x, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x9e3779b1u ^ seed * 0x85ebca77u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}
// Hashes y first, under a varied seed, and adds that to x before the final hash, so each lattice
// point (x, y) gets its own value.
uint32_t Hash2(int32_t x, int32_t y, uint32_t seed) { return Hash(x + int32_t(Hash(y, seed ^ 0x51ed27u)), seed); }
// Keeps the low 24 bits and divides by 2^24, giving 0 <= value < 1; for example 0x800000 gives
// 0.5.
double Unit(uint32_t h) { return (h & 0xffffff) / double(0x1000000); }
// The cubic 3t^2 - 2t^3 maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so the
// blended noise has no kinks at lattice points.
double Smooth(double t) { return t * t * (3 - 2 * t); }

// Smooth 1-D noise in 0..1.
double Noise1(double x, uint32_t seed) {
  // Floor before the cast, so -0.3 lands on lattice point -1 rather than 0.
  double f = std::floor(x);
  int32_t i = int32_t(f);
  double t = Smooth(x - f);
  return Unit(Hash(i, seed)) * (1 - t) + Unit(Hash(i + 1, seed)) * t;
}
// Each octave doubles the frequency (by 2.03), halves the amplitude and shifts the seed by 101;
// dividing by the summed amplitudes keeps the result in 0..1 (two octaves divide by 0.75).
double Fractal1(double x, uint32_t seed, int octaves) {
  double sum = 0, amplitude = 0.5, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * Noise1(x, seed + uint32_t(o) * 101);
    total += amplitude;
    x *= 2.03;
    amplitude *= 0.5;
  }
  return sum / total;
}
// Bilinear blend of the four corner hashes, weighted by the smoothed fractions.
double Noise2(double x, double y, uint32_t seed) {
  double fx = std::floor(x), fy = std::floor(y);
  int32_t ix = int32_t(fx), iy = int32_t(fy);
  double tx = Smooth(x - fx), ty = Smooth(y - fy);
  double a = Unit(Hash2(ix, iy, seed)), b = Unit(Hash2(ix + 1, iy, seed));
  double c = Unit(Hash2(ix, iy + 1, seed)), d = Unit(Hash2(ix + 1, iy + 1, seed));
  return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

struct Rgb {
  double r, g, b;
};
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Studio-range conversion of the usual 4:2:0 movies (0.299/0.587/0.114).
void RgbToPicture(const std::vector<Rgb>& rgb, Picture* p) {
  const uint32_t w = p->width, h = p->height;
  auto clamp8 = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  for (uint32_t i = 0; i < w * h; ++i) {
    const Rgb& c = rgb[i];
    p->y[i] = clamp8(16 + (65.738 * c.r + 129.057 * c.g + 25.064 * c.b) / 256);
  }
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      double r = 0, g = 0, b = 0;
      int n = 0;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          // Clamping to the last row and column makes an odd edge repeat its pixel; with w = 5,
          // chroma column 2 reads column 4 twice.
          uint32_t sx = std::min(w - 1, 2 * x + dx), sy = std::min(h - 1, 2 * y + dy);
          const Rgb& c = rgb[size_t(sy) * w + sx];
          r += c.r;
          g += c.g;
          b += c.b;
          ++n;
        }
      r /= n;
      g /= n;
      b /= n;
      p->u[size_t(y) * cw + x] = clamp8(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256);
      p->v[size_t(y) * cw + x] = clamp8(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256);
    }
}

}  // namespace

// Time in seconds is index * 1000 / rate; frame 60 at 30000 is 2.0 s. The max keeps a rate of 0
// from dividing by zero.
void DemoRenderFrame(uint32_t index, uint32_t framesPerSecondTimes1000, Picture* picture) {
  const uint32_t w = picture->width, h = picture->height;
  // Resizes to the picture's own width and height, so the caller sets those first.
  PictureResize(picture, w, h);
  const double t = index * 1000.0 / std::max<uint32_t>(framesPerSecondTimes1000, 1);
  const double scale = 1.0 / h;  // world units: picture heights
  const double pan = 0.16 * t;   // camera travel, picture heights per second
  std::vector<Rgb> rgb(size_t(w) * h);

  // Ridge heights per column for three depths (parallax 0.25, 0.55, 1).
  std::vector<double> far(w), mid(w), near(w);
  // Heights run downward from the top in picture heights; a pixel lies below a ridge when v
  // exceeds it. Slower pans make the farther ridges move less.
  for (uint32_t x = 0; x < w; ++x) {
    double u = x * scale;
    far[x] = 0.38 + 0.22 * Fractal1((u + pan * 0.25) * 2.2, 11, 5);
    mid[x] = 0.55 + 0.16 * Fractal1((u + pan * 0.55) * 3.1, 23, 4);
    near[x] = 0.74 + 0.10 * Fractal1((u + pan) * 4.3, 37, 4);
  }
  const Rgb skyTop{40, 90, 180}, skyLow{190, 215, 235}, sun{255, 244, 200};
  const double sunX = 0.75 * w * scale, sunY = 0.18;
  // Balloon: drifts across the picture left to right, bobbing.
  const double bx = -0.15 + 0.09 * t;
  const double by = 0.30 + 0.04 * std::sin(t * 0.9);
  const double br = 0.075;
  // Layers are painted back to front (sky, sun, clouds, far ridge, mid ridge, trees, near ground,
  // balloon), and each later test overwrites c.
  for (uint32_t y = 0; y < h; ++y) {
    const double v = y * scale;
    for (uint32_t x = 0; x < w; ++x) {
      const double u = x * scale;
      Rgb c = Mix(skyTop, skyLow, std::min(1.0, v / 0.55));
      double ds = std::hypot(u - sunX, v - sunY);
      if (ds < 0.05) {
        c = sun;
      } else if (ds < 0.25) {
        // The halo weight is 0.5 * ((0.25 - ds) / 0.2)^2: 0.5 at the disc edge, 0.125 at ds = 0.15
        // and 0 at ds = 0.25.
        c = Mix(c, sun, 0.5 * (0.25 - ds) / 0.2 * (0.25 - ds) / 0.2);
      }
      // Clouds drift slowly and move little with the camera.
      double cloud = Noise2((u + pan * 0.1 + t * 0.01) * 3.0, v * 7.0, 5) * 0.6 +
                     Noise2((u + pan * 0.1) * 7.0, v * 15.0, 6) * 0.4;
      if (v < 0.4) {
        // Only noise above 0.55 shows, reaching full cover at 0.8, and the cover fades to nothing
        // towards v = 0.4.
        double a = std::clamp((cloud - 0.55) * 4.0, 0.0, 1.0) * (1 - v / 0.4);
        c = Mix(c, Rgb{250, 250, 252}, a);
      }
      if (v > far[x]) {
        double shade = Noise2((u + pan * 0.25) * 9, v * 9, 7);
        c = Mix(Rgb{110, 130, 165}, Rgb{140, 155, 185}, shade);
        c = Mix(c, skyLow, 0.35);  // haze
      }
      if (v > mid[x]) {
        double shade = Noise2((u + pan * 0.55) * 14, v * 14, 8);
        c = Mix(Rgb{70, 120, 60}, Rgb{110, 140, 70}, shade);
        c = Mix(c, skyLow, 0.12 * (1 - (v - mid[x]) * 3));
      }
      // Trees on the near ridge: dark cones at hashed places.
      {
        // Scaling by 9 gives cells 1/9 picture height wide; a tree stands in one cell in three.
        // Its base repeats the near ridge's Fractal1 call at the cell centre, so the tree sits on
        // the ridge there. The half-width grows from 0 at the top to 0.35 cells at the base.
        double wx = (u + pan) * 9.0;
        int32_t cell = int32_t(std::floor(wx));
        if (Hash(cell, 91) % 3 == 0) {
          double cx = cell + 0.5, height = 0.08 + 0.05 * Unit(Hash(cell, 92));
          double base = 0.74 + 0.10 * Fractal1((cx / 9.0) * 4.3, 37, 4);
          double top = base - height;
          double half = (v - top) / height * 0.35;
          if (v > top && v < base && std::fabs(wx - cx) < half)
            c = Mix(Rgb{25, 70, 35}, Rgb{45, 95, 45}, Noise2(wx * 3, v * 40, 9));
        }
      }
      if (v > near[x]) {
        double grass = Noise2((u + pan) * 60, v * 90, 10) * 0.6 + Noise2((u + pan) * 8, v * 8, 12) * 0.4;
        c = Mix(Rgb{60, 130, 40}, Rgb{130, 170, 60}, grass);
        c = Mix(c, Rgb{30, 60, 20}, std::min(1.0, (v - near[x]) * 1.5));
      }
      // The balloon: striped envelope, ropes and basket.
      double dx = u - bx, dy = v - by;
      // Weighting dy by 0.8 makes the envelope taller (radius about 0.084) than wide (0.075). The
      // stripe index maps dx from -br..br onto 0..7, giving seven alternating stripes.
      if (dx * dx + dy * dy * 0.8 < br * br) {
        int stripe = int(std::floor((dx / br + 1) * 3.5));
        c = stripe % 2 ? Rgb{220, 40, 40} : Rgb{250, 200, 40};
        c = Mix(c, Rgb{0, 0, 0}, std::max(0.0, (dx + dy) / br) * 0.3);
      } else if (dy > br * 1.1 && dy < br * 1.5 && std::fabs(dx) < br * 0.25) {
        c = Rgb{120, 80, 40};
      } else if (dy > br * 0.8 && dy < br * 1.1 && std::fabs(std::fabs(dx) - br * 0.25 * (dy / br)) < 0.003) {
        c = Rgb{60, 50, 40};
      }
      rgb[size_t(y) * w + x] = c;
    }
  }
  RgbToPicture(rgb, picture);
}

void DemoRenderCard(Picture* picture) {
  const uint32_t w = picture->width, h = picture->height;
  PictureResize(picture, w, h);
  std::vector<Rgb> rgb(size_t(w) * h);
  // At 224 x 252 the disc has radius 67.2 and is centred 105.84 rows down.
  const double cx = w / 2.0, cy = h * 0.42, r = std::min(w, h) * 0.3;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      Rgb c = Mix(Rgb{10, 20, 60}, Rgb{30, 60, 120}, double(y) / h);
      double d = std::hypot(x - cx, y - cy);
      if (d < r) c = Mix(Rgb{240, 120, 30}, Rgb{250, 190, 60}, (y - (cy - r)) / (2 * r));
      if (d >= r && d < r + 3) c = Rgb{250, 250, 250};
      // A play triangle inside the disc.
      double px = (x - (cx - r * 0.35)) / (r * 0.8), py = (y - cy) / (r * 0.8);
      // The triangle spans 0.8 r rightwards from cx - 0.35 r and narrows to a point, so it faces
      // right.
      if (px > 0 && px < 1 && std::fabs(py) < (1 - px) * 0.6) c = Rgb{255, 255, 255};
      // Three bars under the disc.
      for (int k = 0; k < 3; ++k) {
        double top = cy + r + 18 + k * 12;
        // The bars are 6 pixels tall and 12 apart, starting 18 below the disc; their half-widths
        // are 0.35, 0.27 and 0.19 of the width.
        if (y >= top && y < top + 6 && std::fabs(x - cx) < w * (0.35 - 0.08 * k)) c = Rgb{200, 210, 230};
      }
      rgb[size_t(y) * w + x] = c;
    }
  RgbToPicture(rgb, picture);
}

// Voices are summed into two double channels, then scaled by 20000 and clamped to 16 bits. A beat
// is 0.625 s and a bar 2.5 s.
std::vector<int16_t> DemoRenderMusic(double seconds, uint32_t sampleRate) {
  const size_t frames = size_t(seconds * sampleRate);
  std::vector<double> left(frames, 0), right(frames, 0);
  const double beat = 60.0 / 96.0;  // 96 beats per minute
  // C, G, A minor, F: root notes in semitones from A4 and their thirds and fifths.
  const int chords[4][3] = {{-9, -5, -2}, {-14, -10, -7}, {-12, -9, -5}, {-16, -12, -9}};
  auto frequency = [](double semitones) { return 440.0 * std::pow(2.0, semitones / 12.0); };
  // Writes one note; samples past the end are dropped through the min on s1, and a start past the
  // end writes nothing. Left gets 1 - pan of the level, right gets pan.
  auto add = [&](double start, double length, double f, double level, double pan, int voice) {
    size_t s0 = size_t(start * sampleRate), s1 = std::min(frames, size_t((start + length) * sampleRate));
    for (size_t i = s0; i < s1; ++i) {
      double tt = double(i - s0) / sampleRate;
      double phase = 2 * std::numbers::pi * f * tt, v;
      double envelope;
      if (voice == 0) {  // pad: slow swell, two detuned partials
        // The pad rises linearly over 0.4 s and falls over the final 0.3 s.
        envelope = std::min(1.0, tt / 0.4) * std::min(1.0, (length - tt) / 0.3);
        v = 0.6 * std::sin(phase) + 0.3 * std::sin(phase * 1.003) + 0.1 * std::sin(2 * phase);
      } else if (voice == 1) {  // pluck
        // The pluck has a 5 ms attack, then decays as e^(-6t).
        envelope = std::exp(-tt * 6.0) * std::min(1.0, tt / 0.005);
        v = std::sin(phase) + 0.35 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase);
      } else {  // bass
        envelope = std::exp(-tt * 2.0) * std::min(1.0, tt / 0.01);
        v = std::sin(phase) + 0.25 * std::sin(2 * phase);
      }
      v *= envelope * level;
      left[i] += v * (1 - pan);
      right[i] += v * pan;
    }
  };
  // One extra bar fills any partial bar at the end; its notes are cut by add.
  const int bars = int(seconds / (4 * beat)) + 1;
  for (int bar = 0; bar < bars; ++bar) {
    const int* chord = chords[bar % 4];
    const double t0 = bar * 4 * beat;
    for (int k = 0; k < 3; ++k) add(t0, 4 * beat, frequency(chord[k]), 0.10, 0.3 + 0.2 * k, 0);
    add(t0, 2 * beat, frequency(chord[0] - 12), 0.30, 0.5, 2);
    add(t0 + 2 * beat, 2 * beat, frequency(chord[0] - 12), 0.25, 0.5, 2);
    for (int step = 0; step < 8; ++step) {
      // Eight half-beat notes cycle through the chord tones; steps 3 to 5 go up a further octave,
      // and the pans alternate between 0.2 and 0.8.
      int note = chord[step % 3] + 12 * ((step / 3) % 2);
      add(t0 + step * beat / 2, beat / 2, frequency(note + 12), 0.12, step % 2 ? 0.8 : 0.2, 1);
    }
    // Kick on every beat, hashed noise for a soft hat on the off-beats.
    for (int b = 0; b < 4; ++b) {
      size_t s0 = size_t((t0 + b * beat) * sampleRate);
      for (size_t i = s0; i < std::min(frames, s0 + size_t(0.25 * sampleRate)); ++i) {
        double tt = double(i - s0) / sampleRate;
        // The phase 2 pi (50t + 2(1 - e^(-30t))) gives a frequency of 50 + 60 e^(-30t): 110 Hz at
        // the onset, falling towards 50 Hz.
        double v = 0.5 * std::sin(2 * std::numbers::pi * (50 * tt + 60 * (1 - std::exp(-tt * 30)) / 30)) * std::exp(-tt * 12);
        left[i] += v;
        right[i] += v;
      }
      size_t h0 = size_t((t0 + (b + 0.5) * beat) * sampleRate);
      for (size_t i = h0; i < std::min(frames, h0 + size_t(0.05 * sampleRate)); ++i) {
        double tt = double(i - h0) / sampleRate;
        // Noise comes from hashing the sample index, so it is the same on every run; it decays
        // within 50 ms and is quieter on the left.
        double v = (Unit(Hash(int32_t(i), 77)) - 0.5) * 0.12 * std::exp(-tt * 80);
        left[i] += v * 0.7;
        right[i] += v;
      }
    }
  }
  std::vector<int16_t> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    // Fade in and out over half a second.
    double fade = std::min({1.0, double(i) / (0.5 * sampleRate), double(frames - i) / (0.5 * sampleRate)});
    out[2 * i] = int16_t(std::clamp(std::lround(left[i] * fade * 20000), -32768L, 32767L));
    out[2 * i + 1] = int16_t(std::clamp(std::lround(right[i] * fade * 20000), -32768L, 32767L));
  }
  return out;
}
