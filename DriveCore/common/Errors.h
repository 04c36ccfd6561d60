// The typed failures of the engine, the object stores and the cryptography. Each carries
// what a caller needs to tell cases apart; what() gives a diagnostic text.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>

namespace drive {

// A POSIX error code and a message; what the volume hands back to the system.
class DriveError : public std::exception {
 public:
  DriveError(int code, std::string message = {});

  static DriveError notFound() { return DriveError(ENOENT); }
  static DriveError exists() { return DriveError(EEXIST); }
  static DriveError notDirectory() { return DriveError(ENOTDIR); }
  static DriveError isDirectory() { return DriveError(EISDIR); }
  static DriveError invalid() { return DriveError(EINVAL); }
  static DriveError notEmpty() { return DriveError(ENOTEMPTY); }
  static DriveError ioError() { return DriveError(EIO); }
  // Linux has no ENOATTR; ENODATA is what getxattr(2) reports for a missing attribute.
  static DriveError noAttribute() { return DriveError(ENODATA); }
  // The failure that errno holds now, with `message`; an errno of 0 becomes EIO.
  static DriveError fromErrno(const char* message);
  // A file written to while its content was being uploaded (the upload starts again).
  static DriveError changedDuringUpload() {
    return DriveError(EAGAIN, "file changed during upload");
  }

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  // "DriveError(<code>)" or "DriveError(<code>): <message>".
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const DriveError& a, const DriveError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  int code_;
  std::string message_;
  std::string description_;
};

// The failures of an object store: an absent object, a refused request, an unusable answer.
class BlobError : public std::exception {
 public:
  enum class Kind { notFound, http, invalidResponse };

  // The key of the absent object (or the name the operation passes instead).
  static BlobError notFound(std::string key);
  // The HTTP status of a refused request and the start of its body (or a fixed word).
  static BlobError http(int status, std::string body);
  static BlobError invalidResponse(std::string reason);

  Kind kind() const { return kind_; }
  bool isNotFound() const { return kind_ == Kind::notFound; }
  // notFound: the key; invalidResponse: the reason; http: the body.
  const std::string& text() const { return text_; }
  int status() const { return status_; }
  const std::string& body() const { return text_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const BlobError& a, const BlobError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_;
  }

 private:
  BlobError(Kind kind, int status, std::string text);

  Kind kind_;
  int status_ = 0;
  std::string text_;
  std::string description_;
};

// Failures of the cryptography; no payload.
class CryptoError : public std::exception {
 public:
  enum class Kind { badKeyLength, badRecoveryCode, authenticationFailed, malformed };

  explicit CryptoError(Kind kind) : kind_(kind) {}
  static CryptoError badKeyLength() { return CryptoError(Kind::badKeyLength); }
  static CryptoError badRecoveryCode() { return CryptoError(Kind::badRecoveryCode); }
  static CryptoError authenticationFailed() { return CryptoError(Kind::authenticationFailed); }
  static CryptoError malformed() { return CryptoError(Kind::malformed); }

  Kind kind() const { return kind_; }
  const char* what() const noexcept override;

  friend bool operator==(const CryptoError& a, const CryptoError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

}  // namespace drive
