// Shares put online for the web site: the copies in the store, quiet re-syncs, stops told,
// the site's counters read back, and files sent through the site fetched, claimed, filed and
// their store copies removed.
#include <filesystem>
#include <fstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/platform/HttpClient.h"
#include "sharing/ShareFixture.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;
using testing_support::MemoryStore;

// Runs the engine against a store in memory and a scripted web site. A test calls goOnline to set
// the site and transport, makes shares, and lets publish or syncOnline write their copies under
// share/<id>/ in the store. For the way back, sent() lays down uploads as the site would and
// answer() scripts the counters; refreshOnline then reads the counters, fetches and files the
// uploads and removes their copies. The last test replaces the script with a site reached over
// real HTTP.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Adds the site's side to the share fixture: scripted replies by URL and a list of the URLs asked
// for. A test that never calls goOnline has an engine without a site.
class ShareOnlineTest : public ShareFixture {
 protected:
  // The site and transport belong to one engine object, so the same setup is also left in
  // afterOpen_ for the engine that reopen() makes.
  void goOnline() {
    afterOpen_ = [this] { configure(); };
    configure();
  }
  void configure() {
    engine().setSite("https://site.example");
    // Each URL is noted before its reply is looked up, so asked_ also holds the requests that end
    // in 404. The lock is taken because both containers are shared with answer().
    engine().setTransport([this](const HttpRequest& request) {
      std::lock_guard<std::mutex> guard(siteLock_);
      asked_.push_back(request.url);
      HttpResponse answer;
      auto found = answers_.find(request.url);
      if (found == answers_.end()) {
        // A URL without a script gets 404 and an empty body, so a test needs to script only the
        // replies it cares about.
        answer.status = 404;
      } else {
        answer.status = found->second.first;
        answer.body = bytesOf(found->second.second);
      }
      return answer;
    });
  }
  // Sets or replaces the reply for one path, which is the share's id and whatever follows it. The
  // key is a full URL of site.example, so under another site these replies are not found.
  void answer(const std::string& path, int status, const std::string& body) {
    std::lock_guard<std::mutex> guard(siteLock_);
    answers_["https://site.example/api/s/" + path] = {status, body};
  }
  std::size_t puts() const { return store_->count(MemoryStore::Op::put); }
  // A file as the web site leaves it under the request's prefix.
  void sent(const ShareRecord& r, const SealedUpload& up, bool done = true) {
    // One folder for each upload, holding "meta", the sealed pieces named 0, 1, 2 and so on, and
    // "done".
    const std::string p = "share/" + r.id + "/in/" + up.hexID + "/";
    store_->put(p + "meta", up.meta);
    for (std::size_t i = 0; i < up.pieces.size(); ++i) store_->put(p + std::to_string(i), up.pieces[i]);
    // Written last, since it marks the upload as complete. Without it the engine takes the file as
    // still being sent and leaves it alone.
    if (done) store_->put(p + "done", Bytes());
  }

  // Guards answers_ and asked_ while the transport or answer() uses them.
  std::mutex siteLock_;
  // Full URL to status and body.
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> asked_;
};

TEST_F(ShareOnlineTest, WithoutASiteNothingGoesOnline) {
  const ShareRecord l = link(file(Catalog::rootID, "a", pattern(3)).id);
  // Counting starts here, so that writes made while the file and link were set up do not matter.
  store_->resetCounts();
  // Without a site these three return quietly; only the direct fetch below reports that there is
  // none.
  engine().publish(l.id);
  engine().syncOnline();
  engine().refreshOnline();
  EXPECT_FALSE(engine().answers(l.id));
  EXPECT_FALSE(engine().isOnline(l.id));
  EXPECT_EQ(puts(), 0u);
  try {
    engine().fetchFromSite(l, "stats");
    ADD_FAILURE() << "fetched without a site";
  } catch (const ShareProblem& problem) {
    EXPECT_EQ(problem.message(), "not online");
  }
}

TEST_F(ShareOnlineTest, ALinkGoesOnlineAsInfoManifestAndObjects) {
  goOnline();
  const ItemRecord f = file(Catalog::rootID, "a.txt", pattern(3));
  const ShareRecord l = link(f.id);
  engine().publish(l.id);
  const std::string p = "share/" + l.id + "/";
  const std::string info = text(store_->get(p + "info"));
  // The whole text is compared, so the sorted keys and the lack of white space are part of the
  // form. The info says that a password is needed and carries a value to check it by, not the
  // password itself.
  EXPECT_EQ(info, R"({"auth":")" + keysOf(l).onlineAuth() +
                      R"(","iterations":3,"kind":"link","password":true,"salt":")" +
                      base64URL(l.salt) + R"(","v":1})");
  // The ids of the stored objects the link needs, as a JSON list; here the one file's contents.
  EXPECT_EQ(text(store_->get(p + "objects")), "[\"" + hexString(*f.contentID) + "\"]");
  // The manifest lies sealed in the store and opens only with the share's keys and its id.
  const ShareManifest m = decodeManifest(keysOf(l).openManifest(store_->get(p + "manifest"), l.id));
  EXPECT_EQ(m.files.at(0).path, "a.txt");
  EXPECT_TRUE(engine().isOnline(l.id));

  // Unchanged: a sync writes nothing; publish writes all three again.
  store_->resetCounts();
  // The engine knows what it wrote last and skips what is the same, so a sync can run often
  // without cost. publish does not compare.
  engine().syncOnline();
  EXPECT_EQ(puts(), 0u);
  engine().publish(l.id);
  EXPECT_EQ(puts(), 3u);

  // The item leaves the drive: only the info changes, once.
  catalog_->remove(f.id);
  store_->resetCounts();
  engine().syncOnline();
  // The info shrinks to the mark that the item is gone. The single write shows that manifest and
  // objects stay as they are, unlike for a stopped share, where they are overwritten as well.
  EXPECT_EQ(text(store_->get(p + "info")), R"({"gone":true,"v":1})");
  EXPECT_EQ(puts(), 1u);
  engine().syncOnline();
  EXPECT_EQ(puts(), 1u);
}

TEST_F(ShareOnlineTest, WhatGoesOnlineAndWhatDoesNot) {
  goOnline();
  // makeLink accepts a link without a password, which createLink's length rule would not let
  // through. Such a link can exist here but must not go online.
  const ShareRecord noPassword =
      engine().makeLink(file(Catalog::rootID, "a", pattern(3)).id, std::nullopt, std::nullopt,
                        std::nullopt);
  try {
    engine().publish(noPassword.id);
    ADD_FAILURE() << "published without a password";
  } catch (const ShareProblem& problem) {
    EXPECT_EQ(problem.message(), "A link needs a password before it can be put online.");
  }
  const ShareRecord r = engine().createRequest(
      "In", std::nullopt, std::nullopt, ShareDate(std::chrono::milliseconds(1500)), std::nullopt,
      std::nullopt);
  // The missing password is an error only when publish is asked for this very link. The sync
  // passes over it without a log line.
  engine().syncOnline();  // skips the link quietly, goes on with the request
  EXPECT_FALSE(engine().isOnline(noPassword.id));
  const std::string info = text(store_->get("share/" + r.id + "/info"));
  // The expiry is written in whole milliseconds. A request, unlike a link, may go online without a
  // password.
  EXPECT_NE(info.find(R"("expires":1500,)"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("password":false)"), std::string::npos) << info;
  EXPECT_TRUE(logLines().empty());
  engine().publish("nosuchshar");  // no record: nothing, no error
}

TEST_F(ShareOnlineTest, AShareThatCannotBeWrittenIsLoggedAndTheRestStillGoOnline) {
  goOnline();
  const ShareRecord a = link(file(Catalog::rootID, "a", pattern(3)).id);
  const ShareRecord b = link(file(Catalog::rootID, "b", pattern(4)).id);
  // Only the writes of the first link's manifest fail; the second link must not be affected by
  // that.
  store_->failKeys(MemoryStore::Op::put, "share/" + a.id + "/manifest",
                   std::make_exception_ptr(BlobError::http(500, "down")));
  engine().syncOnline();
  // Were the info written first, a visitor could find a share whose manifest is not there yet.
  EXPECT_FALSE(store_->contains("share/" + a.id + "/info"));  // the info goes last
  EXPECT_FALSE(engine().isOnline(a.id));
  EXPECT_TRUE(engine().isOnline(b.id));
  ASSERT_EQ(logLines().size(), 1u);
  // rfind with position 0 tests for a prefix; the error's own text follows it.
  EXPECT_EQ(logLines()[0].rfind("link " + a.id + ": not put online yet: ", 0), 0u) << logLines()[0];
  store_->clearFailures();
  // A failed share was not noted as online, so the next sync tries it again without being asked.
  engine().syncOnline();
  EXPECT_TRUE(engine().isOnline(a.id));
}

TEST_F(ShareOnlineTest, StoppedSharesAreToldInOrderUntilOneFails) {
  goOnline();
  const ShareRecord a = link(file(Catalog::rootID, "a", pattern(3)).id);
  const ShareRecord b = link(file(Catalog::rootID, "b", pattern(3)).id);
  // Removing a share puts its id on a list of stops the web site still has to hear about. The test
  // never published these two, and they are told all the same.
  engine().remove(a.id);
  engine().remove(b.id);
  EXPECT_TRUE(engine().hasStoppedToTell());
  // The key ends with a slash, so every write below the second share fails, whichever comes first.
  store_->failKeys(MemoryStore::Op::put, "share/" + b.id + "/",
                   std::make_exception_ptr(BlobError::http(500, "down")));
  engine().syncOnline();
  // A told stop overwrites all three copies: the info with the gone mark, the manifest with
  // nothing and the objects with an empty list.
  EXPECT_EQ(text(store_->get("share/" + a.id + "/info")), R"({"gone":true,"v":1})");
  EXPECT_EQ(store_->get("share/" + a.id + "/manifest"), Bytes());
  EXPECT_EQ(text(store_->get("share/" + a.id + "/objects")), "[]");
  EXPECT_EQ(engine().retired(), std::vector<std::string>{b.id});
  // What could not be told is kept on disk as well, so the list outlives the engine. The file goes
  // away once the list is empty.
  EXPECT_EQ(readText(app() + "/shares-stopped.json"), "[\"" + b.id + "\"]");
  EXPECT_EQ(logLines().at(0),
            "link " + b.id + ": the website could not be told it is stopped yet: " +
                BlobError::http(500, "down").what());
  store_->clearFailures();
  engine().syncOnline();
  EXPECT_FALSE(engine().hasStoppedToTell());
  EXPECT_FALSE(fs::exists(app() + "/shares-stopped.json"));
}

TEST_F(ShareOnlineTest, TokensGoOnlyToAnHttpsSiteOrThisComputer) {
  goOnline();
  const ShareRecord l = link(file(Catalog::rootID, "a", pattern(3)).id);
  answer(l.id, 200, "{}");
  EXPECT_TRUE(engine().answers(l.id));
  // Only a reply of 200 counts as an answer; 204 is a success in HTTP but does not do here.
  answer(l.id, 204, "");
  EXPECT_FALSE(engine().answers(l.id));
  const struct {
    std::string site;
    bool sent;
  } cases[] = {{"http://site.example", false},   {"ftp://site.example", false},
               {"http://127.0.0.1:8080", true},  {"http://[::1]:9", true},
               {"http://localhost", true},       {"https://other.example/", true}};
  for (const auto& c : cases) {
    engine().setSite(c.site);
    asked_.clear();
    // The result does not matter, since these sites have no scripted reply; only the number of
    // requests does.
    engine().answers(l.id);
    EXPECT_EQ(asked_.size(), c.sent ? 1u : 0u) << c.site;
    if (c.sent) {
      // A site given with or without a final slash must lead to exactly one slash before "api".
      EXPECT_EQ(asked_[0], (c.site.back() == '/' ? c.site : c.site + "/") + "api/s/" + l.id);
    }
  }
}

TEST_F(ShareOnlineTest, CountersComeBackFromTheSite) {
  goOnline();
  const ShareRecord l = link(file(Catalog::rootID, "a", pattern(3)).id);
  const ShareRecord expired = link(file(Catalog::rootID, "b", pattern(3)).id,
                                   ShareDate(std::chrono::milliseconds(1)));
  goOnline();
  engine().publish(l.id);
  engine().publish(expired.id);
  answer(l.id + "/stats", 200, R"({"opens":4,"lastOpened":1500})");
  // Nine opens are scripted so that asking for the expired link by mistake would show in its
  // record, which must stay at 0.
  answer(expired.id + "/stats", 200, R"({"opens":9})");
  engine().refreshOnline();
  EXPECT_EQ(engine().record(l.id)->opens, 4);
  EXPECT_EQ(engine().record(l.id)->lastOpened, ShareDate(std::chrono::milliseconds(1500)));
  EXPECT_EQ(engine().record(expired.id)->opens, 0);
  EXPECT_EQ(std::count(asked_.begin(), asked_.end(),
                       "https://site.example/api/s/" + expired.id + "/stats"),
            0);
  // The same counters, or a body that is not the counters: nothing saved.
  fs::remove(app() + "/shares.json");
  // The records file was just deleted, so any save would bring it back. The counters equal the
  // ones already held and give no reason to save.
  engine().refreshOnline();
  // A count given as text does not decode. The refresh drops such a body without throwing and
  // without touching the record.
  answer(l.id + "/stats", 200, R"({"opens":"4"})");
  engine().refreshOnline();
  EXPECT_FALSE(fs::exists(app() + "/shares.json"));
}

TEST_F(ShareOnlineTest, FilesSentThroughTheSiteAreFetchedClaimedFiledAndRemoved) {
  goOnline();
  const ShareRecord r = request("Taxes");
  engine().publish(r.id);
  // Two full blocks of 1,048,576 bytes and 3 bytes more. One sealed piece may hold at most
  // 1,048,592 bytes, so several pieces have to be joined in the right order.
  const SealedUpload one = sealUpload(keysOf(r), "one.pdf", pattern(1'048'576 * 2 + 3, 1));
  const SealedUpload two = sealUpload(keysOf(r), "two.txt", pattern(10, 2), std::vector<std::string>{"Sub"});
  const SealedUpload sending = sealUpload(keysOf(r), "later.txt", pattern(10, 3));
  sent(r, one);
  sent(r, two);
  sent(r, sending, /*done=*/false);
  // The site reports two finished uploads while the record has received none. This difference is
  // what makes the engine list the store.
  answer(r.id + "/stats", 200, R"({"opens":1,"done":2})");
  engine().refreshOnline();

  // The folder path inside the upload becomes folders below the request's own: "Sub" and "two.txt"
  // end up as Taxes/Sub/two.txt.
  EXPECT_EQ(treeOf(requests()),
            (std::vector<std::string>{"Taxes/Sub/two.txt=10", "Taxes/one.pdf=2097155"}));
  EXPECT_EQ(readText(requests() + "/Taxes/one.pdf"), text(pattern(1'048'576 * 2 + 3, 1)));
  EXPECT_EQ(engine().record(r.id)->received, 2);
  // The filed files' copies are gone (their "taken" too); the one still being sent stays.
  for (const auto& [key, bytes] : store_->snapshot()) {
    if (key.rfind("share/" + r.id + "/in/", 0) == 0) {
      // Only keys of the unfinished upload may remain under the prefix, so its meta and piece are
      // still there when it is completed.
      EXPECT_NE(key.find(sending.hexID), std::string::npos) << key;
    }
  }
  // The list of filed uploads whose copies still have to go is empty, and its file is gone with
  // it.
  EXPECT_TRUE(engine().filedOnline().empty());
  EXPECT_FALSE(fs::exists(app() + "/shares-filed.json"));

  // Nothing new: the counts agree and no listing is made.
  store_->resetCounts();
  // The site still says two and the record now says two received, so the store is not asked.
  engine().refreshOnline();
  EXPECT_EQ(store_->count(MemoryStore::Op::list), 0u);
}

TEST_F(ShareOnlineTest, AnExpiredRequestStillFetchesWhatWasSentBeforeItsEnd) {
  goOnline();
  const ShareDate end = ShareDate(std::chrono::nanoseconds(clock_->wallNanoseconds())) +
                        std::chrono::hours(1);
  const ShareRecord r = request("Late", end);
  engine().publish(r.id);
  sent(r, sealUpload(keysOf(r), "a.txt", pattern(5)));
  answer(r.id + "/stats", 200, R"({"opens":1,"done":1})");
  // The request ended an hour ago by now. An expired link is not asked about any more, but an
  // expired request is, because files sent in time may still wait in the store.
  clock_->advance(std::chrono::hours(2));
  engine().refreshOnline();
  EXPECT_EQ(treeOf(requests()), std::vector<std::string>{"Late/a.txt=5"});
}

TEST_F(ShareOnlineTest, MalformedSentFilesAreClaimedAndLoggedButNeverFetched) {
  goOnline();
  const ShareRecord r = request("In");
  const std::string p = "share/" + r.id + "/in/";
  // Each of the first three breaks one rule: meta of 8193 bytes where 8192 is the limit, a piece
  // of 1,048,593 bytes where 1,048,592 is (1,048,576 and 16 more), and an id of 15 × 2 + 1 = 31
  // characters where 32 are needed.
  const std::string bigMeta = hexString(Bytes(16, 1));
  const std::string bigPiece = hexString(Bytes(16, 2));
  const std::string shortID = hexString(Bytes(15, 3)) + "0";
  const std::string okMeta = hexString(Bytes(16, 4));
  store_->put(p + bigMeta + "/meta", Bytes(8193));
  store_->put(p + bigPiece + "/meta", Bytes(10));
  store_->put(p + bigPiece + "/0", Bytes(1'048'593));
  store_->put(p + shortID + "/meta", Bytes(10));
  // Exactly at the limits, with names that are no pieces and a key too deep: well formed.
  store_->put(p + okMeta + "/meta", Bytes(8192));
  store_->put(p + okMeta + "/0", Bytes(1'048'592));
  // A piece's name is a plain number without leading zero or sign, so "07", "-1" and "x/y" are
  // passed over and do not spoil the upload.
  store_->put(p + okMeta + "/07", Bytes(1));
  store_->put(p + okMeta + "/-1", Bytes(1));
  store_->put(p + okMeta + "/x/y", Bytes(1));
  // All four are marked as finished; otherwise they would be left alone as uploads still under way
  // and nothing would be tested.
  for (const std::string& f : {bigMeta, bigPiece, shortID, okMeta}) store_->put(p + f + "/done", Bytes());
  engine().fetchSent(r);

  const std::vector<std::string> logged = logLines();
  // Compared as a set, so the order in which the uploads are handled does not matter.
  const std::set<std::string> lines(logged.begin(), logged.end());
  for (const std::string& f : {bigMeta, bigPiece, shortID}) {
    EXPECT_TRUE(lines.contains("request " + r.id + ": " + f + " is not what a sent file looks like")) << f;
    // The claim keeps a malformed upload from being taken up again, though nothing of it was
    // brought to the inbox.
    EXPECT_TRUE(store_->contains(p + f + "/taken"));
    EXPECT_FALSE(fs::exists(inbox() + "/" + r.id + "/" + f));
  }
  // The well-formed one was fetched (meta and piece 0 only) and then dropped by the filing,
  // which cannot open it.
  EXPECT_TRUE(store_->contains(p + okMeta + "/taken") || !store_->contains(p + okMeta + "/meta"));
  EXPECT_TRUE(lines.contains("request " + r.id + ": dropped " + okMeta + ": its name could not be opened"));
  EXPECT_TRUE(store_->contains(p + bigMeta + "/meta"));  // never removed by us
}

TEST_F(ShareOnlineTest, NoRoomEndsTheJobBeforeAnythingIsFetched) {
  goOnline();
  const ShareRecord r = request("In");
  const SealedUpload up = sealUpload(keysOf(r), "a.bin", pattern(1000));
  sent(r, up);
  // The room needed is the size of the sealed piece, which is what gets downloaded, and not the
  // 1000 bytes of the file.
  const std::int64_t need = static_cast<std::int64_t>(up.pieces[0].size());
  engine().setDiskReserve(100);
  // Exactly the need plus the reserve of 100 is still refused. One byte more, as set further down,
  // is enough.
  engine().setAvailableSpace([&](const std::string&) { return std::optional<std::int64_t>(need + 100); });
  try {
    engine().fetchSent(r);
    ADD_FAILURE() << "fetched without room";
  } catch (const ShareProblem& problem) {
    EXPECT_EQ(problem.message(), "There is no room on this computer for what was sent.");
  }
  // The refusal comes before the claim, so the upload stays free and the second try can still
  // fetch it.
  EXPECT_FALSE(store_->contains("share/" + r.id + "/in/" + up.hexID + "/taken"));
  engine().setAvailableSpace([&](const std::string&) { return std::optional<std::int64_t>(need + 101); });
  engine().fetchSent(r);
  EXPECT_EQ(treeOf(requests()), std::vector<std::string>{"In/a.bin=1000"});
}

TEST_F(ShareOnlineTest, FiledEntriesOfAnotherFormAreDroppedWithoutAskingTheStore) {
  goOnline();
  const std::string good = "abcdef/" + hexString(Bytes(16, 9));

  // Of the four entries only the first is well formed. The others have an id of 5 characters, an
  // id with a dash, and a file id of 31 digits. The stream is a temporary, so the file is written
  // and closed before reopen() reads it.
  std::ofstream(app() + "/shares-filed.json")
      << R"([")" << good << R"(","abcde/)" << hexString(Bytes(16, 9)) << R"(","abc-def/)"
      << hexString(Bytes(16, 9)) << R"(","abcdef/)" << hexString(Bytes(16, 9)).substr(1) << R"("])";
  reopen();
  store_->put("share/abcdef/in/" + hexString(Bytes(16, 9)) + "/meta", Bytes(1));
  // A neighbour whose name only begins the same. It survives if the copies are listed with the
  // slash at the end of the prefix.
  store_->put("share/abcdef/in/" + hexString(Bytes(16, 9)) + "x/meta", Bytes(1));
  // The first listing fails, so the entry has to be kept for another try: copies that could not be
  // listed cannot be counted as removed.
  store_->failNth(MemoryStore::Op::list, 1, std::make_exception_ptr(BlobError::http(503, "busy")));
  engine().removeFiledCopies();
  EXPECT_EQ(engine().filedOnline(), std::set<std::string>{good});  // listing failed: kept
  // One listing for four entries: the three malformed ones were dropped before the store was
  // asked.
  EXPECT_EQ(store_->count(MemoryStore::Op::list), 1u);
  EXPECT_EQ(readText(app() + "/shares-filed.json"), "[\"" + good + "\"]");
  engine().removeFiledCopies();
  EXPECT_TRUE(engine().filedOnline().empty());
  EXPECT_FALSE(store_->contains("share/abcdef/in/" + hexString(Bytes(16, 9)) + "/meta"));
  EXPECT_TRUE(store_->contains("share/abcdef/in/" + hexString(Bytes(16, 9)) + "x/meta"));
}

}  // namespace
}  // namespace drive::share_test

// The same road over real HTTP: a website over the drive's store serves what the engine put
// online to a reader elsewhere, takes files into a request, and the engine reads the opens
// back, fetches and files what was sent and removes its copies.
#include "DriveCore/sharing/SharedReader.h"
#include "support/FakeWebSite.h"

namespace drive::share_test {
namespace {

// Goes the whole way with real requests in both directions. The site and the engine share one
// store, so what one writes the other finds there.
TEST_F(ShareOnlineTest, AgainstTheWebsiteOpensComeBackAndSentFilesAreFiled) {
  testing_support::FakeWebSite site(store_);
  // Sets no transport, so the engine uses its own HTTP client. The site is a local captured by
  // reference, so afterOpen_ must not run after this test's body has ended.
  afterOpen_ = [this, &site] { engine().setSite(site.address()); };
  afterOpen_();
  const ItemRecord f = file(Catalog::rootID, "report.pdf", pattern(1'048'576 + 9, 6));
  // A link for a person takes no password here and can still be published. The reader below opens
  // it with the secret and salt of the record.
  const ShareRecord l = engine().createPersonLink(f.id, "ann@x");
  const ShareRecord r = request("Inbox");
  engine().publish(l.id);
  engine().publish(r.id);
  EXPECT_TRUE(engine().answers(l.id));

  const SharedReader reader(site.address());
  const SharedItem linkItem{l.id, l.secret, l.salt, l.name, false};
  const ShareManifest m = reader.list(linkItem);
  reader.download(m.files.at(0), linkItem, dir_.file("got.pdf"));
  // EXPECT_TRUE with == and not EXPECT_EQ, which would print both texts of over a megabyte on a
  // failure.
  EXPECT_TRUE(readText(dir_.file("got.pdf")) == text(pattern(1'048'576 + 9, 6)));

  // A browser's upload, sealed with the request's keys, through the website.
  const SealedUpload up = sealUpload(keysOf(r), "scan.png", pattern(3000, 1), std::vector<std::string>{"2026"});
  const auto send = [&](const std::string& path, const Bytes& body, const std::string& method) {
    HttpRequest put;
    put.method = method;
    put.url = site.address() + "/api/s/" + r.id + "/in/" + up.hexID + "/" + path;
    // The site takes an upload only with the request's bearer token, which comes from the
    // request's keys.
    put.secretHeaders.push_back(SecretHeader{"Authorization", SecretString("Bearer " + std::string(keysOf(r).bearer().view()))});
    put.body = body;
    EXPECT_EQ(HttpClient().perform(put).status, 200);
  };
  // The order matters: "done" goes last, because from then on the engine may fetch the upload.
  // 3000 bytes fit in one piece.
  send("meta", up.meta, "PUT");
  send("0", up.pieces[0], "PUT");
  send("done", bytesOf("{}"), "POST");

  reopen();  // a fresh engine with its real client: what was published is written again
  engine().publish(l.id);
  engine().publish(r.id);
  engine().refreshOnline();
  // Listing and downloading together count as one open.
  EXPECT_EQ(engine().record(l.id)->opens, 1);
  EXPECT_EQ(treeOf(requests()), std::vector<std::string>{"Inbox/2026/scan.png=3000"});
  // Once filed, nothing of the upload may be left in the store, its claim included.
  for (const auto& [key, bytes] : store_->snapshot()) {
    EXPECT_EQ(key.find("share/" + r.id + "/in/"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace drive::share_test
