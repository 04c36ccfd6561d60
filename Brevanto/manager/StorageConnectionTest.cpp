#include "Brevanto/manager/StorageConnectionTest.h"

#include <optional>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/stores/StorageProblemText.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace brevanto {

namespace {

drive::Bytes bytesOf(const std::string& text) { return drive::Bytes(text.begin(), text.end()); }

const char kDifferentBytes[] = "the bucket returned different bytes";
const char kNotShareable[] = "this storage cannot be shared between computers: ";

// Our S3 store finds out once whether a bucket honours conditions and then refuses every
// conditional write on one that does not, with this text; such a bucket would have let an
// out-of-date change through, which is what the user must be told.
bool isIgnoredConditions(const drive::BlobError& error) {
  return drive::isConditionalWritesIgnored(error);
}

}  // namespace

void testStorageConnection(drive::BlobStore& store) {
  const std::string key = "connection-test-" + drive::newUUIDString();
  store.put(key, bytesOf("ok"));
  const drive::Bytes firstRead = store.get(key);
  std::optional<std::string> reason;
  try {
    const std::string tag = store.getTagged(key).tag;
    try {
      const auto answer2 = store.putIfUnchanged(key, bytesOf("two"), tag);
      const auto answer3 = store.putIfUnchanged(key, bytesOf("three"), tag);
      const auto answer4 = store.putIfUnchanged(key, bytesOf("four"), std::nullopt);
      const drive::Bytes lastRead = store.get(key);
      if (answer3 || answer4 || lastRead != bytesOf("two"))
        reason = "it let an out-of-date change through";
      else if (!answer2)
        reason = "it refused a change that should have gone through";
    } catch (const drive::BlobError& error) {
      if (!isIgnoredConditions(error)) throw;
      reason = "it let an out-of-date change through";
    }
  } catch (...) {
    try {
      store.remove(key);
    } catch (...) {
      // The step's own error is the one to report.
    }
    throw;
  }
  store.remove(key);
  if (firstRead != bytesOf("ok")) throw drive::BlobError::invalidResponse(kDifferentBytes);
  if (reason) throw drive::BlobError::invalidResponse(kNotShareable + *reason);
}

std::string storageTestProblemText(const std::exception& error) {
  const auto* blob = dynamic_cast<const drive::BlobError*>(&error);
  if (blob && blob->kind() == drive::BlobError::Kind::invalidResponse &&
      (blob->text() == kDifferentBytes || blob->text().rfind(kNotShareable, 0) == 0))
    return blob->text();
  return drive::storageProblemText(error);
}

void testStorageConnection(const drive::S3Config& config, const drive::S3Credentials& credentials) {
  drive::S3Store store(config, credentials);
  testStorageConnection(store);
}

}  // namespace brevanto
