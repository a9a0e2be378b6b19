// velmor_tone_file FORMAT SECONDS HZ OUT: writes a tone file (encoded_tone.hpp) for the
// end-to-end tests, which have no encoder of their own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "decoder/encoded_tone.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: velmor_tone_file wav|flac|mp3|m4a|aac|ogg SECONDS HZ OUT\n");
    return 2;
  }
  auto format = velmor::tone::format_named(argv[1]);
  double seconds = std::atof(argv[2]);
  double hz = std::atof(argv[3]);
  if (!format || !(seconds > 0 && seconds < 600) || !(hz > 0 && hz < 20'000)) {
    std::fprintf(stderr, "velmor_tone_file: bad arguments\n");
    return 2;
  }
  velmor::tone::ToneSpec spec{.format = *format, .frames = static_cast<std::uint32_t>(seconds * 44'100), .hz = hz};
  auto file = velmor::tone::encode(spec);
  if (!file) {
    std::fprintf(stderr, "velmor_tone_file: %s\n", file.error().c_str());
    return 1;
  }
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
  return out ? 0 : 1;
}
