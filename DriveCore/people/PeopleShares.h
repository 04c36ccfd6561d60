// What the people engine needs of the sharing engine: its records, making a link or a file
// request for a person, putting one online, stopping one, and the drive's store (where the
// people book the user's computers share lives). Implementations are thread-safe and never
// call back into the people engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace drive {

class BlobStore;

class PeopleShares {
 public:
  virtual ~PeopleShares() = default;

  virtual std::vector<ShareRecord> all() const = 0;
  virtual std::optional<ShareRecord> record(std::string_view id) const = 0;
  // A new link record for a drive item; ShareProblem with the sharing engine's sentence when
  // the item cannot be shared.
  virtual ShareRecord checkItem(std::uint64_t item, std::optional<ShareDate> expires,
                                std::optional<SecretString> password,
                                std::optional<std::string> person) = 0;
  // A new file-request record; ShareProblem for an empty or taken name.
  virtual ShareRecord createRequest(const std::string& name, std::optional<std::string> from,
                                    std::optional<std::string> note,
                                    std::optional<ShareDate> expires,
                                    std::optional<SecretString> password,
                                    std::optional<std::string> person) = 0;
  // Puts the share online and waits; the store's errors are thrown.
  virtual void publish(const std::string& id) = 0;
  // Stops the share; reports nothing.
  virtual void remove(std::string_view id) = 0;
  virtual BlobStore& store() = 0;
};

}  // namespace drive
