// Linked into the test programs that open real WebKitGTK windows: in the
// sanitizer build, the desktop libraries keep caches for the life of the
// process, which the leak check would otherwise report. The sanitizer reads
// this hook when the program starts, so it is compiled into each of those
// programs rather than archived in a library.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libdbus-1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libgio-2.0.so\n";
}
