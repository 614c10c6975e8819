// Pango keeps font sets and patterns in caches it never frees (seen with
// Pango 1.50 on a font map given its own fontconfig configuration). The
// leak checker of sanitized builds must not count them against these tests;
// our own fontconfig calls stay checked, as they do not pass through Pango.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpangoft2-1.0.so\n";
}
