// Tries on a bucket the conditional writes that several machines sharing one drive rely on:
// writes, reads and conditionally overwrites one test object, then removes it. Blocks its
// thread on the network; any thread.
#pragma once

#include <exception>
#include <string>

namespace drive {
struct S3Config;
struct S3Credentials;
class BlobStore;
}  // namespace drive

namespace brevanto {

// Returns when the bucket honours both conditions; otherwise throws the store's error or
// BlobError::invalidResponse with the reason.
void testStorageConnection(const drive::S3Config& config, const drive::S3Credentials& credentials);
// The same steps on any store (tests use a store that breaks the rules on purpose).
void testStorageConnection(drive::BlobStore& store);

// The sentence for a failure of the test: its own findings as they are (they are written for
// the person), every other error as storageProblemText words it.
std::string storageTestProblemText(const std::exception& error);

}  // namespace brevanto
