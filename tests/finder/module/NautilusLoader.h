// What Nautilus does with an extension module, done by the test: a GTypeModule whose load()
// opens the shared object and calls its nautilus_module_initialize, then one object of each
// type it lists; and a NautilusFileInfo of the test's own over an item's path, which records
// the emblems added to it and how often its extension info was invalidated.
#pragma once

#include <gio/gio.h>
// The module's entry points are declared there without C linkage; GLib's own headers come
// first, as C++ sees them.
extern "C" {
#include <nautilus-extension.h>
}

#include <string>
#include <vector>

namespace finder_test {

// Loads the module at `path` once per process; the objects of its types, or none with the
// reason in `why`.
std::vector<GObject*> loadModule(const std::string& path, std::string* why);

// A file info of our own for `path`; unref with g_object_unref.
NautilusFileInfo* fileInfo(const std::string& path, bool directory = false);
const std::vector<std::string>& emblemsOf(NautilusFileInfo* file);
int invalidationsOf(NautilusFileInfo* file);

}  // namespace finder_test
