// Share records and the values that cross to readers: their JSON forms, link texts and
// expiry, and what decoding refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DriveCore/config/DecodingError.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace drive {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Checks the text forms in which shares are saved and handed to readers, by encoding values,
// decoding them again and comparing. fullRecord and plainLink give the two extremes, every
// optional field set and none, and several tests spoil or change a copy of them. Where other
// programs read the text its exact form is checked too: key order, base64 alphabet and number
// form. Malformed input has to end in DecodingError, whatever is wrong with it.
ShareDate at(std::int64_t ms) { return ShareDate(milliseconds(ms)); }

// Each field that could be left out or defaulted has a value of its own here, so one that gets
// lost on the way shows up in the comparison.
ShareRecord fullRecord() {
  ShareRecord r;
  r.id = "aB3dEfGh9k";
  r.kind = ShareKind::request;
  r.item = 0;
  r.name = "Tax papers";
  r.isFolder = true;
  r.created = at(1'700'000'000'000) + nanoseconds(250'000);  // a fraction of a millisecond
  r.expires = at(1'800'000'000'000);
  r.secret = SecretBytes(16, 0xab);
  r.salt = Bytes(16, 0xff);
  r.iterations = 600'000;
  r.password = SecretString("s\u00e9same open");
  r.opens = 3;
  r.lastOpened = at(1'700'000'100'000);
  r.from = "Ann";
  r.note = "The 2026 papers, please";
  r.received = 2;
  // More than 32 bits can hold, so a narrower number anywhere on the way would change it.
  r.receivedBytes = 5'000'000'000;
  r.person = "person-1";
  r.lastReceived = at(1'700'000'200'000);
  return r;
}

// Sets no optional field. A test that expects a key to be absent, or a null to read as none,
// starts from this record.
ShareRecord plainLink() {
  ShareRecord r;
  r.id = "zzzzzzzzzz";
  r.kind = ShareKind::link;
  r.item = 42;
  r.name = "Photos";
  r.created = at(1'700'000'000'000);
  r.secret = SecretBytes(16, 1);
  r.salt = Bytes(16, 2);
  r.iterations = 600'000;
  return r;
}

TEST(ShareRecordJson, RoundTripsEveryFieldAndLeavesOutWhatIsNone) {
  const std::string text = encodeShareRecords({fullRecord(), plainLink()});
  const std::vector<ShareRecord> back = decodeShareRecords(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1], plainLink());
  // The fraction survives to within a millisecond.
  EXPECT_LT(std::chrono::abs(back[0].created - fullRecord().created), milliseconds(1));
  // The creation time is a fraction that need not come back exactly, so it is checked for
  // closeness and then replaced. After that the whole record can be compared with ==.
  ShareRecord first = back[0];
  first.created = fullRecord().created;
  EXPECT_EQ(first, fullRecord());

  const nlohmann::json json = nlohmann::json::parse(text);
  // The saved form is standard base64 with padding: 16 bytes give 24 characters. The link text
  // further down uses the 22 characters without padding.
  EXPECT_EQ(json[0]["secret"], "q6urq6urq6urq6urq6urqw==");
  // 250,000 nanoseconds are a quarter of a millisecond, so the number gets a fraction. The other
  // record's whole milliseconds must stay an integer.
  EXPECT_EQ(json[0]["created"].get<double>(), 1'700'000'000'000.25);
  EXPECT_EQ(json[0]["kind"], "request");
  EXPECT_EQ(json[1]["created"], 1'700'000'000'000);
  EXPECT_TRUE(json[1]["created"].is_number_integer());
  for (const char* absent :
       {"expires", "password", "lastOpened", "from", "note", "person", "lastReceived"}) {
    EXPECT_FALSE(json[1].contains(absent)) << absent;
  }
  // Twelve keys are written for every record. The full one has the seven listed above as well.
  EXPECT_EQ(json[1].size(), 12u);
  // Sorted keys, no white space between tokens: the compact sorted form of itself.
  EXPECT_EQ(json.dump(), text);
  // Position 1 is right after the opening bracket: "created" sorts before all other keys.
  EXPECT_EQ(text.find("{\"created\""), 1u);
}

TEST(ShareRecordJson, NullsReadAsNoneAndUnknownKeysAreIgnored) {
  nlohmann::json json = nlohmann::json::parse(encodeShareRecords({plainLink()}));
  json[0]["password"] = nullptr;
  json[0]["expires"] = nullptr;
  // A key the decoder does not know must not make the list unreadable.
  json[0]["later"] = "ignored";
  EXPECT_EQ(decodeShareRecords(json.dump()), std::vector<ShareRecord>{plainLink()});
}

// A damaged list is refused as a whole. Dropping only the bad record would lose that share
// silently at the next save.
TEST(ShareRecordJson, OneBadRecordFailsTheWholeList) {
  const nlohmann::json good = nlohmann::json::parse(encodeShareRecords({plainLink()}))[0];
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> spoil;
  };
  const Case cases[] = {
      {"no opens", [](nlohmann::json& r) { r.erase("opens"); }},
      {"no salt", [](nlohmann::json& r) { r.erase("salt"); }},
      {"capital kind", [](nlohmann::json& r) { r["kind"] = "Link"; }},
      {"item as text", [](nlohmann::json& r) { r["item"] = "42"; }},
      {"negative item", [](nlohmann::json& r) { r["item"] = -1; }},
      {"secret not base64", [](nlohmann::json& r) { r["secret"] = "AQEBAQEBAQEBAQEBAQEBAQ"; }},
      {"date beyond reach", [](nlohmann::json& r) { r["created"] = 1e300; }},
      {"password a number", [](nlohmann::json& r) { r["password"] = 5; }},
  };
  for (const Case& c : cases) {
    // Every case spoils a fresh copy, so the faults do not add up and each one is shown to be
    // enough.
    nlohmann::json bad = good;
    c.spoil(bad);
    // The good record comes first, so the decoder has already read one when it meets the bad one
    // and still must not return it.
    const nlohmann::json list = {good, bad};
    EXPECT_THROW(decodeShareRecords(list.dump()), DecodingError) << c.what;
  }
  // Valid JSON of the wrong shape and text that is no JSON at all give the same exception type, so
  // callers need to catch only one.
  EXPECT_THROW(decodeShareRecords("{}"), DecodingError);
  EXPECT_THROW(decodeShareRecords("[{]"), DecodingError);
  EXPECT_TRUE(decodeShareRecords("[]").empty());
}

TEST(ShareRecord, ExpiresAtItsInstant) {
  ShareRecord r = plainLink();
  // Without an expiry a share does not run out.
  EXPECT_FALSE(r.isExpired());
  r.expires = at(1000);
  // The instant itself already counts as expired: with an end at 1000 ms, 999 is still open and
  // 1000 is not.
  EXPECT_TRUE(r.isExpired(at(1000)));
  EXPECT_FALSE(r.isExpired(at(999)));
  EXPECT_TRUE(r.isExpired());
}

TEST(ShareRecord, LinkTextCarriesKindIdAndSecretButNoPassword) {
  ShareRecord r = fullRecord();
  // Requests use /r/ and links /s/. The secret stands after the #, a part that browsers do not
  // send to the server. The record has a password, and the expected text shows no trace of it.
  EXPECT_EQ(r.link("https://x.example"), "https://x.example/r/aB3dEfGh9k#q6urq6urq6urq6urq6urqw");
  r.kind = ShareKind::link;
  // The base is put in front as it stands, so a final slash in it gives two in a row.
  EXPECT_EQ(r.link("http://127.0.0.1:4810/"),
            "http://127.0.0.1:4810//s/aB3dEfGh9k#q6urq6urq6urq6urq6urqw");
}

TEST(ShareManifestJson, RoundTripsAndWritesOnlyWhatAFileHas) {
  ShareManifest m;
  m.name = "Photos";
  m.folder = true;
  m.pending = 1;
  ShareManifest::File empty{"a/empty.txt", 0, 0, {}, {}, {}, {}};
  // Streamed but with no patches yet. The empty map differs from no map: it is written as {} and
  // must come back as a map. The 43 characters of the key are the length of 32 bytes in base64
  // without padding.
  ShareManifest::File streamed{"b.mov",
                               5,
                               17,
                               "00112233445566778899aabbccddeeff",
                               std::string(43, 'k'),
                               true,
                               std::map<std::string, ShareManifest::Patch>{}};
  ShareManifest::File patched = streamed;
  patched.path = "c.mov";
  patched.patches = std::map<std::string, ShareManifest::Patch>{
      {"3", {"ffeeddccbbaa99887766554433221100", std::string(43, 'p'), 1'048'576}}};
  m.files = {empty, streamed, patched};

  const Bytes json = encodeManifest(m);
  EXPECT_EQ(decodeManifest(json), m);
  const nlohmann::json parsed = nlohmann::json::parse(stringOf(json));
  // Path, size and modified time are the only keys of a file without contents; the other four are
  // left out, not written as null.
  EXPECT_EQ(parsed["files"][0],
            (nlohmann::json{{"path", "a/empty.txt"}, {"size", 0}, {"modified", 0}}));
  EXPECT_EQ(parsed["files"][1]["patches"], nlohmann::json::object());
  EXPECT_FALSE(parsed.contains("from"));
  EXPECT_EQ(stringOf(json).rfind("{\"files\":", 0), 0u);

  ShareManifest request;
  request.kind = ShareKind::request;
  request.folder = true;
  request.from = "Ann";
  request.note = "Thanks";
  EXPECT_EQ(decodeManifest(encodeManifest(request)), request);

  nlohmann::json lacking = parsed;
  // pending is always written, even when it is 0, so a manifest without it is refused and not read
  // as 0.
  lacking.erase("pending");
  EXPECT_THROW(decodeManifest(bytesOf(lacking.dump())), DecodingError);
}

TEST(ShareInfoJson, ExpiryOnlyWhenThereIsOneInWholeMilliseconds) {
  ShareInfo info{ShareKind::link, true, Bytes(16, 0xff), 600'000, std::nullopt};
  // Sixteen bytes of 0xff are 128 bits: 21 groups of six ones, each "_" in the URL alphabet, and
  // two ones left over, which filled up with zeros give 48, "w".
  EXPECT_EQ(encodeShareInfo(info),
            "{\"iterations\":600000,\"kind\":\"link\",\"password\":true,"
            "\"salt\":\"_____________________w\"}");
  // One nanosecond short of the next millisecond. The value is cut down to 001 and not rounded up
  // to 002.
  info.expires = at(1'700'000'000'001) + nanoseconds(999'999);
  info.kind = ShareKind::request;
  EXPECT_EQ(nlohmann::json::parse(encodeShareInfo(info))["expires"], 1'700'000'000'001);
}

TEST(UploadMetaJson, PathIsOptionalAndSizeIsNot) {
  EXPECT_EQ(decodeUploadMeta(bytesOf(R"({"name":"a.txt","size":3})")),
            (ShareUploadMeta{"a.txt", 3, std::nullopt}));
  // A size of 0 is valid as long as it is there; only a missing one is refused.
  const ShareUploadMeta nested{"b.txt", 0, std::vector<std::string>{"x", "y"}};
  EXPECT_EQ(decodeUploadMeta(encodeUploadMeta(nested)), nested);
  EXPECT_THROW(decodeUploadMeta(bytesOf(R"({"name":"a.txt"})")), DecodingError);
  // The path has to be a list of folder names; a single text is not accepted in its place.
  EXPECT_THROW(decodeUploadMeta(bytesOf(R"({"name":"a.txt","size":1,"path":"x"})")), DecodingError);
}

TEST(OnlineStatsJson, OpensIsRequiredAndTheRestOptional) {
  // lastOpened may have a fraction, while the counts have to be whole numbers: below, 1.5 opens
  // and a done of true are refused.
  EXPECT_EQ(decodeOnlineStats(R"({"opens":2,"lastOpened":1500.5,"done":1,"other":"x"})"),
            (ShareOnlineStats{2, 1500.5, 1}));
  EXPECT_EQ(decodeOnlineStats(R"({"opens":0})"), (ShareOnlineStats{0, std::nullopt, std::nullopt}));
  for (const char* bad : {R"({})", R"({"opens":"2"})", R"({"opens":1.5})",
                          R"({"opens":1,"lastOpened":"x"})", R"({"opens":1,"done":true})", "[]"}) {
    EXPECT_THROW(decodeOnlineStats(bad), DecodingError) << bad;
  }
}

TEST(ShareAnswer, CarriesItsValueOrMessage) {
  const auto ok = ShareAnswer<Bytes>::ok(Bytes{1});
  EXPECT_EQ(ok.kind(), ShareAnswer<Bytes>::Kind::ok);
  EXPECT_EQ(ok.value(), Bytes{1});
  const auto refused = ShareAnswer<Bytes>::refused("not a file request");
  EXPECT_EQ(refused.message(), "not a file request");
  // Asking a refusal for its value throws, so callers have to look at kind() first.
  EXPECT_THROW(refused.value(), std::bad_variant_access);
  EXPECT_EQ(ShareAnswer<Bytes>::slowDown().message(), "");
  // Chunks are equal when their indexes are, and problems when their messages are.
  EXPECT_EQ(SharePart::chunk(2), SharePart::chunk(2));
  EXPECT_FALSE(SharePart::chunk(2) == SharePart::chunk(3));
  EXPECT_EQ(ShareProblem("x"), ShareProblem("x"));
}

}  // namespace
}  // namespace drive
