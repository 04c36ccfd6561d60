#include "FileSystemExtension/SharedTree.h"

#include "DriveCore/common/Errors.h"

namespace mountelle {

SharedTree::Node EmptySharedTree::node(std::uint64_t) { throw drive::DriveError::notFound(); }

std::vector<SharedTree::Node> EmptySharedTree::children(std::uint64_t) {
  throw drive::DriveError::notFound();
}

std::optional<SharedTree::Node> EmptySharedTree::lookup(std::uint64_t, std::string_view) {
  throw drive::DriveError::notFound();
}

drive::Bytes EmptySharedTree::read(std::uint64_t, std::int64_t, std::int64_t) {
  throw drive::DriveError::notFound();
}

}  // namespace mountelle
