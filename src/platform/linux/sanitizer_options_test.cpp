// Sanitizer settings of platform_linux_tests, built into the binary so that
// every way of running it (CTest, by hand, the ThreadSanitizer pass) gets them.
// Options from the environment still come on top.

#if defined(__SANITIZE_ADDRESS__)
// GLib keeps a block from its library constructor that LeakSanitizer cannot
// see referenced. The fast unwinder stops inside GLib, so that block's stack is
// only malloc <- g_malloc, like every other GLib allocation's: this hides leaks
// of GLib-allocated memory (GObjects, GStreamer buffers) too. The tests check
// their own GStreamer objects' lifetimes instead (the elements' finalisation).
extern "C" const char* __lsan_default_suppressions() { return "leak:^g_malloc$\n"; }
#endif

#if defined(__SANITIZE_THREAD__)
// GLib, GStreamer and GDBus are not instrumented: without this their own
// synchronisation shows as dozens of races per run.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif
