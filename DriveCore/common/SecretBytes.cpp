/*
 * Wipes with explicit_bzero; a null pointer or zero size does nothing.
 */
#include "DriveCore/common/SecretBytes.h"

#include <string.h>

namespace drive {

void secureWipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

}  // namespace drive
