// Included by exactly one source of a test program whose Qt application draws on an X server.
// Qt's own keepings until the process ends, none of the program's: libdbus's buffer (Qt on X
// reaches the session bus), and what Qt 6.4's software scene graph keeps of an image it drew
// from a theme icon. Full stacks, so the patterns meet Qt's frames only.
#pragma once

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:QIcon::pixmap\nleak:QSGRenderContext::textureForFactory\n";
}
