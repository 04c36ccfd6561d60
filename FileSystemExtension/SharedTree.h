// The read-only tree of what other people share with this user, as the volume sees it: a
// folder "Shared with Me" in the drive's root whose node ids start at 2^62, above every
// catalog id. Implementations guard their own state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace mountelle {

class SharedTree {
 public:
  struct Node {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    std::string name;
    bool isFolder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
  };

  static constexpr std::uint64_t rootID = std::uint64_t{1} << 62;
  static constexpr const char* folderName = "Shared with Me";
  static constexpr bool owns(std::uint64_t id) { return id >= rootID; }

  virtual ~SharedTree() = default;

  virtual bool isEmpty() = 0;
  // Unknown ids throw drive::DriveError(ENOENT); children of a file: ENOTDIR.
  virtual Node node(std::uint64_t id) = 0;
  // In ascending id order.
  virtual std::vector<Node> children(std::uint64_t id) = 0;
  virtual std::optional<Node> lookup(std::uint64_t parent, std::string_view name) = 0;
  virtual drive::Bytes read(std::uint64_t id, std::int64_t offset, std::int64_t length) = 0;
};

// The tree while nothing shared by others can be opened yet: always empty, so the folder
// never shows and no node id is ever handed out.
class EmptySharedTree final : public SharedTree {
 public:
  bool isEmpty() override { return true; }
  Node node(std::uint64_t id) override;
  std::vector<Node> children(std::uint64_t id) override;
  std::optional<Node> lookup(std::uint64_t parent, std::string_view name) override;
  drive::Bytes read(std::uint64_t id, std::int64_t offset, std::int64_t length) override;
};

}  // namespace mountelle
