// Looks for a newer version of the app: reads the update feed over HTTPS (or a test feed on
// this machine's loopback), refuses it unless its Ed25519 signature verifies with the
// configured public key, and compares the newest release with the running version. Installing
// is left to the system's package manager; the app only tells. Owned by the updater; one check
// at a time, from any one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace drive {
class CancellationToken;
class Clock;
class HttpClient;
class Preferences;
}  // namespace drive

namespace brevanto {

struct UpdateSettings {
  // The feed's HTTPS address; the signature is read from the same address with ".sig" added
  // (the base64 of the 64-byte signature of the feed's exact bytes).
  std::string feed;
  // The base64 of the 32-byte Ed25519 public key the feed is signed with.
  std::string publicKey;
  // "updates.testFeed": honoured only when it is an http URL to 127.0.0.1 with a port.
  std::optional<std::string> testFeed;
  bool checkAutomatically = true;
  bool downloadAutomatically = false;

  // From the preferences (keys "updates.feed", "updates.publicKey", "updates.testFeed",
  // "updates.checkAutomatically", "updates.downloadAutomatically"); the build's defaults for
  // what they lack or hold with the wrong type.
  static UpdateSettings load(const drive::Preferences& preferences);
  // The same from the preferences kept in that file (a missing or unreadable one gives the
  // defaults).
  static UpdateSettings load(const std::string& preferencesFile);
  // The test feed when it is served on loopback, else none.
  static std::optional<std::string> testFeedAddress(const std::optional<std::string>& testFeed);
};

struct UpdateRelease {
  std::string version;
  std::string link;  // where to read about it; empty when the feed gives no HTTPS link
};

class UpdateCheck {
 public:
  enum class Outcome { newer, upToDate, refused, unreachable };
  struct Result {
    Outcome outcome;
    std::optional<UpdateRelease> release;  // the newest release, when the feed was read
    std::string text;                      // what the user is told
  };

  // `client` and `clock` must outlive the check. `currentVersion`: the running version.
  UpdateCheck(drive::HttpClient& client, const drive::Clock& clock, UpdateSettings settings,
              std::string currentVersion);

  // The address the feed is read from: the loopback test feed, else the configured feed.
  std::string feedAddress() const;
  // One check. Never throws; every failure is an outcome with its text. A check that read a
  // verified feed sets `lastChecked`; a failed one leaves it, so the status line never says
  // "Up to date" after a check that did not get through.
  Result check();

  // Ends a check under way at once (it reports the server unreachable) and every later one:
  // the app is going, and its next start checks again. Any thread.
  void cancel();

  // Nanoseconds since 1970 of the last check that got through.
  std::optional<std::int64_t> lastChecked() const { return lastChecked_; }
  void setLastChecked(std::optional<std::int64_t> when) { lastChecked_ = when; }
  const UpdateSettings& settings() const { return settings_; }

  // Negative, zero or positive as `a` is older than, the same as or newer than `b`; dotted
  // numbers compare part by part as numbers ("1.10" is newer than "1.9"), missing parts as 0.
  static int compareVersions(const std::string& a, const std::string& b);
  // The settings' status line for the last check at `now` in the time zone `zone` (an ICU id;
  // empty: the system's) and the locale `locale` (empty: the system's).
  static std::string statusText(std::optional<std::int64_t> lastChecked, std::int64_t now,
                                const std::string& zone = "", const std::string& locale = "");

 private:
  Result fail(Outcome outcome, std::string text);

  drive::HttpClient& client_;
  const drive::Clock& clock_;
  UpdateSettings settings_;
  std::string currentVersion_;
  std::optional<std::int64_t> lastChecked_;
  std::shared_ptr<drive::CancellationToken> cancellation_;
};

// The running version ("?" when the build carries none).
std::string appVersionText();

}  // namespace brevanto
