/*
 * Plays the file manager's part in loading an extension module and describing files to it.
 * loadModule creates a GTypeModule, whose first use makes loadLibrary open the library and run its
 * initializer; one object of each type it lists is then kept in statics for the rest of the
 * process. fileInfo builds a GObject that answers the NautilusFileInfo interface from fields set
 * by hand and records what is done to it, for emblemsOf and invalidationsOf to read back.
 */
#include "tests/finder/module/NautilusLoader.h"

#include <gmodule.h>

namespace finder_test {

namespace {

// ---- The module ------------------------------------------------------------------------------

struct LoaderModule {
  // Must stay first: GObject hands out a GTypeModule pointer, and loadLibrary casts it back to
  // this struct.
  GTypeModule parent;
  GModule* library;
  // Held by pointer because GObject zero-fills an instance and runs no C++ constructors;
  // loadModule sets both strings before the module is used.
  std::string* path;
  std::string* why;
};
struct LoaderModuleClass {
  GTypeModuleClass parent;
};

gboolean loadLibrary(GTypeModule* module) {
  auto* self = reinterpret_cast<LoaderModule*>(module);
  // As Nautilus opens its modules: symbols bound lazily and kept local.
  self->library =
      g_module_open(self->path->c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (self->library == nullptr) {
    *self->why = g_module_error();
    return FALSE;
  }
  gpointer initialize = nullptr;
  if (!g_module_symbol(self->library, "nautilus_module_initialize", &initialize) ||
      !g_module_symbol(self->library, "nautilus_module_list_types", &initialize) ||
      !g_module_symbol(self->library, "nautilus_module_shutdown", &initialize)) {
    *self->why = "a module entry point is missing";
    return FALSE;
  }
  // One variable served all three lookups and now holds the address of nautilus_module_shutdown,
  // so the initializer is looked up again before the call.
  g_module_symbol(self->library, "nautilus_module_initialize", &initialize);
  reinterpret_cast<void (*)(GTypeModule*)>(initialize)(module);
  return TRUE;
}

void unloadLibrary(GTypeModule*) {}  // Nautilus never unloads a module either

GType loaderModuleType() {
  static GType type = 0;
  if (type == 0) {
    const GTypeInfo info = {sizeof(LoaderModuleClass),
                            nullptr,
                            nullptr,
                            [](gpointer klass, gpointer) {
                              auto* moduleClass = static_cast<GTypeModuleClass*>(klass);
                              moduleClass->load = loadLibrary;
                              moduleClass->unload = unloadLibrary;
                            },
                            nullptr,
                            nullptr,
                            sizeof(LoaderModule),
                            0,
                            nullptr,
                            nullptr};
    type =
        g_type_register_static(G_TYPE_TYPE_MODULE, "FinderTestLoaderModule", &info, GTypeFlags(0));
  }
  return type;
}

// ---- The file info ---------------------------------------------------------------------------

struct TestFileInfo {
  GObject parent;
  GFile* location;
  gboolean directory;
  std::vector<std::string>* emblems;
  int invalidations;
};
struct TestFileInfoClass {
  GObjectClass parent;
};

TestFileInfo* asInfo(NautilusFileInfo* file) { return reinterpret_cast<TestFileInfo*>(file); }

void fileInfoInterfaceInit(gpointer iface, gpointer) {
  auto* info = static_cast<NautilusFileInfoInterface*>(iface);
  info->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
  // The caller gets a reference of its own, so releasing it leaves the info's location intact; the
  // string getters likewise return new copies.
  info->get_location = [](NautilusFileInfo* file) -> GFile* {
    return G_FILE(g_object_ref(asInfo(file)->location));
  };
  info->get_uri = [](NautilusFileInfo* file) { return g_file_get_uri(asInfo(file)->location); };
  info->get_name = [](NautilusFileInfo* file) {
    return g_file_get_basename(asInfo(file)->location);
  };
  info->get_uri_scheme = [](NautilusFileInfo*) { return g_strdup("file"); };
  info->is_directory = [](NautilusFileInfo* file) { return asInfo(file)->directory; };
  info->get_file_type = [](NautilusFileInfo* file) {
    return asInfo(file)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
  };
  info->add_emblem = [](NautilusFileInfo* file, const char* name) {
    asInfo(file)->emblems->push_back(name);
  };
  // Counts the call and nothing more: the emblems stay and no new request follows, so a test has
  // to ask again itself.
  info->invalidate_extension_info = [](NautilusFileInfo* file) {
    asInfo(file)->invalidations += 1;
  };
}

GType testFileInfoType() {
  static GType type = 0;
  if (type == 0) {
    const GTypeInfo info = {
        sizeof(TestFileInfoClass),
        nullptr,
        nullptr,
        [](gpointer klass, gpointer) {
          G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
            auto* self = reinterpret_cast<TestFileInfo*>(object);
            g_object_unref(self->location);
            delete self->emblems;
            // Chains up so that GObject releases its own data. The lookup starts from the object's
            // actual class, so it reaches GObject's finalize as long as no type derives from this
            // one.
            G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
          };
        },
        nullptr,
        nullptr,
        sizeof(TestFileInfo),
        0,
        nullptr,
        nullptr};
    type = g_type_register_static(G_TYPE_OBJECT, "FinderTestFileInfo", &info, GTypeFlags(0));
    const GInterfaceInfo fileInfo = {fileInfoInterfaceInit, nullptr, nullptr};
    g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &fileInfo);
  }
  return type;
}

}  // namespace

// The first call decides for the process: later ones ignore `path` and get the same objects or the
// same reason. The objects stay owned by the static vector, so callers must not unref them.
std::vector<GObject*> loadModule(const std::string& path, std::string* why) {
  static std::vector<GObject*> objects;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto* module = static_cast<LoaderModule*>(g_object_new(loaderModuleType(), nullptr));
    module->path = new std::string(path);
    module->why = &reason;
    g_type_module_set_name(G_TYPE_MODULE(module), path.c_str());
    // Runs loadLibrary before returning, so `library` is set below. The use is never given back,
    // which keeps the library and its types in place.
    if (g_type_module_use(G_TYPE_MODULE(module))) {
      gpointer list = nullptr;
      g_module_symbol(module->library, "nautilus_module_list_types", &list);
      const GType* types = nullptr;
      int count = 0;
      reinterpret_cast<void (*)(const GType**, int*)>(list)(&types, &count);
      for (int i = 0; i < count; ++i) objects.push_back(G_OBJECT(g_object_new(types[i], nullptr)));
      if (objects.empty()) reason = "the module lists no types";
    }
  }
  *why = reason;
  return objects;
}

// Nothing is checked on disk: the path may be missing, and `directory` is the caller's word.
NautilusFileInfo* fileInfo(const std::string& path, bool directory) {
  auto* info = static_cast<TestFileInfo*>(g_object_new(testFileInfoType(), nullptr));
  info->location = g_file_new_for_path(path.c_str());
  info->directory = directory;
  info->emblems = new std::vector<std::string>;
  info->invalidations = 0;
  return reinterpret_cast<NautilusFileInfo*>(info);
}

// The reference lasts as long as the info; emblems keep the order of adding, duplicates included.
const std::vector<std::string>& emblemsOf(NautilusFileInfo* file) { return *asInfo(file)->emblems; }

int invalidationsOf(NautilusFileInfo* file) { return asInfo(file)->invalidations; }

}  // namespace finder_test
