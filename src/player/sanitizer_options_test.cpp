// Sanitizer settings of player_tests, built into the binary so that every way
// of running it gets them; options from the environment still come on top.

#if defined(__SANITIZE_ADDRESS__)
// The tests that read real audio files run GStreamer, and GLib keeps a block
// from its library constructor that LeakSanitizer cannot see referenced (see
// src/platform/linux/sanitizer_options_test.cpp, whose tests check the
// lifetimes of GStreamer objects).
extern "C" const char* __lsan_default_suppressions() { return "leak:^g_malloc$\n"; }
#endif
