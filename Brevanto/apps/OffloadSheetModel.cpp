/*
 * Turns the chosen apps into the finished texts of the confirmation sheet. One pass adds up the
 * sizes and gathers the names, which feed the title, sentence and button; a second looks for an
 * app owned by root, which adds the password note. The owner lookup is passed in, so the texts can
 * be made without touching the disk.
 */
#include "Brevanto/apps/OffloadSheetModel.h"

#include <sys/stat.h>

#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

std::optional<uid_t> OffloadSheetModel::lstatOwner(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_uid;
}

std::string OffloadSheetModel::joinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t at = 0; at < names.size(); ++at) {
    // With three names, index 1 gets a comma and index 2, the last, gets "and". An empty list
    // gives an empty string.
    if (at > 0) joined += at + 1 == names.size() ? " and " : ", ";
    joined += names[at];
  }
  return joined;
}

OffloadSheetModel OffloadSheetModel::make(const std::vector<drive::SpaceItem>& items, const std::string& appName,
                                          const Owner& owner) {
  OffloadSheetModel model;
  std::vector<std::string> names;
  for (const drive::SpaceItem& item : items) {
    model.total += item.bytes;
    names.push_back(item.name);
  }
  const bool one = items.size() == 1;
  model.title = "Offload " + (one ? items[0].name : std::to_string(items.size()) + " apps") + "?";
  model.sentence = joinedNames(names) + " " + (one ? "moves" : "move") + " to " + appName + " › Apps. " +
                   byteCountText(model.total) + " comes back to this computer.";
  model.notes = {
      {"app.badge", "A stand-in with the same icon stays in /opt and in your app menu."},
      {"icloud.and.arrow.down", "Open it and the app comes back in full before it opens. It needs the internet then."},
      {"lock", "Your documents, settings and libraries stay on this computer."},
  };
  for (const drive::SpaceItem& item : items) {
    const auto uid = owner(item.path);
    // An owner that can't be read counts as not root, so a path that has vanished adds no note.
    if (!uid || *uid != 0) continue;
    model.notes.push_back({"key", "Apps owned by root belong to the system, so the system asks for your computer’s "
                                  "password once for each."});
    // The note speaks for all such apps, so the first one found is enough.
    break;
  }
  model.confirm = "Offload " + byteCountText(model.total);
  return model;
}

}  // namespace brevanto
