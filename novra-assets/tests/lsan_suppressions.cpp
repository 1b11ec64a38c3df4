// Under LeakSanitizer (the asan preset): allocations that the system's SVG
// stack keeps for the life of the process (fontconfig's configuration, the
// type system) or loses inside libxml2's entity handling are not ours to
// free; everything else still counts.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libxml2.so\n"
         "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:librsvg-2.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n";
}
