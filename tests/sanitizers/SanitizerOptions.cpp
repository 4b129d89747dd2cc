// Settings the sanitizers read at start-up, built into every instrumented program (unit tests, fuzz
// targets) so that running one by hand behaves as CI does. Options given in the environment still win.

extern "C" {

// Leaks fail the run; the suppressions name only third-party libraries' own leaks (see the file).
const char* __lsan_default_options()
{
    return "suppressions=" PARLORA_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:check_initialization_order=1";
}

// halt_on_error: the one check class the build lets recover (for its suppressions) still stops the
// program on every finding that is not suppressed.
const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:suppressions=" PARLORA_SANITIZER_DIR "/ubsan.supp";
}
}
