// Under AddressSanitizer, the decoder's tests record whole stacks for each allocation: GLib and
// GStreamer are built without frame pointers, and only a whole stack shows that what LeakSanitizer
// finds at exit was allocated by a library's constructor or by gst-libav (tests/sanitizers/lsan.supp).
// gcc names the sanitizer with a macro, clang only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VELMOR_UNDER_ASAN)
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif
