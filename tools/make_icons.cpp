// Writes the product mark as PNG files of the sizes the desktop's icon themes use, for the
// install. Build-time tool: `make_icons <folder>` writes <folder>/<n>x<n>.png.

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "config/app_context.h"

namespace {

// Writes an 8-bit RGBA square of side size; rgba must hold size*size*4 bytes, and the result is
// true only if writing and closing both succeed.
bool write_png(const std::filesystem::path& path, int size, const std::vector<std::uint8_t>& rgba) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports errors by jumping back here with setjmp returning nonzero, which skips the
  // writing and leaves ok false.
  if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    const auto side = static_cast<png_uint_32>(size);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < size; ++row) {
      // Each row is size*4 bytes, so for size 16 row 2 starts at byte 128.
      png_write_row(png, rgba.data() + static_cast<std::size_t>(row * size * 4));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  // Frees whatever was created; once fopen succeeds, the file is closed on every path.
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks wrong usage, 1 a failed write.
  if (argc != 2) {
    std::cerr << "usage: make_icons <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const auto name = folder / (std::to_string(size) + "x" + std::to_string(size) + ".png");
    if (!write_png(name, size, mivon::config::draw_mark(size))) {
      std::cerr << "cannot write " << name << "\n";
      return 1;
    }
  }
  return 0;
}
