// The decoder process's side of its socket (pcm_wire.hpp): takes one stream, asks the program for
// the stream's bytes as GStreamer needs them, and answers each read with a block of decoded audio.
#pragma once

namespace velmor {

// Serves the program on `fd` until it closes the socket; answers the process's exit status.
int serve_decoder_socket(int fd);

}  // namespace velmor
