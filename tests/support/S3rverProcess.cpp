#include "support/S3rverProcess.h"

#include <sys/stat.h>

#include <stdexcept>

namespace testing_support {

S3rverProcess::S3rverProcess(std::string bucket) : bucket_(std::move(bucket)) {
  const std::string package = std::string(BREVANTO_SOURCE_DIR) + "/.tools/node_modules/s3rver";
  struct stat info;
  if (stat((package + "/package.json").c_str(), &info) != 0)
    throw std::runtime_error("s3rver is not installed in " + package +
                             ": run scripts/install-deps.sh");
  const std::string script = std::string(BREVANTO_SOURCE_DIR) + "/tests/support/s3rver-sigv4.js";
  // s3rver makes its listing continuation tokens with DES, which OpenSSL 3 keeps in its
  // legacy provider: without it every second page of a listing fails.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "node", "--openssl-legacy-provider", script, package, data_.path(), bucket_});
  const auto line = process_->waitForLine("S3rver listening on", std::chrono::seconds(30));
  if (!line) throw std::runtime_error("s3rver did not start");
  port_ = std::stoi(line->substr(line->rfind(':') + 1));
}

std::string S3rverProcess::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace testing_support
