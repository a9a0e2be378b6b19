// How the decoder process closes itself off once GStreamer is loaded: a seccomp filter that
// refuses starting programs, making sockets or connections, tracing other processes and writing
// or changing files. Refused calls fail with EPERM; the filter holds for every thread, for good.
#pragma once

namespace velmor {

// False when the kernel refused the filter.
bool seal_decoder_process();

}  // namespace velmor
