/* Decodes a VXM movie to YUV4MPEG2 through libvxm.
 *   cc vxm_to_y4m.c $(pkg-config --cflags --libs libvxm) -o vxm_to_y4m
 *   ./vxm_to_y4m movie.vxm out.y4m */
#include <stdio.h>
#include <vxm/vxm.h>

/* Writes height rows of width bytes each and skips the stride padding after each row. For example,
   with stride 64 and width 50, the 14 bytes after each row are left out. It returns 0 at the first
   short write. */
static int write_plane(FILE* out, const uint8_t* rows, uint32_t stride, uint32_t width, uint32_t height) {
  for (uint32_t r = 0; r < height; ++r)
    if (fwrite(rows + (size_t)r * stride, 1, width, out) != width) return 0;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.vxm OUT.y4m\n", argv[0]);
    return 2;
  }
  /* Refuses to run unless the bits above the low 16 of the library's version equal the header's
     major number. */
  if (vxm_version() >> 16 != VXM_VERSION_MAJOR) {
    fprintf(stderr, "libvxm %s does not match this program's version\n", vxm_version_string());
    return 1;
  }
  vxm_movie* movie = vxm_movie_new();
  if (movie == NULL || vxm_open_file(movie, argv[1], NULL) != VXM_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], movie ? vxm_movie_error(movie) : "out of memory");
    vxm_movie_free(movie);
    return 1;
  }
  vxm_info info;
  vxm_get_info(movie, &info, sizeof info);
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    vxm_movie_free(movie);
    return 1;
  }
  /* The stream header declares progressive frames (Ip), square pixels (A1:1) and 4:2:0 chroma. */
  fprintf(out, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", (unsigned)info.width, (unsigned)info.height,
          (unsigned)info.rate_numerator, (unsigned)info.rate_denominator);
  int result = 0, code;
  while ((code = vxm_decode_next(movie)) == VXM_OK) {
    vxm_picture p;
    vxm_get_picture(movie, &p, sizeof p);
    /* Each frame is written as a FRAME line followed by the Y, U and V planes. */
    if (fputs("FRAME\n", out) < 0 || !write_plane(out, p.y, p.y_stride, p.width, p.height) ||
        !write_plane(out, p.u, p.chroma_stride, p.chroma_width, p.chroma_height) ||
        !write_plane(out, p.v, p.chroma_stride, p.chroma_width, p.chroma_height)) {
      fprintf(stderr, "cannot write %s\n", argv[2]);
      result = 1;
      break;
    }
  }
  /* VXM_ERROR_END ends the loop normally; any other non-OK code is a decode error. */
  if (code != VXM_OK && code != VXM_ERROR_END) {
    fprintf(stderr, "%s: %s (%s)\n", argv[1], vxm_movie_error(movie), vxm_error_name(code));
    result = 1;
  }
  /* A failing fclose can mean buffered frames were never written, so it also sets the exit status. */
  if (fclose(out) != 0) result = 1;
  vxm_movie_free(movie);
  return result;
}
