// s3rver, a real S3 implementation, run for one test suite on a free loopback port with one
// bucket, in front of it a check of every request's Signature Version 4 (s3rver alone checks
// only the access key). Throws when s3rver is not installed or does not come up: tests that
// need it fail rather than skip. One owner thread.
#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

class S3rverProcess {
 public:
  // s3rver's built-in account.
  static constexpr const char* accessKey = "S3RVER";
  static constexpr const char* secretKey = "S3RVER";

  explicit S3rverProcess(std::string bucket = "bucket");

  const std::string& bucket() const { return bucket_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string endpoint() const;

 private:
  std::string bucket_;
  TempDir data_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace testing_support
