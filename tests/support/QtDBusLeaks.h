// Included by exactly one source of a test program that connects to a D-Bus bus through Qt.
// Qt's D-Bus connections live on a thread of Qt's own, and Qt's shutdown at times leaves that
// thread's private parts behind at the exit (3 runs in 80, or most runs on one busy core).
// Full stacks let the suppression name that thread's making alone; they slow every allocation,
// so only these programs take them.
#pragma once

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QDaemonThread::QDaemonThread\nleak:QDBusConnection::connectToBus\n";
}
