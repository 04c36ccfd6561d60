// The plain values of the disk map and the space cleaner: what can be freed, how it is
// grouped, what is done with a group, the settings of a scan and the size of a measured tree.
// Values only; safe to copy and to hand between threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drive {

using SpaceDate = std::chrono::system_clock::time_point;

// Runs an outside tool by name with its arguments; its standard output, or nothing when it
// was not found, did not start, was ended by the watchdog or exited with another status than 0.
using ToolRunner = std::function<std::optional<std::string>(const std::string& tool,
                                                            const std::vector<std::string>& arguments)>;

enum class SpaceAction { rebuild, keep, bin, offload };

const char* rawValue(SpaceAction action);
std::optional<SpaceAction> spaceActionFromRaw(const std::string& text);

struct SpaceItem {
  SpaceItem() = default;
  SpaceItem(std::string path, std::string name, std::uint64_t bytes, std::optional<SpaceDate> lastUsed = std::nullopt)
      : path(std::move(path)), name(std::move(name)), bytes(bytes), lastUsed(lastUsed) {}

  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  std::optional<SpaceDate> lastUsed;
  std::optional<std::vector<std::string>> command;
  std::optional<bool> contentsOnly;
  std::optional<std::vector<std::string>> extraPaths;
  std::optional<std::string> note;
  std::optional<std::string> twinOf;

  const std::string& id() const { return path; }
  friend bool operator==(const SpaceItem&, const SpaceItem&) = default;
};

struct SpaceGroup {
  std::string id;
  SpaceAction action = SpaceAction::rebuild;
  std::string title;
  std::string note;
  std::vector<SpaceItem> items;
  std::optional<std::string> category;

  std::uint64_t bytes() const;
  friend bool operator==(const SpaceGroup&, const SpaceGroup&) = default;
};

struct SpaceReport {
  std::vector<SpaceGroup> groups;
  SpaceDate scannedAt;
  double seconds = 0;

  std::uint64_t bytes(SpaceAction action) const;
  std::uint64_t totalBytes() const;
  friend bool operator==(const SpaceReport&, const SpaceReport&) = default;
};

// The size of a measured file tree: allocated bytes, regular files, and the newest change
// and access met among them. `shared` is the part of the bytes that other files hold too
// (reflinked copies, snapshots): removing the tree need not free it.
struct SpaceMeasure {
  std::uint64_t bytes = 0;
  std::int64_t files = 0;
  std::optional<SpaceDate> changed;
  std::optional<SpaceDate> read;
  std::uint64_t shared = 0;

  std::optional<SpaceDate> newest() const;
  // What removing the tree is sure to give back: the bytes no other file shares.
  std::uint64_t freed() const { return bytes - std::min(bytes, shared); }
};

}  // namespace drive
