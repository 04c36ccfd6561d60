#include "DriveCore/sharing/SharedItem.h"

#include "DriveCore/sharing/ShareKeys.h"

namespace drive {

// Without a password the iterations are not used.
ShareKeys SharedItem::keys() const {
  return ShareKeys(secret, salt, std::nullopt, ShareKeys::iterations);
}

}  // namespace drive
