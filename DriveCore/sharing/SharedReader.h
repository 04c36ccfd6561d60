// The client of shares that other people made for this user: derives a share's keys from
// what was received, asks the website (or a page server on this computer) for the sealed
// manifest and chunks, opens them, downloads files and sends files into a person's file
// request. Plain values; any thread; one request at a time within one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/SharedItem.h"

namespace drive {

struct HttpRequest;
struct HttpResponse;


// The share was withdrawn, has expired, or its key is no longer taken.
class SharedProblem : public std::exception {
 public:
  const char* what() const noexcept override { return "This is no longer shared with you."; }
};

// One sealed chunk of a manifest's file: the object to fetch and how to open it.
struct SharedPiece {
  std::string object;  // the content id, or the id of a patch replacing the chunk
  std::int64_t at = 0;
  SymmetricKey key{SecretBytes()};
  Bytes id;  // the object id's bytes
  bool isLast = false;

  // None when the file has no such chunk or its id or key do not decode.
  static std::optional<SharedPiece> of(const ShareManifest::File& file, std::int64_t index);
  // CryptoError::malformed under 16 bytes, authenticationFailed when it does not open.
  Bytes open(const Bytes& sealed) const;
  // The same where the bytes lie: `sealed` is left holding the plain bytes, so no second
  // chunk-sized buffer is made. Under 16 bytes it is left as it was (malformed); a chunk that
  // does not open leaves it empty (authenticationFailed).
  void openInPlace(Bytes& sealed) const;
};

class SharedReader {
 public:
  using Transport = std::function<HttpResponse(const HttpRequest&)>;
  using Progress = std::function<void(std::uint64_t)>;

  // The site must be https; http only on this computer (loopback), since every request
  // carries a share's token. Anything else: ShareProblem.
  explicit SharedReader(std::string site, Transport transport = nullptr);

  int attempts = 3;
  std::chrono::milliseconds timeout{30'000};
  // The wait between tries (tests pass their own).
  std::function<void(std::chrono::milliseconds)> sleep;

  static std::string address(const std::string& site, const std::string& item,
                             const std::string& object, std::int64_t index);

  ShareManifest list(const SharedItem& item) const;
  Bytes sealed(const SharedPiece& piece, const SharedItem& item) const;
  Bytes chunk(std::int64_t index, const ShareManifest::File& file, const SharedItem& item) const;
  void download(const ShareManifest::File& file, const SharedItem& item,
                const std::string& destination, const Progress& progress = nullptr) const;
  // Sends one local file into a person's file request: sealed description, sealed parts of
  // 1 MiB, done.
  void send(const std::string& file, const std::optional<std::string>& name,
            const std::optional<std::vector<std::string>>& path, const SharedItem& item,
            const Progress& progress = nullptr) const;

  // One read with its tries; the body of the 200 answer.
  Bytes fetch(const std::string& path, const SharedItem& item, std::uint64_t maxBytes) const;

 private:
  void put(const std::string& path, const std::string& method, const Bytes& body,
           const SharedItem& item) const;
  std::string url(const SharedItem& item, const std::string& path) const;

  std::string site_;
  Transport transport_;
};

}  // namespace drive
