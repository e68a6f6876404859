// Sanitizer settings of demo_tests, built into the binary so that every way of
// running it gets them. Options from the environment still come on top.

#if defined(__SANITIZE_ADDRESS__)
// GLib keeps a block from its library constructor that LeakSanitizer cannot
// see referenced; its stack is only malloc <- g_malloc under the fast
// unwinder (see src/platform/linux/sanitizer_options_test.cpp).
extern "C" const char* __lsan_default_suppressions() { return "leak:^g_malloc$\n"; }
#endif
