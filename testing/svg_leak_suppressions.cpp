// Linked into the test programs that draw SVG files: under LeakSanitizer (the
// asan preset), allocations that the system's SVG stack keeps for the life of
// the process (fontconfig's configuration, the type system) or loses inside
// libxml2's entity handling are not ours to free; everything else still
// counts. The sanitizer reads this hook when the program starts, so it is
// compiled into each of those programs rather than archived in a library.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libxml2.so\n"
         "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:librsvg-2.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n";
}
