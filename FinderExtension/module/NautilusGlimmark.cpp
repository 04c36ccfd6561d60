// The Nautilus module: the drive's badges as emblems and the context menu's commands, over the
// plain core. Nautilus calls every provider on its main thread; attribute reads for badges run
// on the core's worker and come back through the main loop, so a slow mount never holds up
// the window. Mount changes come from GUnixMountMonitor.
#include <gio/gio.h>
#include <gio/gunixmounts.h>
// The module's entry points are declared there without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FinderExtension/Clock.h"
#include "FinderExtension/Commands.h"
#include "FinderExtension/DriveVolumes.h"
#include "FinderExtension/FinderSync.h"
#include "FinderExtension/GioOpener.h"
#include "FinderExtension/Menu.h"

namespace {

constexpr const char* kKeptEmblem = "emblem-orvane-kept";
constexpr const char* kKeepingEmblem = "emblem-orvane-keeping";
constexpr guint kTickMilliseconds = 500;

// An item whose emblem may change without Nautilus asking: its info is invalidated when it does.
struct Tracked {
  NautilusFileInfo* file = nullptr;  // one reference held
  std::string shown;                 // the badge last answered for it
};

// One per process, made by nautilus_module_initialize; main thread only.
struct Extension {
  glimmark::SteadyClock clock;
  std::shared_ptr<glimmark::FinderSync> sync;
  std::vector<std::string> volumes;  // the watched folders
  std::map<std::string, Tracked> tracked;
  guint timer = 0;
  GUnixMountMonitor* monitor = nullptr;
};

Extension* extension = nullptr;

// A request of update_file_info while its read runs; Nautilus may cancel it meanwhile.
struct Request {
  GClosure* done;
  NautilusInfoProvider* provider;
  NautilusFileInfo* file;
  bool cancelled = false;
};

std::string pathOf(NautilusFileInfo* file) {
  GFile* location = nautilus_file_info_get_location(file);
  if (location == nullptr) return {};
  char* path = g_file_get_path(location);
  g_object_unref(location);
  std::string out = path != nullptr ? path : "";
  g_free(path);
  return out;
}

// Jobs from the worker for the main loop. They pass through our own lock, not only GLib's, so
// that what one thread made and the other reads is ordered where the race detector sees it.
struct MainQueue {
  std::mutex lock;
  std::deque<std::function<void()>> jobs;  // guarded by lock
  bool scheduled = false;                  // guarded by lock: an idle source is pending
};
MainQueue mainQueue;

gboolean runPosted(gpointer) {
  std::deque<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> held(mainQueue.lock);
    taken.swap(mainQueue.jobs);
    mainQueue.scheduled = false;
  }
  for (auto& job : taken) job();
  return G_SOURCE_REMOVE;
}

void postToMain(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> held(mainQueue.lock);
    mainQueue.jobs.push_back(std::move(job));
    schedule = !mainQueue.scheduled;
    mainQueue.scheduled = true;
  }
  if (schedule) g_idle_add(runPosted, nullptr);
}

void track(const std::string& path, NautilusFileInfo* file, const std::string& shown) {
  Tracked& entry = extension->tracked[path];
  g_object_ref(file);
  if (entry.file != nullptr) g_object_unref(entry.file);
  entry.file = file;
  entry.shown = shown;
}

void ensureTimer();

gboolean onTick(gpointer) {
  extension->sync->tick();
  // What is neither watched nor waiting for a later update needs no invalidation any more.
  for (auto it = extension->tracked.begin(); it != extension->tracked.end();) {
    if (!extension->sync->watching().contains(it->first) &&
        extension->sync->laterUpdates(it->first) == 0) {
      g_object_unref(it->second.file);
      it = extension->tracked.erase(it);
    } else {
      ++it;
    }
  }
  if (extension->sync->nextDue() || !extension->tracked.empty()) return G_SOURCE_CONTINUE;
  extension->timer = 0;
  return G_SOURCE_REMOVE;
}

void ensureTimer() {
  if (extension->timer == 0) extension->timer = g_timeout_add(kTickMilliseconds, onTick, nullptr);
}

// A re-check or a later update found `badge`: Nautilus asks again when the emblem changes.
void badgeSeen(const std::string& path, const std::string& badge) {
  auto found = extension->tracked.find(path);
  if (found == extension->tracked.end() || found->second.shown == badge) return;
  found->second.shown = badge;
  nautilus_file_info_invalidate_extension_info(found->second.file);
}

void refreshVolumes() { extension->volumes = glimmark::driveVolumes(); }

// ---- The provider ---------------------------------------------------------------------------

struct GlimmarkProvider {
  GObject parent;
};
struct GlimmarkProviderClass {
  GObjectClass parent;
};

GType glimmarkProviderType = 0;

NautilusOperationResult updateFileInfo(NautilusInfoProvider* provider, NautilusFileInfo* file,
                                       GClosure* done, NautilusOperationHandle** handle) {
  const std::string path = pathOf(file);
  if (path.empty() || !glimmark::isOnDrive(path, extension->volumes))
    return NAUTILUS_OPERATION_COMPLETE;
  auto* request = new Request{g_closure_ref(done), provider, file};
  g_object_ref(provider);
  g_object_ref(file);
  *handle = reinterpret_cast<NautilusOperationHandle*>(request);
  extension->sync->requestBadge(path, [request, path](const std::string& badge) {
    if (!request->cancelled) {
      if (badge == "kept") nautilus_file_info_add_emblem(request->file, kKeptEmblem);
      if (badge == "keeping") nautilus_file_info_add_emblem(request->file, kKeepingEmblem);
      if (badge == "keeping" || extension->tracked.count(path)) track(path, request->file, badge);
      nautilus_info_provider_update_complete_invoke(
          request->done, request->provider, reinterpret_cast<NautilusOperationHandle*>(request),
          NAUTILUS_OPERATION_COMPLETE);
    }
    g_closure_unref(request->done);
    g_object_unref(request->provider);
    g_object_unref(request->file);
    delete request;
    ensureTimer();
  });
  return NAUTILUS_OPERATION_IN_PROGRESS;
}

void cancelUpdate(NautilusInfoProvider*, NautilusOperationHandle* handle) {
  reinterpret_cast<Request*>(handle)->cancelled = true;
}

// What a menu item does when chosen: its command over the selection it was made for.
struct Chosen {
  std::string action;
  std::vector<std::string> paths;
  std::vector<NautilusFileInfo*> files;  // one reference each
};

void activated(NautilusMenuItem*, gpointer data) {
  const Chosen& chosen = *static_cast<Chosen*>(data);
  glimmark::CommandHooks hooks;
  hooks.open = [](const std::string& url) { glimmark::openWithDesktop(url); };
  const auto fileOf = [&chosen](const std::string& path) -> NautilusFileInfo* {
    for (std::size_t i = 0; i < chosen.paths.size(); ++i)
      if (chosen.paths[i] == path) return chosen.files[i];
    return nullptr;
  };
  // Nautilus asks for the badge again, which reads it and watches an item coming down.
  hooks.updateBadge = [fileOf](const std::string& path) {
    if (NautilusFileInfo* file = fileOf(path)) nautilus_file_info_invalidate_extension_info(file);
  };
  hooks.updateBadgeLater = [fileOf](const std::string& path) {
    NautilusFileInfo* file = fileOf(path);
    if (file == nullptr) return;
    if (!extension->tracked.count(path)) track(path, file, "");
    extension->sync->scheduleBadgeUpdates(path);
    ensureTimer();
  };
  if (chosen.action == "keep" || chosen.action == "unkeep") {
    glimmark::setKeeping(chosen.action == "keep", chosen.paths, hooks);
  } else {
    glimmark::openAppAction(chosen.action, chosen.paths, hooks);
  }
}

void freeChosen(gpointer data, GClosure*) {
  auto* chosen = static_cast<Chosen*>(data);
  for (NautilusFileInfo* file : chosen->files) g_object_unref(file);
  delete chosen;
}

GList* fileItems(NautilusMenuProvider*, GList* files) {
  std::vector<std::string> paths;
  std::vector<NautilusFileInfo*> infos;
  for (GList* at = files; at != nullptr; at = at->next) {
    auto* file = static_cast<NautilusFileInfo*>(at->data);
    std::string path = pathOf(file);
    if (path.empty()) return nullptr;  // not a local item, so not one of a drive
    paths.push_back(std::move(path));
    infos.push_back(file);
  }
  const auto menu = glimmark::menuFor(glimmark::MenuKind::contextualMenuForItems, paths,
                                      glimmark::driveVolumes(), glimmark::passwordLinksOn());
  GList* items = nullptr;
  for (const glimmark::MenuItem& entry : menu) {
    const std::string name = "Glimmark::" + (entry.action.empty() ? "kept" : entry.action);
    NautilusMenuItem* item =
        nautilus_menu_item_new(name.c_str(), entry.title.c_str(), nullptr, entry.icon.c_str());
    if (!entry.enabled) {
      g_object_set(item, "sensitive", FALSE, nullptr);
    } else {
      auto* chosen = new Chosen{entry.action, paths, infos};
      for (NautilusFileInfo* file : chosen->files) g_object_ref(file);
      g_signal_connect_data(item, "activate", G_CALLBACK(activated), chosen, freeChosen,
                            GConnectFlags(0));
    }
    items = g_list_append(items, item);
  }
  return items;
}

void infoProviderInit(gpointer iface, gpointer) {
  auto* provider = static_cast<NautilusInfoProviderInterface*>(iface);
  provider->update_file_info = updateFileInfo;
  provider->cancel_update = cancelUpdate;
}

void menuProviderInit(gpointer iface, gpointer) {
  auto* provider = static_cast<NautilusMenuProviderInterface*>(iface);
  provider->get_file_items = fileItems;
  provider->get_background_items = nullptr;  // a folder's background gets no menu
}

void registerProvider(GTypeModule* module) {
  const GTypeInfo info = {
      sizeof(GlimmarkProviderClass), nullptr, nullptr, nullptr, nullptr, nullptr,
      sizeof(GlimmarkProvider),      0,       nullptr, nullptr};
  glimmarkProviderType =
      g_type_module_register_type(module, G_TYPE_OBJECT, "GlimmarkProvider", &info, GTypeFlags(0));
  const GInterfaceInfo infoProvider = {infoProviderInit, nullptr, nullptr};
  g_type_module_add_interface(module, glimmarkProviderType, NAUTILUS_TYPE_INFO_PROVIDER,
                              &infoProvider);
  const GInterfaceInfo menuProvider = {menuProviderInit, nullptr, nullptr};
  g_type_module_add_interface(module, glimmarkProviderType, NAUTILUS_TYPE_MENU_PROVIDER,
                              &menuProvider);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  registerProvider(module);
  if (extension != nullptr) return;  // loaded again after an unload: the state stays
  extension = new Extension;
  extension->sync = glimmark::FinderSync::create(extension->clock, postToMain, badgeSeen);
  refreshVolumes();
  extension->monitor = g_unix_mount_monitor_get();
  g_signal_connect(extension->monitor, "mounts-changed",
                   G_CALLBACK(+[](GUnixMountMonitor*, gpointer) { refreshVolumes(); }), nullptr);
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) {}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
  *types = &glimmarkProviderType;
  *count = 1;
}

}  // extern "C"
