// A sharing engine over a real catalog (written beside it by the test, as the drive engine
// would), an in-memory store, a manual clock, a requests folder and a log the test reads.
// Helpers seal files the way a browser sends them into a request. One test thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"

namespace drive::share_test {

// One file as a browser seals it for a request: the sealed description and the pieces.
struct SealedUpload {
  Bytes id;  // 16 bytes
  std::string hexID;
  Bytes meta;
  std::vector<Bytes> pieces;
};
SealedUpload sealUpload(const ShareKeys& keys, const std::string& name, const Bytes& content,
                        std::optional<std::vector<std::string>> path = std::nullopt);
// `size` bytes of a repeating pattern that differs by `seed`.
Bytes pattern(std::size_t size, int seed = 0);
std::string readText(const std::string& path);
std::vector<std::string> namesIn(const std::string& folder);
// Every file below the folder, "/"-joined relative paths with "=" and the size, sorted.
std::vector<std::string> treeOf(const std::string& folder);

class ShareFixture : public ::testing::Test {
 protected:
  ShareFixture();
  ~ShareFixture() override;

  std::string app() const { return dir_.file("app"); }
  std::string inbox() const { return app() + "/inbox"; }
  std::string requests() const { return dir_.file("mount/Requests"); }

  ShareEngine& engine() { return *engine_; }
  void reopen();

  // Catalog rows, as the drive engine leaves them.
  ItemRecord folder(ItemID parent, const std::string& name);
  // A stored file with content: its content key is wrapped for the drive, its chunks sealed
  // into the store.
  ItemRecord file(ItemID parent, const std::string& name, const Bytes& content,
                  ItemState state = ItemState::clean);
  ItemRecord emptyFile(ItemID parent, const std::string& name, ItemState state);
  SymmetricKey contentKey(const ItemRecord& item) const;

  // A link with a cheap password (few rounds), made through the engine then rewritten with
  // the iterations so derivations stay fast.
  ShareRecord link(ItemID item, std::optional<ShareDate> expires = std::nullopt);
  ShareRecord request(const std::string& name, std::optional<ShareDate> expires = std::nullopt);
  ShareKeys keysOf(const ShareRecord& record);

  // Stages a sealed upload in the inbox as the page server leaves it.
  void stage(const ShareRecord& request, const SealedUpload& upload, bool done = true);

  std::vector<std::string> logLines();

  testing_support::TempDir dir_;
  MasterKey master_ = MasterKey::generate();
  KeyHierarchy keys_{master_};
  std::shared_ptr<testing_support::MemoryStore> store_ =
      std::make_shared<testing_support::MemoryStore>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<Catalog> catalog_;
  std::unique_ptr<ShareEngine> engine_;
  bool mounted_ = true;
  // Runs after every (re)opening: settings a test gives each engine.
  std::function<void()> afterOpen_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

}  // namespace drive::share_test
