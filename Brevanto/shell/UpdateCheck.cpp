/*
 * Fetches an update feed and its separate signature, verifies the signature over the exact bytes
 * received, and only then parses the XML and picks the highest version. check() drives this: it
 * chooses the address, sends two requests that share one cancellation token, decodes and verifies,
 * then compares with the running version. A failed step becomes a Result through fail(), and
 * lastChecked_ is written only once the feed has been verified and parsed. statusText() words such
 * a time by calendar day in the chosen zone. The settings are preferences laid over build-time
 * values.
 */
#include "Brevanto/shell/UpdateCheck.h"

#include <openssl/evp.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cctype>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/common/TimeOfDay.h"

#ifndef BREVANTO_UPDATE_FEED
#define BREVANTO_UPDATE_FEED ""
#endif
#ifndef BREVANTO_UPDATE_KEY
#define BREVANTO_UPDATE_KEY ""
#endif
#ifndef BREVANTO_APP_VERSION
#define BREVANTO_APP_VERSION ""
#endif

namespace brevanto {

namespace {

// 1,048,576 bytes, the limit for the feed and for the signature alike, as both go through the same
// fetch.
constexpr std::uint64_t kMaxFeedBytes = 1 << 20;

// Decodes base64 that may be wrapped or end in a newline: whitespace is dropped before the length
// is checked. Empty text, a length that is not a multiple of four and invalid characters all give
// none.
std::optional<std::vector<unsigned char>> base64(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here. A 64-byte
  // signature is 88 characters and decodes to 66 bytes, and its two '=' bring that back to 64.
  // Without this the exact size checks in verifyEd25519 would fail.
  std::size_t size = static_cast<std::size_t>(n);
  if (clean.back() == '=') --size;
  if (clean[clean.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

bool verifyEd25519(const std::vector<unsigned char>& key, const std::vector<unsigned char>& sig,
                   const std::string& message) {
  // Ed25519 has fixed sizes, so a key or signature of another length is turned down before OpenSSL
  // sees it.
  if (key.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the whole message in
  // one call for it.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Only 1 means a valid signature. Zero and negative results are both failures, so the value must
  // not be used as a plain truth value.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

UpdateSettings UpdateSettings::load(const drive::Preferences& preferences) {
  UpdateSettings settings;
  settings.feed = BREVANTO_UPDATE_FEED;
  settings.publicKey = BREVANTO_UPDATE_KEY;
  // The build's value, set just above, is passed as the fallback, so those assignments must come
  // first.
  settings.feed = preferences.getString("updates.feed", settings.feed);
  settings.publicKey = preferences.getString("updates.publicKey", settings.publicKey);
  settings.testFeed = preferences.stringValue("updates.testFeed");
  settings.checkAutomatically =
      preferences.getBool("updates.checkAutomatically", settings.checkAutomatically);
  settings.downloadAutomatically =
      preferences.getBool("updates.downloadAutomatically", settings.downloadAutomatically);
  return settings;
}

UpdateSettings UpdateSettings::load(const std::string& preferencesFile) {
  return load(drive::Preferences(preferencesFile));
}

std::optional<std::string> UpdateSettings::testFeedAddress(
    const std::optional<std::string>& testFeed) {
  if (!testFeed) return std::nullopt;
  // Read as the transport reads it: "http://127.0.0.1:@elsewhere/" begins like loopback but
  // names 127.0.0.1 as a user and goes to another host.
  const std::optional<drive::UrlParts> url = drive::parseUrl(*testFeed);
  if (url && url->scheme == "http" && url->host == "127.0.0.1" && !url->port.empty())
    return testFeed;
  return std::nullopt;
}

UpdateCheck::UpdateCheck(drive::HttpClient& client, const drive::Clock& clock,
                         UpdateSettings settings, std::string currentVersion)
    : client_(client),
      clock_(clock),
      settings_(std::move(settings)),
      currentVersion_(std::move(currentVersion)),
      cancellation_(std::make_shared<drive::CancellationToken>()) {}

void UpdateCheck::cancel() { cancellation_->cancel(); }

std::string UpdateCheck::feedAddress() const {
  return UpdateSettings::testFeedAddress(settings_.testFeed).value_or(settings_.feed);
}

UpdateCheck::Result UpdateCheck::fail(Outcome outcome, std::string text) {
  return {outcome, std::nullopt, std::move(text)};
}

UpdateCheck::Result UpdateCheck::check() {
  const std::string address = feedAddress();
  // Worked out from the same setting as the address, so the two agree: true exactly when the
  // address is the test feed.
  const bool loopback = UpdateSettings::testFeedAddress(settings_.testFeed).has_value();
  if (address.empty()) return fail(Outcome::unreachable, "No update feed is set.");
  // Anything but the loopback test feed must come over HTTPS: the signature guards the
  // content, TLS keeps who asks private.
  if (!loopback && !startsWith(address, "https://"))
    return fail(Outcome::refused, "The update feed's address is not secure.");

  const auto fetch = [&](const std::string& url) -> std::optional<std::string> {
    drive::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(30);
    request.maxBodyBytes = kMaxFeedBytes;
    request.cancellation = cancellation_;
    const drive::HttpResponse response = client_.send(request);
    // Any other status gives none, which the caller reads in two ways: for the feed it means
    // unreachable, for the signature it ends as refused. An exception from either request means
    // unreachable.
    if (response.status != 200) return std::nullopt;
    return std::string(response.body.begin(), response.body.end());
  };
  std::optional<std::string> feed, signature;
  try {
    feed = fetch(address);
    if (feed) signature = fetch(address + ".sig");
  } catch (const std::exception&) {
    return fail(Outcome::unreachable, "Could not reach the update server.");
  }
  if (!feed) return fail(Outcome::unreachable, "Could not reach the update server.");

  const auto key = base64(settings_.publicKey);
  const auto sig = signature ? base64(*signature) : std::nullopt;
  // The feed is read only after its signature holds: nothing unverified is parsed.
  if (!key || !sig || !verifyEd25519(*key, *sig, *feed))
    return fail(Outcome::refused, "The update information could not be verified.");

  pugi::xml_document doc;
  if (!doc.load_buffer(feed->data(), feed->size()))
    return fail(Outcome::refused, "The update information could not be read.");
  std::optional<UpdateRelease> newest;
  for (const auto& node : doc.child("updates").children("release")) {
    UpdateRelease release{node.attribute("version").as_string(),
                          node.attribute("link").as_string()};
    // A release without a version cannot be ranked and is skipped, while one with an unsuitable
    // link below only loses the link.
    if (release.version.empty()) continue;
    if (!startsWith(release.link, "https://")) release.link.clear();
    // Feed order does not matter; of two equal versions the first one listed stays.
    if (!newest || compareVersions(release.version, newest->version) > 0) newest = release;
  }
  // Reached also when the verified feed lists no usable release: the check still counts, and the
  // result is upToDate with no release in it.
  lastChecked_ = clock_.wallNanoseconds();
  if (newest && compareVersions(newest->version, currentVersion_) > 0)
    return {Outcome::newer, newest,
            "Version " + newest->version +
                " is available. Install it with your system's package manager."};
  return {Outcome::upToDate, newest, "You have the newest version."};
}

int UpdateCheck::compareVersions(const std::string& a, const std::string& b) {
  const auto parts = [](const std::string& v) {
    std::vector<std::string> out;
    std::stringstream in(v);
    for (std::string part; std::getline(in, part, '.');) out.push_back(part);
    return out;
  };
  const auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // A missing part counts as 0, so "1.2" equals "1.2.0".
    const std::string x = i < pa.size() ? pa[i] : "0";
    const std::string y = i < pb.size() ? pb[i] : "0";
    const bool numeric = !x.empty() && !y.empty() &&
                         x.find_first_not_of("0123456789") == std::string::npos &&
                         y.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
      // Leading zeros go, then the longer number is the larger, and equal lengths compare as text.
      // "10" beats "9" by length, "007" equals "7", and "0" becomes empty. Nothing is converted to
      // an integer, so long numbers cannot overflow.
      const std::string xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (xs.size() != ys.size()) return xs.size() < ys.size() ? -1 : 1;
      if (xs != ys) return xs < ys ? -1 : 1;
    } else if (x != y) {
      // When either part holds something besides digits, both compare as text: "rc1" comes before
      // "rc2".
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

std::string UpdateCheck::statusText(std::optional<std::int64_t> lastChecked, std::int64_t now,
                                    const std::string& zone, const std::string& locale) {
  if (!lastChecked) return "Not checked yet.";
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  std::unique_ptr<icu::TimeZone> tz(
      zone.empty() ? icu::TimeZone::createDefault()
                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  // The calendar takes ownership of the zone it is given, so it gets a clone; the original is
  // still needed by the formatter below.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(tz->clone(), loc, status));
  if (U_FAILURE(status)) return "Not checked yet.";
  // Nanoseconds to the milliseconds since 1970 that ICU uses.
  const UDate checked = static_cast<UDate>(*lastChecked / 1'000'000);
  const auto dayOf = [&](UDate when) {
    calendar->setTime(when, status);
    // The year is part of the pair because day numbers repeat each year.
    return std::pair(calendar->get(UCAL_YEAR, status), calendar->get(UCAL_DAY_OF_YEAR, status));
  };
  const auto checkedDay = dayOf(checked);
  const auto today = dayOf(static_cast<UDate>(now / 1'000'000));
  // The calendar still holds today from the last dayOf call, so this must directly follow it.
  // Stepping the calendar rather than subtracting one from the day number makes 1 January lead to
  // 31 December of the year before.
  calendar->add(UCAL_DATE, -1, status);
  const auto yesterday =
      std::pair(calendar->get(UCAL_YEAR, status), calendar->get(UCAL_DAY_OF_YEAR, status));

  const auto format = [&](icu::DateFormat* f) {
    // Takes ownership of the formatter, which ICU hands over as a new object.
    std::unique_ptr<icu::DateFormat> formatter(f);
    if (!formatter) return std::string();
    formatter->setTimeZone(*tz);
    icu::UnicodeString out;
    formatter->format(checked, out);
    return utf8(out);
  };
  // Days are compared, not elapsed hours: a check at 23:50 read at 00:10 was made yesterday.
  if (checkedDay == today)
    return "Up to date. Checked today at " + drive::timeOfDayText(checked, locale, zone) + ".";
  if (checkedDay == yesterday)
    return "Checked yesterday at " + drive::timeOfDayText(checked, locale, zone) + ".";
  // Older checks get a plain date, and so does one dated after today, as when the clock has been
  // set back.
  return "Checked " + format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, loc)) +
         ".";
}

std::string appVersionText() {
  const std::string version = BREVANTO_APP_VERSION;
  return version.empty() ? "?" : version;
}

}  // namespace brevanto
