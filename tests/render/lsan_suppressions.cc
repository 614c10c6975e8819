// Pango keeps font sets and patterns in caches it never frees, and
// fontconfig leaks a little of its parsed configuration (seen with Pango
// 1.50 and fontconfig 2.14). The leak checker of sanitized builds must not
// count them against these tests. Its default quick unwinding stops in
// fontconfig, which has no frame pointers, so fontconfig is named whole.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libexpat.so\n";
}
