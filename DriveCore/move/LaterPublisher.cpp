#include "DriveCore/move/LaterPublisher.h"

#include <algorithm>
#include <vector>

#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

std::optional<HeadDevice> laterPublisher(BlobStore& store, const MasterKey& key,
                                         std::uint64_t self) {
  const SnapshotHead head =
      SnapshotHead::decode(KeyHierarchy(key).openHead(store.get("catalog/head")));

  // Each machine's latest publication: its entry in the list, and the head's own writer at
  // the time the head was written (a machine without a name is not listed).
  std::vector<HeadDevice> published = head.devices.value_or(std::vector<HeadDevice>{});
  if (head.device) published.push_back({*head.device, head.deviceName.value_or(""), head.written});

  std::optional<double> own;
  std::optional<HeadDevice> newest;
  for (const HeadDevice& device : published) {
    if (device.id == self) {
      own = own ? std::max(*own, device.seen) : device.seen;
    } else if (!newest || device.seen > newest->seen) {
      newest = device;
    }
  }
  if (newest && (!own || newest->seen > *own)) return newest;
  return std::nullopt;
}

}  // namespace drive
