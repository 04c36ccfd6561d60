// Holds a stored file's list of keys (DriveCore/common/StoredKeys.h) against its decoder:
// - every `oldest` file (as the first version wrote it, with the least it held: one for each
//   shape, such as each backend) decodes, and misses any of its keys only to fail;
// - the keys listed as required are exactly the keys of those files, so a key added later
//   can only be optional;
// - every key of the `fullest` files (as this version writes them, every optional key there)
//   is listed, and each optional one may be left out.
// Failures are reported as test failures that name the key.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DriveCore/common/StoredKeys.h"

namespace testing_support {

void expectStoredKeysRule(const std::vector<drive::StoredKey>& keys,
                          const std::vector<std::string>& oldest,
                          const std::vector<std::string>& fullest,
                          const std::function<bool(const std::string&)>& decodes);

}  // namespace testing_support
