// Included by exactly one source of a test program whose Qt application draws on an X server:
// Qt on X reaches the session bus, and libdbus keeps a buffer of it until the process ends.
// The allocating frame is libdbus's own, so the short stacks of fast unwinding name it.
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
