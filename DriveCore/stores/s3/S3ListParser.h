// Reads one page of a ListObjectsV2 answer. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

class S3ListParser {
 public:
  struct Page {
    std::vector<BlobInfo> items;  // keys as stored in the bucket, in the answer's order
    bool isTruncated = false;
    std::optional<std::string> nextToken;
  };

  // Throws BlobError::invalidResponse("could not read the bucket listing") when the answer is
  // not a well-formed XML document whose root is a ListBucketResult. Keys are taken exactly as read
  // (not trimmed); a size that is not an unsigned decimal number reads as 0.
  static Page page(const Bytes& answer);
};

}  // namespace drive
