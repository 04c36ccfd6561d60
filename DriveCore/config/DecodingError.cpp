/*
 * Joins the sentence and the path once, on construction, so what() can return a pointer without
 * allocating.
 */
#include "DriveCore/config/DecodingError.h"

#include <utility>

namespace drive {

DecodingError::DecodingError(Kind kind, std::string path, std::string message)
    : kind_(kind), path_(std::move(path)), message_(std::move(message)) {
  description_ = message_;
  if (!path_.empty()) description_ += " (at " + path_ + ")";
}

}  // namespace drive
