// Linked into every test program: the leak check passes over the allocations
// that system libraries keep for the life of the process (Qt's offscreen
// platform loads fontconfig), listed in tests/lsan.supp. LSAN_OPTIONS in the
// environment still adds to this.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" KEL_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}
