// Leak checker suppressions for the window tests: the system font configuration
// library keeps its caches until the process ends. Only system libraries are listed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
