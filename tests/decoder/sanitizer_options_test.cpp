// Under AddressSanitizer, the decoder's tests record whole stacks for each allocation: GLib and
// GStreamer are built without frame pointers, and only a whole stack shows that what LeakSanitizer
// finds at exit was allocated by a library's constructor or by gst-libav (tests/sanitizers/lsan.supp).
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif
