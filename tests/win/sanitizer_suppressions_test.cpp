// Leaks of the system libraries under the Qt tests, which kEL cannot mend:
// fontconfig keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
