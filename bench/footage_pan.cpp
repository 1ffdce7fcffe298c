// Real footage for the benchmarks: a camera pan over a photograph, written
// as YUV4MPEG2 4:2:0. The photograph is a JPEG; the view moves by a
// fraction of a pixel per frame (bilinear sampling), as a hand-held pan does,
// so encoders see sub-pixel motion and fresh detail at one edge.
//
//   footage_pan PHOTO.jpg WIDTH HEIGHT FRAMES RATE > OUT.y4m
//
// Built by bench/footage.sh with the system's libjpeg.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

struct Photo {
  int width = 0, height = 0;
  std::vector<float> rgb;  // 3 floats per pixel, 0..255
};

bool PhotoLoad(const char* path, Photo& photo) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  photo.width = static_cast<int>(info.output_width);
  photo.height = static_cast<int>(info.output_height);
  photo.rgb.resize(size_t(photo.width) * photo.height * 3);
  std::vector<uint8_t> row(size_t(photo.width) * 3);
  while (info.output_scanline < info.output_height) {
    size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (size_t i = 0; i < row.size(); ++i) photo.rgb[y * row.size() + i] = row[i];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return true;
}

// Halves the photograph until the view covers at least a third of it, so the
// pan shows a scene rather than a few leaves.
void PhotoShrink(Photo& p, int width, int height) {
  while (p.width / 2 >= width * 3 / 2 && p.height / 2 >= height * 3 / 2) {
    Photo h;
    h.width = p.width / 2;
    h.height = p.height / 2;
    h.rgb.resize(size_t(h.width) * h.height * 3);
    for (int y = 0; y < h.height; ++y)
      for (int x = 0; x < h.width; ++x)
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int xx, int yy) { return p.rgb[(size_t(yy) * p.width + xx) * 3 + c]; };
          h.rgb[(size_t(y) * h.width + x) * 3 + c] =
              (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4;
        }
    p = std::move(h);
  }
}

uint8_t Clamp(float v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: footage_pan PHOTO.jpg WIDTH HEIGHT FRAMES RATE > OUT.y4m\n");
    return 1;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  const int rate = std::atoi(argv[5]);
  if (width < 16 || height < 16 || width % 2 || height % 2 || frames < 1 || rate < 1) {
    std::fprintf(stderr, "footage_pan: even sizes of at least 16, one frame or more\n");
    return 1;
  }
  Photo photo;
  if (!PhotoLoad(argv[1], photo)) {
    std::fprintf(stderr, "footage_pan: cannot read %s\n", argv[1]);
    return 1;
  }
  PhotoShrink(photo, width, height);
  if (photo.width < width + 2 || photo.height < height + 2) {
    std::fprintf(stderr, "footage_pan: the photograph is smaller than the view\n");
    return 1;
  }
  // The pan crosses most of the spare width and a third of the spare height
  // over the clip, left to right and downwards.
  const float spanX = float(photo.width - width - 1) * 0.9f, spanY = float(photo.height - height - 1) * 0.3f;
  std::printf("YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width, height, rate);
  std::vector<float> y(size_t(width) * height), u(y.size()), v(y.size());
  std::vector<uint8_t> out(size_t(width) * height * 3 / 2);
  for (int f = 0; f < frames; ++f) {
    const float t = frames > 1 ? float(f) / float(frames - 1) : 0.f;
    const float ox = spanX * t, oy = spanY * t;
    const int ix = int(ox), iy = int(oy);
    const float fx = ox - ix, fy = oy - iy;
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) {
        float rgb[3];
        for (int k = 0; k < 3; ++k) {
          auto at = [&](int xx, int yy) { return photo.rgb[(size_t(yy) * photo.width + xx) * 3 + k]; };
          const int x0 = ix + c, y0 = iy + r;
          rgb[k] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                   (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        }
        // Studio-range BT.601.
        const size_t i = size_t(r) * width + c;
        y[i] = 16 + (65.481f * rgb[0] + 128.553f * rgb[1] + 24.966f * rgb[2]) / 255;
        u[i] = 128 + (-37.797f * rgb[0] - 74.203f * rgb[1] + 112.0f * rgb[2]) / 255;
        v[i] = 128 + (112.0f * rgb[0] - 93.786f * rgb[1] - 18.214f * rgb[2]) / 255;
      }
    uint8_t* o = out.data();
    for (size_t i = 0; i < y.size(); ++i) *o++ = Clamp(y[i]);
    for (const std::vector<float>* plane : {&u, &v})
      for (int r = 0; r < height; r += 2)
        for (int c = 0; c < width; c += 2) {
          const float* p = plane->data() + size_t(r) * width + c;
          *o++ = Clamp((p[0] + p[1] + p[width] + p[width + 1]) / 4);
        }
    std::printf("FRAME\n");
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
