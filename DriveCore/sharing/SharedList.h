// The shares other people made for this user, as the app hands them to the file system
// extension: "shared.json" in the drive's state directory (the website's address and one
// entry per share, secrets included, so owner-only). And the names under which the volume
// shows them: one folder per sender in "Shared with Me", one item per share. Values and pure
// functions; any thread.
#pragma once

#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/sharing/ShareRecord.h"
#include "DriveCore/sharing/SharedReader.h"

namespace drive {

struct SharedList {
  struct Entry {
    SharedItem item;
    std::string from;
    std::optional<std::string> fromName;
    ShareDate received;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr const char* fileName = "shared.json";
  static constexpr const char* folderName = "Shared with Me";

  std::string site;
  std::vector<Entry> entries;

  // The list in stateDir, or none when it is missing, unreadable or not a list.
  static std::optional<SharedList> read(const std::string& stateDir);
  // Writes it (0600, atomically; unchanged bytes are not rewritten); an empty list removes
  // the file. Reports nothing.
  void write(const std::string& stateDir) const;

  friend bool operator==(const SharedList&, const SharedList&) = default;
};

std::string encodeSharedList(const SharedList& list);
SharedList decodeSharedList(std::string_view json);

// Names of the volume's "Shared with Me" levels.
namespace shared_places {
struct Place {
  std::string person;
  std::string item;
  friend bool operator==(const Place&, const Place&) = default;
};
// By share id: the sender's folder and the share's name in it.
std::map<std::string, Place> places(const std::vector<SharedList::Entry>& entries);
std::string displayName(const SharedList::Entry& entry);
// A usable name: "/" becomes ":", blanks trimmed, "Shared" for nothing, ".", "..", and names
// with control characters; at most 200 characters and 255 bytes.
std::string cleanName(std::string_view text);
std::string uniqueName(const std::string& name, std::set<std::string>& used);
}  // namespace shared_places

}  // namespace drive
