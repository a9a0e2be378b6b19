// velmor-decoder: decodes one stream for the program, which starts it (playback/decoders.hpp) with
// its socket as file descriptor 3, inside bubblewrap where that can be had. A track's bytes may
// come from anyone who shares one, and GStreamer's parsers are large: the process that runs them
// holds no key, and once its libraries and plugins are loaded it closes itself off
// (decoder_seal_gst.hpp).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "playback/decoder_child_gst.hpp"
#include "playback/decoder_gst.hpp"
#include "playback/decoder_seal_gst.hpp"

namespace {
constexpr int kSocket = 3;
}  // namespace

int main() {
  if (fcntl(kSocket, F_GETFD) < 0) {
    std::fprintf(stderr, "velmor-decoder: started by the program only\n");
    return 2;
  }
  // Nothing the program had open comes along.
  syscall(SYS_close_range, kSocket + 1, ~0u, 0);
  velmor::init_gstreamer();
  if (!velmor::seal_decoder_process()) {
    std::fprintf(stderr, "velmor-decoder: could not close itself off\n");
    _exit(1);
  }
  _exit(velmor::serve_decoder_socket(kSocket));
}
