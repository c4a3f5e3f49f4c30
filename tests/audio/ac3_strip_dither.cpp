// ac3_strip_dither IN.ac3 OUT.ac3: rewrites an AC-3 elementary stream with
// every dithflag cleared and both CRCs recomputed.
//
// Test tooling for tests/data/ac3/make.sh. Dither fills zero-bit mantissas
// with each decoder's own random sequence, so two correct decoders differ
// wherever the encoder left bins without bits. With the flags cleared those
// bins decode to zero in every decoder, and the reference decoder's output
// can be compared with ours within rounding.
#include <cstdio>
#include <vector>

#include "ac3_test_util.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ac3_strip_dither IN.ac3 OUT.ac3\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(in);

  int frames = 0;
  const size_t pos = ac3test::StripDither(&data, &frames);
  if (pos != data.size()) {
    std::fprintf(stderr, "ac3_strip_dither: stopped at byte %zu of %zu\n", pos, data.size());
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(data.data(), 1, data.size(), out) != data.size()) return 1;
  std::fclose(out);
  std::fprintf(stderr, "ac3_strip_dither: %d frames\n", frames);
  return 0;
}
