// The share page in headless Chromium against the page server and a real engine: a folder
// link's files (a streamed file with a patch, an empty file) download byte for byte, a wrong
// password, a stopped and an expired link say so and give no file, and a request page's
// uploads (one from a folder) are filed into Requests/<name>. Any CSP violation fails.
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareServer.h"
#include "DriveCore/stores/BlobStore.h"
#include "sharing/ShareFixture.h"
#include "support/ChildProcess.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;

class ShareWebTest : public ShareFixture {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium") ||
        !fs::exists(std::string(BREVANTO_SOURCE_DIR) + "/.tools/node_modules/puppeteer-core")) {
      GTEST_SKIP() << "chromium or puppeteer-core missing: run scripts/install-deps.sh";
    }
  }

  void serve() {
    server_ = std::make_unique<ShareServer>(engine(), std::string(BREVANTO_SOURCE_DIR) +
                                                          "/Brevanto/ShareWeb");
    port_ = server_->start(0);
  }

  std::string url(const ShareRecord& r) const {
    return r.link(ShareServer::linkBase(port_, r.id));
  }

  nlohmann::json browse(nlohmann::json job) {
    testing_support::ChildProcess node = browser(job);
    return outcome(node);
  }
  static testing_support::ChildProcess browser(const nlohmann::json& job) {
    setenv("BREVANTO_TOOLS", (std::string(BREVANTO_SOURCE_DIR) + "/.tools").c_str(), 1);
    return testing_support::ChildProcess(
        {"node", std::string(BREVANTO_SOURCE_DIR) + "/tests/sharing/page/browse.mjs", job.dump()});
  }
  static nlohmann::json outcome(testing_support::ChildProcess& node) {
    const std::optional<std::string> line = node.waitForLine("{", std::chrono::seconds(240));
    if (!line) {
      ADD_FAILURE() << "the browser gave no answer";
      return nlohmann::json::object();
    }
    nlohmann::json out = nlohmann::json::parse(*line);
    EXPECT_TRUE(out["violations"].empty()) << out["violations"].dump();
    EXPECT_TRUE(out["errors"].empty()) << out["errors"].dump();
    return out;
  }

  // A file stored as a stream whose chunk 1 was replaced by a patch, as the drive leaves a
  // file written in place: what the mount shows is the content with the patch.
  Bytes streamedWithPatch(ItemID parent, const std::string& name) {
    const Bytes content = pattern(3 * 1'048'576 + 524'288, 5);
    ItemRecord f = catalog_->insert(parent, name, ItemType::file, 0644, std::nullopt,
                                    ItemState::localOnly);
    const SymmetricKey key = SymmetricKey::random();
    f.contentID = ContentRef::newID();
    f.wrappedKey = keys_.wrap(key, *f.contentID);
    f.size = f.contentSize = content.size();
    f.state = ItemState::clean;
    catalog_->update(f);
    for (std::uint64_t i = 0; i < 4; ++i) {
      const auto from = content.begin() + static_cast<std::ptrdiff_t>(i * 1'048'576);
      const auto to = i == 3 ? content.end() : from + 1'048'576;
      store_->put(chunkKey(*f.contentID, i), ChunkCipher::seal(Bytes(from, to), key, *f.contentID, i, false));
    }
    catalog_->beginStream(UploadSession{f.id, *f.contentID, *f.wrappedKey, content.size(), 0, 4});
    const Bytes patch = pattern(1'048'576, 9);
    const Bytes patchID = ContentRef::newID();
    const SymmetricKey patchKey = SymmetricKey::random();
    store_->put(chunkKey(patchID, 0), ChunkCipher::seal(patch, patchKey, patchID, 0, true));
    catalog_->addPatch(PatchRecord{*f.contentID, 1, patchID, keys_.wrap(patchKey, patchID), patch.size()});
    Bytes shown = content;
    std::copy(patch.begin(), patch.end(), shown.begin() + 1'048'576);
    return shown;
  }

  std::unique_ptr<ShareServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ShareWebTest, AFolderLinkDownloadsEveryFileWholeAfterAWrongPassword) {
  const ItemRecord top = folder(Catalog::rootID, "Holiday");
  const Bytes big = streamedWithPatch(top.id, "film.mov");
  emptyFile(top.id, "empty.txt", ItemState::clean);
  const ItemRecord sub = folder(top.id, "Notes");
  const Bytes small = pattern(700, 2);
  file(sub.id, "day 1.txt", small);
  const ShareRecord l = link(top.id);
  serve();
  const std::string downloads = dir_.file("downloads");
  fs::create_directories(downloads);

  const nlohmann::json out = browse({{"url", url(l)}, {"scenario", "download"},
                                     {"password", "correct horse"}, {"wrong", "wrong horse"},
                                     {"downloads", downloads}});
  EXPECT_EQ(out["states"][0], "password");
  EXPECT_EQ(out["states"][1], "password-wrong");
  EXPECT_EQ(out["texts"][1], "That password is not right.");
  EXPECT_EQ(out["states"][2], "files");
  // Compared whole, not printed: a difference in 3.5 MiB says nothing more.
  EXPECT_TRUE(readText(downloads + "/film.mov") == std::string(big.begin(), big.end()))
      << "film.mov differs";
  EXPECT_TRUE(readText(downloads + "/day 1.txt") == std::string(small.begin(), small.end()))
      << "day 1.txt differs";
  EXPECT_TRUE(fs::exists(downloads + "/empty.txt"));
  EXPECT_EQ(fs::file_size(downloads + "/empty.txt"), 0u);
  EXPECT_EQ(engine().record(l.id)->opens, 1);
}

TEST_F(ShareWebTest, AStoppedOrExpiredLinkSaysSoAndGivesNoFile) {
  const ItemID item = file(Catalog::rootID, "a.txt", pattern(10)).id;
  const ShareDate soon = ShareDate(std::chrono::nanoseconds(clock_->wallNanoseconds())) +
                         std::chrono::hours(1);
  const ShareRecord stopped = link(item);
  const ShareRecord expiring = link(item, soon);
  engine().remove(stopped.id);
  clock_->advance(std::chrono::hours(2));
  serve();
  const std::string downloads = dir_.file("downloads");
  fs::create_directories(downloads);
  const nlohmann::json gone = browse({{"url", url(stopped)}, {"scenario", "refused"}, {"downloads", downloads}});
  EXPECT_EQ(gone["texts"][0], "This link was stopped. Ask for it to be shared again.");
  EXPECT_EQ(gone["titles"][0], "No longer shared");
  EXPECT_EQ(gone["asks"][0], false) << "a stopped link asks for no password";
  const nlohmann::json late = browse({{"url", url(expiring)}, {"scenario", "refused"}, {"downloads", downloads}});
  EXPECT_EQ(late["texts"][0], "This link has expired.");
  EXPECT_EQ(late["titles"][0], "Expired");
  EXPECT_EQ(late["asks"][0], false);
  EXPECT_TRUE(namesIn(downloads).empty());
}

TEST_F(ShareWebTest, ALinkStoppedWhileItsPageIsOpenRefusesThePasswordAndAsksNoMore) {
  const ItemID item = file(Catalog::rootID, "a.txt", pattern(10)).id;
  const ShareRecord open = link(item);
  serve();
  const std::string go = dir_.file("go");
  testing_support::ChildProcess node = browser(
      {{"url", url(open)}, {"scenario", "refused"}, {"password", "correct horse"}, {"go", go}});
  ASSERT_TRUE(node.waitForLine("asking", std::chrono::seconds(120))) << "the page asked nothing";
  engine().remove(open.id);
  std::ofstream(go) << "stopped";
  const nlohmann::json out = outcome(node);
  ASSERT_EQ(out["states"].size(), 2u) << out.dump();
  EXPECT_EQ(out["states"][0], "password");
  EXPECT_EQ(out["asks"][0], true);
  EXPECT_EQ(out["states"][1], "error");
  EXPECT_EQ(out["texts"][1], "This link was stopped. Ask for it to be shared again.");
  EXPECT_EQ(out["titles"][1], "No longer shared");
  EXPECT_EQ(out["asks"][1], false) << "the stopped link's page still asks for its password";
}

TEST_F(ShareWebTest, ARequestPagesUploadsAreFiledIntoTheRequestsFolder) {
  const ShareRecord r = request("From the web");
  serve();
  const std::string picked = dir_.file("picked");
  fs::create_directories(picked + "/Album");
  const Bytes a = pattern(12, 1);
  const Bytes b = pattern(2 * 1'048'576 + 500, 2);
  const Bytes x = pattern(33, 3);
  const auto write = [](const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  };
  write(picked + "/a.txt", a);
  write(picked + "/b.bin", b);
  write(picked + "/Album/x.txt", x);
  const nlohmann::json out =
      browse({{"url", url(r)}, {"scenario", "upload"}, {"password", "pass word"},
              {"files", {picked + "/a.txt", picked + "/b.bin"}}, {"folder", picked + "/Album"}});
  for (const auto& sent : out["sent"]) EXPECT_EQ(sent[1], "yes") << sent.dump();
  for (int i = 0; i < 1000 && engine().record(r.id)->received < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(treeOf(requests()),
            (std::vector<std::string>{"From the web/Album/x.txt=33", "From the web/a.txt=12",
                                      "From the web/b.bin=2097652"}));
  EXPECT_TRUE(readText(requests() + "/From the web/b.bin") == std::string(b.begin(), b.end()))
      << "b.bin differs";
}

// Another program that served the page server's port while it was free planted a service
// worker for every origin of the port it could name (127.0.0.1, [::1], localhost), under a
// path the server serves too (/share.js). A worker answers a page of its origin before any
// request leaves the browser, so no server could see it; but each link has an origin of its
// share's own, which no one knows before holding the link: the first link opened after the
// server starts is ours, and so is the next. A link at a planted origin (the control) is still
// caught; the browser then asks the server for the worker's script, and the answer drops it.
TEST_F(ShareWebTest, AWorkerLeftForTheOriginsOfThePortByAnotherCatchesNoLink) {
  const ItemID item = file(Catalog::rootID, "a.txt", pattern(10)).id;
  const ShareRecord first = link(item);
  const ShareRecord second = link(item);
  const std::string links = dir_.file("links.json");
  testing_support::ChildProcess node = browser({{"scenario", "planted"}, {"links", links}});
  const std::optional<std::string> planted =
      node.waitForLine("planted ", std::chrono::seconds(120));
  ASSERT_TRUE(planted) << "no worker was planted";
  const auto port = static_cast<std::uint16_t>(std::stoi(planted->substr(8)));
  server_ = std::make_unique<ShareServer>(engine(), std::string(BREVANTO_SOURCE_DIR) +
                                                        "/Brevanto/ShareWeb");
  ASSERT_EQ(server_->start(port), port);
  const nlohmann::json opened = {first.link(ShareServer::linkBase(port, first.id)),
                                 second.link(ShareServer::linkBase(port, second.id)),
                                 first.link("http://127.0.0.1:" + std::to_string(port))};
  std::ofstream(links + ".part") << opened.dump();
  fs::rename(links + ".part", links);
  const nlohmann::json out = outcome(node);
  EXPECT_EQ(out["opened"], nlohmann::json::array({"password", "password", "caught"})) << out.dump();
  EXPECT_EQ(out["workers"], 0);
}

}  // namespace
}  // namespace drive::share_test
