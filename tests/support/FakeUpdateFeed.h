// An update feed on loopback: serves "/feed.xml" and its detached Ed25519 signature
// "/feed.xml.sig" (base64), signed with a key pair made for the test, or left unsigned, or
// signed over other bytes than those served.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/FakeHttpServer.h"

namespace testing_support {

class FakeUpdateFeed : public FakeHttpServer {
 public:
  FakeUpdateFeed();
  ~FakeUpdateFeed() override;

  // The base64 of the raw 32-byte public key.
  std::string publicKey() const;
  // address() + "/feed.xml"
  std::string feedAddress() const;

  void publish(const std::string& xml);          // signed
  void publishUnsigned(const std::string& xml);  // no signature file (404)
  void publishTampered(const std::string& xml);  // signature of other bytes
  // The base64 of the signature of `bytes` with this feed's key.
  std::string sign(const std::string& bytes) const;

 protected:
  Answer handle(const Request& request) override;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  mutable std::mutex lock_;  // guards the two below
  std::string feed_;
  std::optional<std::string> signature_;
};

}  // namespace testing_support
