/*
 * Makes a fresh Ed25519 key pair, then starts a server that hands out the feed and the signature
 * last published. Each publish call replaces both under one lock, so neither changes while a
 * request is being answered. A client that fetches the two in separate requests can still see a
 * publish fall between them.
 */
#include "support/FakeUpdateFeed.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace testing_support {

struct FakeUpdateFeed::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock ends its output with a NUL that its count leaves out: 32 bytes need 44
  // characters, so 45 are reserved and then cut to 44.
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
}  // namespace

FakeUpdateFeed::FakeUpdateFeed() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_->pkey == nullptr) throw std::runtime_error("no Ed25519 key");
  start();
}

// The base destructor runs only after the lock and the feed are destroyed, and handle() uses both,
// so the server must stop here.
FakeUpdateFeed::~FakeUpdateFeed() { stop(); }

std::string FakeUpdateFeed::publicKey() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_->pkey, raw, &size);
  return base64(raw, size);
}

std::string FakeUpdateFeed::feedAddress() const { return address() + "/feed.xml"; }

std::string FakeUpdateFeed::sign(const std::string& bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t size = sizeof sig;
  // No digest is named because Ed25519 does its own hashing and signs the message in one call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
  EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  EVP_MD_CTX_free(ctx);
  return base64(sig, size);
}

void FakeUpdateFeed::publish(const std::string& xml) {
  std::lock_guard guard(lock_);
  feed_ = xml;
  signature_ = sign(xml);
}

void FakeUpdateFeed::publishUnsigned(const std::string& xml) {
  std::lock_guard guard(lock_);
  feed_ = xml;
  signature_.reset();
}

void FakeUpdateFeed::publishTampered(const std::string& xml) {
  std::lock_guard guard(lock_);
  feed_ = xml;
  // A well-formed signature by the right key, but over the feed plus one space, so checking it
  // against the served bytes fails.
  signature_ = sign(xml + " ");
}

FakeHttpServer::Answer FakeUpdateFeed::handle(const Request& request) {
  std::lock_guard guard(lock_);
  if (request.method == "GET" && request.path == "/feed.xml") return {200, {}, feed_};
  if (request.method == "GET" && request.path == "/feed.xml.sig" && signature_)
    return {200, {}, *signature_};
  return {404, {}, "not found"};
}

}  // namespace testing_support
