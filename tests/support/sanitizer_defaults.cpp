// Leaks that are not ours: fontconfig keeps its caches for the life of the
// process (Qt's offscreen platform loads it).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:FcPattern\n";
}
