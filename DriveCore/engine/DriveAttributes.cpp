// Attributes and stored extended attributes of items.
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/Clock.h"

namespace drive {

using detail::DriveImpl;

bool DriveImpl::isEngineAttribute(std::string_view name) {
  return name == keepAttribute || name == keptAttribute || name == storedAttribute ||
         name == progressAttribute;
}

ItemRecord DriveImpl::setAttributes(ItemID id, const AttributeChanges& changes) {
  if (changes.size) {
    refuseIfFull(id, *changes.size);
    // The size step runs first: times given in the same call win over the ones it sets.
    resize(id, *changes.size);
  }
  // Files change under their state's lock, so the change does not interleave with writes and
  // uploads of the same file; folders and links have no such state.
  std::shared_ptr<FileState> state;
  FileState::Guard guard;
  if (record(id).type == ItemType::file) {
    state = fileState(id);
    guard = state->hold();
  }
  Catalog::AttributeChange change;
  if (changes.mode) change.mode = *changes.mode & 07777;
  change.flags = changes.flags;
  change.birthTime = changes.birthTime;
  change.modifyTime = changes.modifyTime;
  change.accessTime = changes.accessTime;
  change.changeTime = changes.changeTime.value_or(clock_->wallNanoseconds());
  failpoint("attributes.write");
  {
    Held held = hold();
    auto found = states_.unlinked.find(id);
    if (found != states_.unlinked.end()) {
      ItemRecord& removed = found->second;
      if (change.mode) removed.mode = *change.mode;
      if (change.flags) removed.flags = *change.flags;
      if (change.birthTime) removed.birthTime = *change.birthTime;
      if (change.modifyTime) removed.modifyTime = *change.modifyTime;
      if (change.accessTime) removed.accessTime = *change.accessTime;
      removed.changeTime = change.changeTime;
      return removed;
    }
  }
  // Only the columns asked for: content or a place another machine's merge brought in since
  // the record was read stay as they are.
  auto changed = catalog_->changeAttributes(id, change);
  if (!changed) throw DriveError::notFound();
  return *changed;
}

Bytes DriveImpl::xattr(ItemID id, const std::string& name) {
  // The engine's own names are answered from its state; nothing of theirs is ever stored.
  if (name == keepAttribute) {
    Held held = hold();
    if (!keeping_.pins.count(id)) throw DriveError::noAttribute();  // a folder above may keep it
    return bytesOf("1");
  }
  if (name == keptAttribute) {
    auto state = keepState(id);
    if (!state) throw DriveError::noAttribute();
    return bytesOf(*state == KeepState::kept ? "kept" : "keeping");
  }
  if (name == storedAttribute) return bytesOf(isStored(id) ? "yes" : "no");
  if (name == progressAttribute) {
    auto progress = uploadProgress(id);
    return bytesOf(std::to_string(progress.uploaded) + "/" + std::to_string(progress.total));
  }
  auto value = catalog_->xattr(id, name);
  if (!value) throw DriveError::noAttribute();
  return std::move(*value);
}

void DriveImpl::setXattr(ItemID id, const std::string& name, const std::optional<Bytes>& value) {
  if (name == keptAttribute || name == storedAttribute || name == progressAttribute) {
    throw DriveError(EPERM, "read only");
  }
  if (name == keepAttribute) {
    setKept(id, value.has_value());  // any value, even an empty one, keeps the item
    return;
  }
  {
    Held held = hold();
    if (isUnlinked(held, id)) return;  // removed, waiting for reclaim: nothing to keep it for
  }
  // An attribute row without its item would be an orphan the catalog never cleans up.
  if (!catalog_->item(id)) throw DriveError::notFound();
  catalog_->setXattr(id, name, value);
}

std::vector<std::string> DriveImpl::xattrNames(ItemID id) {
  auto names = catalog_->xattrNames(id);
  // Only a catalog merged from elsewhere could hold them; they are the engine's to answer.
  std::erase_if(names, [](const std::string& name) { return isEngineAttribute(name); });
  return names;
}

}  // namespace drive
