// Benchmark footage and its measures, with no library beyond the standard one:
//
//   footage clip PHOTO.ppm OUT.y4m [--frames N] [--width W --height H]
//       a camera pan and slow zoom over a photograph, then a textured disc
//       (cut from another part of the same photograph) crossing the picture;
//       Y4M 4:2:0, 30 fps, deterministic.
//   footage psnr REF.y4m TEST.(y4m|pgm) [--each]
//       mean over frames of each frame's PSNR-Y (visible area); TEST may be a
//       stream of PGM pictures with Y above U and V side by side, as MPEG
//       decoders write them. Prints "frames N psnr-y X"; --each first prints
//       "frame I psnr-y X" for every frame.
//   footage bdrate R1 P1 R2 P2 ... -- R1 P1 R2 P2 ...
//       Bjontegaard rate difference of the second curve against the first
//       (the anchor), in per cent, from cubic fits of log rate over PSNR on the
//       PSNR range both cover; negative means fewer bits at equal quality.
//       Also prints the mean PSNR difference over the common rate range.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<float> y, u, v;  // full resolution
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "footage: %s\n", message.c_str());
  return 1;
}

// Reads a binary PPM (P6, 8-bit) into full-resolution studio-range Y'CbCr
// (the usual 601 weights), box-filtered down to targetWidth.
bool ReadPhoto(const char* path, int targetWidth, Image* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char magic[3] = {};
  int w = 0, h = 0, max = 0;
  if (std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &max) != 4 || std::strcmp(magic, "P6") != 0 || max != 255 ||
      w <= 0 || h <= 0) {
    std::fclose(f);
    return false;
  }
  std::fgetc(f);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  bool ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  std::fclose(f);
  if (!ok) return false;
  const double s = double(w) / targetWidth;
  const int tw = targetWidth, th = int(h / s);
  out->w = tw;
  out->h = th;
  out->y.assign(size_t(tw) * th, 0);
  out->u = out->v = out->y;
  for (int ty = 0; ty < th; ++ty) {
    int y0 = int(ty * s), y1 = std::max(y0 + 1, std::min(h, int((ty + 1) * s)));
    for (int tx = 0; tx < tw; ++tx) {
      int x0 = int(tx * s), x1 = std::max(x0 + 1, std::min(w, int((tx + 1) * s)));
      double r = 0, g = 0, b = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const uint8_t* p = &rgb[(size_t(yy) * w + xx) * 3];
          r += p[0];
          g += p[1];
          b += p[2];
        }
      const double n = double(y1 - y0) * (x1 - x0);
      r /= n * 255;
      g /= n * 255;
      b /= n * 255;
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      const size_t i = size_t(ty) * tw + tx;
      out->y[i] = float(16 + 219 * luma);
      out->u[i] = float(128 + 224 * 0.564 * (b - luma));
      out->v[i] = float(128 + 224 * 0.713 * (r - luma));
    }
  }
  return true;
}

float Sample(const std::vector<float>& plane, int w, int h, double x, double y) {
  x = std::clamp(x, 0.0, w - 1.001);
  y = std::clamp(y, 0.0, h - 1.001);
  const int ix = int(x), iy = int(y);
  const double fx = x - ix, fy = y - iy;
  const float* p = &plane[size_t(iy) * w + ix];
  return float((p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy);
}

uint8_t Byte(double v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

int MakeClip(int argc, char** argv) {
  if (argc < 4) return Fail("usage: footage clip PHOTO.ppm OUT.y4m [--frames N] [--width W --height H]");
  int frames = 300, width = 720, height = 480;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    else return Fail(std::string("unknown option ") + argv[i]);
  }
  if (frames < 1 || width < 16 || height < 16 || (width | height) & 1) return Fail("bad clip size or length");
  Image photo;
  // The photograph is reduced so that the camera's view (the picture's
  // width at the widest) covers 60 % of it: room to pan, and detail is
  // close to the picture's own scale, as a camera would give.
  if (!ReadPhoto(argv[2], width * 5 / 3, &photo)) return Fail(std::string("cannot read PPM ") + argv[2]);
  if (photo.h < height + 16) return Fail("photograph too flat for the picture");
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return Fail(std::string("cannot create ") + argv[3]);
  std::fprintf(out, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", width, height);
  const int cw = width / 2, ch = height / 2;
  std::vector<uint8_t> y(size_t(width) * height), u(size_t(cw) * ch), v(size_t(cw) * ch);
  const double radius = height * 0.15;
  for (int n = 0; n < frames; ++n) {
    const double t = frames > 1 ? double(n) / (frames - 1) : 0;
    // Camera: a slow pan left to right and a little down, zooming in by 25 %,
    // eased at both ends as a hand on a tripod would.
    const double e = 0.5 - 0.5 * std::cos(M_PI * t);
    const double zoom = 1.0 + 0.25 * e;
    const double viewW = width / zoom, viewH = height / zoom;
    const double cx = std::clamp(photo.w * (0.32 + 0.36 * e), viewW / 2, photo.w - viewW / 2);
    const double cy = std::clamp(photo.h * (0.46 + 0.08 * e), viewH / 2, photo.h - viewH / 2);
    // The object: in the second half a disc textured with a part of the
    // photograph far from the view crosses from left to right, bobbing.
    const bool object = t >= 0.5;
    const double ot = (t - 0.5) * 2;
    const double ox = -radius + ot * (width + 2 * radius), oy = height * 0.55 + height * 0.12 * std::sin(ot * 5);
    const double texX = photo.w * 0.12, texY = photo.h * 0.80;
    auto pixel = [&](const std::vector<float>& plane, double px, double py) -> double {
      double value = Sample(plane, photo.w, photo.h, cx + (px - width / 2.0) / zoom, cy + (py - height / 2.0) / zoom);
      if (object) {
        const double dx = px - ox, dy = py - oy, d = std::sqrt(dx * dx + dy * dy);
        const double alpha = std::clamp(radius - d + 0.5, 0.0, 1.0);
        if (alpha > 0) {
          // The texture turns as the disc rolls.
          const double a = -ot * 4, ca = std::cos(a), sa = std::sin(a);
          const double tex = Sample(plane, photo.w, photo.h, texX + dx * ca - dy * sa, texY + dx * sa + dy * ca);
          value = value * (1 - alpha) + tex * alpha;
        }
      }
      return value;
    };
    for (int py = 0; py < height; ++py)
      for (int px = 0; px < width; ++px) y[size_t(py) * width + px] = Byte(pixel(photo.y, px, py));
    for (int py = 0; py < ch; ++py)
      for (int px = 0; px < cw; ++px) {
        const double sx = 2 * px + 0.5, sy = 2 * py + 0.5;
        u[size_t(py) * cw + px] = Byte(pixel(photo.u, sx, sy));
        v[size_t(py) * cw + px] = Byte(pixel(photo.v, sx, sy));
      }
    std::fputs("FRAME\n", out);
    std::fwrite(y.data(), 1, y.size(), out);
    std::fwrite(u.data(), 1, u.size(), out);
    std::fwrite(v.data(), 1, v.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : Fail("write failed");
}

// Frames of a Y4M file or of a PGM stream (Y over U|V), luma only.
class LumaReader {
 public:
  bool Open(const char* path) {
    f_ = std::fopen(path, "rb");
    if (!f_) return false;
    const int c = std::fgetc(f_);
    std::ungetc(c, f_);
    pgm_ = c == 'P';
    if (pgm_) return true;
    char line[512];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "YUV4MPEG2", 9) != 0) return false;
    for (char* p = std::strtok(line, " \n"); p; p = std::strtok(nullptr, " \n")) {
      if (p[0] == 'W') w_ = std::atoi(p + 1);
      if (p[0] == 'H') h_ = std::atoi(p + 1);
    }
    return w_ > 0 && h_ > 0;
  }
  ~LumaReader() {
    if (f_) std::fclose(f_);
  }
  // Next frame's luma; false at the end.
  bool Next(std::vector<uint8_t>* luma, int* w, int* h) {
    size_t chroma;
    if (pgm_) {
      int pw, ph, max;
      if (std::fscanf(f_, " P5 %d %d %d", &pw, &ph, &max) != 3) return false;
      std::fgetc(f_);
      w_ = pw;
      h_ = ph * 2 / 3;
      chroma = size_t(pw) * (ph - h_);
    } else {
      char line[64];
      if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "FRAME", 5) != 0) return false;
      chroma = 2 * size_t((w_ + 1) / 2) * ((h_ + 1) / 2);
    }
    luma->resize(size_t(w_) * h_);
    if (std::fread(luma->data(), 1, luma->size(), f_) != luma->size()) return false;
    std::vector<uint8_t> skip(chroma);
    if (std::fread(skip.data(), 1, chroma, f_) != chroma) return false;
    *w = w_;
    *h = h_;
    return true;
  }

 private:
  std::FILE* f_ = nullptr;
  bool pgm_ = false;
  int w_ = 0, h_ = 0;
};

int Psnr(int argc, char** argv) {
  const bool each = argc == 5 && !std::strcmp(argv[4], "--each");
  if (argc != 4 && !each) return Fail("usage: footage psnr REF.y4m TEST.(y4m|pgm) [--each]");
  LumaReader a, b;
  if (!a.Open(argv[2])) return Fail(std::string("cannot read ") + argv[2]);
  if (!b.Open(argv[3])) return Fail(std::string("cannot read ") + argv[3]);
  std::vector<uint8_t> la, lb;
  int aw, ah, bw, bh, frames = 0;
  double sum = 0;
  while (a.Next(&la, &aw, &ah)) {
    if (!b.Next(&lb, &bw, &bh)) return Fail("test stream has fewer frames than the reference");
    if (bw < aw || bh < ah) return Fail("test pictures are smaller than the reference's");
    double se = 0;
    for (int yy = 0; yy < ah; ++yy)
      for (int xx = 0; xx < aw; ++xx) {
        const double d = double(la[size_t(yy) * aw + xx]) - lb[size_t(yy) * bw + xx];
        se += d * d;
      }
    const double psnr = se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * aw * ah / se);
    if (each) std::printf("frame %d psnr-y %.3f\n", frames, psnr);
    sum += psnr;
    ++frames;
  }
  if (frames == 0) return Fail("no frames");
  std::printf("frames %d psnr-y %.3f\n", frames, sum / frames);
  return 0;
}

// Cubic through (or, with more points, fitted to) the points, by least squares.
std::vector<double> FitCubic(const std::vector<double>& x, const std::vector<double>& y) {
  double m[4][5] = {};
  for (size_t i = 0; i < x.size(); ++i)
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) m[r][c] += std::pow(x[i], r + c);
      m[r][4] += y[i] * std::pow(x[i], r);
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    for (int k = 0; k < 5; ++k) std::swap(m[c][k], m[pivot][k]);
    for (int r = 0; r < 4; ++r) {
      if (r == c || m[c][c] == 0) continue;
      const double f = m[r][c] / m[c][c];
      for (int k = 0; k < 5; ++k) m[r][k] -= f * m[c][k];
    }
  }
  std::vector<double> k(4);
  for (int r = 0; r < 4; ++r) k[size_t(r)] = m[r][r] != 0 ? m[r][4] / m[r][r] : 0;
  return k;
}

double Integral(const std::vector<double>& k, double a, double b) {
  auto F = [&](double x) { return k[0] * x + k[1] * x * x / 2 + k[2] * x * x * x / 3 + k[3] * x * x * x * x / 4; };
  return F(b) - F(a);
}

// Average over [lo, hi] of curve b minus curve a, each fitted with x = key, y = value.
double MeanGap(const std::vector<double>& ax, const std::vector<double>& ay, const std::vector<double>& bx,
               const std::vector<double>& by, bool* ok) {
  const double lo = std::max(*std::min_element(ax.begin(), ax.end()), *std::min_element(bx.begin(), bx.end()));
  const double hi = std::min(*std::max_element(ax.begin(), ax.end()), *std::max_element(bx.begin(), bx.end()));
  *ok = hi > lo;
  if (!*ok) return 0;
  return (Integral(FitCubic(bx, by), lo, hi) - Integral(FitCubic(ax, ay), lo, hi)) / (hi - lo);
}

int BdRate(int argc, char** argv) {
  std::vector<double> rate[2], psnr[2];
  int side = 0;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) {
      side = 1;
      continue;
    }
    if (i + 1 >= argc) return Fail("bdrate takes rate and PSNR pairs");
    rate[side].push_back(std::log10(std::atof(argv[i])));
    psnr[side].push_back(std::atof(argv[i + 1]));
    ++i;
  }
  // A curve that repeats a point (an encoder that cannot spend more than it
  // did) has too few distinct points for a cubic fit.
  for (int k = 0; k < 2; ++k) {
    std::vector<std::pair<double, double>> points;
    for (size_t i = 0; i < rate[k].size(); ++i) points.emplace_back(rate[k][i], psnr[k][i]);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 4) {
      std::printf("bd-rate n/a (%s curve has fewer than four distinct points)\n", k ? "the second" : "the anchor");
      return 0;
    }
  }
  bool okRate, okPsnr;
  const double logGap = MeanGap(psnr[0], rate[0], psnr[1], rate[1], &okRate);
  const double psnrGap = MeanGap(rate[0], psnr[0], rate[1], psnr[1], &okPsnr);
  if (okRate) std::printf("bd-rate %+.1f %%\n", (std::pow(10, logGap) - 1) * 100);
  else std::printf("bd-rate n/a (the PSNR ranges do not overlap)\n");
  if (okPsnr) std::printf("bd-psnr %+.2f dB\n", psnrGap);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "clip") return MakeClip(argc, argv);
  if (command == "psnr") return Psnr(argc, argv);
  if (command == "bdrate") return BdRate(argc, argv);
  return Fail("usage: footage clip|psnr|bdrate ...");
}
