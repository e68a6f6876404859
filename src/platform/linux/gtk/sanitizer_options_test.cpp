// Sanitizer settings of platform_gtk_tests, built into the binary so that
// every way of running it gets them. Options from the environment still come
// on top.

#if defined(__SANITIZE_ADDRESS__)
// GTK's file chooser leaks a few blocks of its own (its cloud-provider
// sidebar, the error of a cancelled folder load). The fast unwinder stops
// inside GLib, so their stacks are only malloc <- g_malloc (or g_realloc),
// like every GLib allocation's, GObjects included: the tests check the
// lifetimes of the objects they make (dialogs, windows) with weak pointers
// instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:^g_malloc$\nleak:^g_realloc$\n"; }
#endif
