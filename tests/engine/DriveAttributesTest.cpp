// Attributes and stored extended attributes.
#include <gtest/gtest.h>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Bytes;
using drive::bytesOf;
using drive::Catalog;
using drive::Drive;
using drive::DriveError;
using drive::ItemRecord;
using namespace testing_support;
using std::chrono::seconds;

namespace {

// Each case runs against a file, a folder and a link. The expected record is built from the stored
// one, so a field changed by mistake fails the comparison as well as one left unchanged.
TEST(Attributes, ChangesApplyToFilesFoldersAndLinks) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  const std::vector<ItemRecord> items = {paths.create("file"), paths.mkdir("folder"),
                                         paths.symlink("link", "file")};
  struct Case {
    const char* name;
    Drive::AttributeChanges changes;
    std::function<void(ItemRecord&)> expect;  // applied to the record before the call
  };
  Drive::AttributeChanges fileTypeBits, allTimes, flagsOnly;
  // The value is 0104755; masked with 07777 it leaves 04755, so the set-user-ID bit survives while
  // the type bits go.
  fileTypeBits.mode = 0100000 | 04755;  // a regular file's type bits above the low twelve
  allTimes.birthTime = 1;
  allTimes.modifyTime = 2;
  allTimes.accessTime = 3;
  allTimes.changeTime = 4;
  flagsOnly.flags = 0x8000;
  const Case cases[] = {
      {"mode keeps only its low 12 bits", fileTypeBits, [](ItemRecord& r) { r.mode = 04755; }},
      {"times as given, the change time too", allTimes,
       [](ItemRecord& r) {
         r.birthTime = 1;
         r.modifyTime = 2;
         r.accessTime = 3;
         r.changeTime = 4;
       }},
      {"flags as given", flagsOnly, [](ItemRecord& r) { r.flags = 0x8000; }},
  };
  for (const Case& c : cases) {
    for (const ItemRecord& item : items) {
      SCOPED_TRACE(std::string(c.name) + ": " + item.name);
      // Without this step the new change time could equal the old one, and a call that forgot to
      // update it would still pass.
      f.clock->advance(seconds(1));
      // Read again for every case, because the items are shared and carry what the earlier cases
      // changed.
      ItemRecord expected = *drive.catalog().item(item.id);
      expected.changeTime = f.clock->wallNanoseconds();  // unless the case gives one
      // Must run after the default change time is filled in: the case that gives its own change
      // time replaces it with 4.
      c.expect(expected);
      // The returned record and the stored row are compared separately, so neither can lag behind
      // the other.
      EXPECT_EQ(drive.setAttributes(item.id, c.changes), expected);
      EXPECT_EQ(*drive.catalog().item(item.id), expected);
    }
  }
}

TEST(Attributes, ARemovedFileWaitingForReclaimChangesOnlyItsOwnRecord) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto file = paths.create("open.txt");
  // From here the catalog has no row for the file, yet the engine still answers for its id until
  // reclaim is called.
  drive.remove(file.id, true);
  Drive::AttributeChanges changes;
  changes.mode = 0600;
  // The new mode shows in the returned record and in a later item() call, while the catalog lookup
  // stays empty: the change must not bring the row back.
  EXPECT_EQ(drive.setAttributes(file.id, changes).mode, 0600u);
  EXPECT_EQ(drive.item(file.id).mode, 0600u);
  EXPECT_FALSE(drive.catalog().item(file.id));

  drive.setXattr(file.id, "note", bytesOf("x"));  // ignored, no error
  EXPECT_TRUE(drive.catalog().xattrNames(file.id).empty());
  drive.reclaim(file.id);
  // Reclaim ends the waiting state, so the call that worked above now fails with ENOENT.
  EXPECT_EQ(errorOf([&] { drive.setAttributes(file.id, changes); }).code(), ENOENT);
}

// The file fills 90 of 100 bytes. Growing it to 101 needs 11 more where 10 are left, so the
// request is one byte too large.
TEST(Attributes, SizeChangesPastTheQuotaAreRefusedBeforeAnythingChanges) {
  EngineFixture f;
  drive::DriveOptions options;
  options.enforceQuota = true;
  options.quotaBytes = 100;
  auto& drive = f.open(options);
  auto file = f.storedFile(Catalog::rootID, "a", 90);
  const ItemRecord before = *drive.catalog().item(file.id);
  Drive::AttributeChanges changes;
  changes.size = 101;
  // Sent along with the size to show that the call is all or nothing: the whole record is compared
  // afterwards, so a mode applied before the quota check would be caught.
  changes.mode = 0600;
  auto error = errorOf([&] { drive.setAttributes(file.id, changes); });
  EXPECT_EQ(error.code(), ENOSPC);
  EXPECT_EQ(error.message(), "The drive is full");
  EXPECT_EQ(*drive.catalog().item(file.id), before);
}

TEST(ExtendedAttributes, StoredAttributesAreSetReadListedAndRemoved) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = PathDrive(drive).create("a.txt");
  drive.setXattr(file.id, "user.tag", bytesOf("red"));
  // An empty value is a real attribute that is stored and listed. Removal is asked for with
  // nullopt instead.
  drive.setXattr(file.id, "com.example.note", Bytes{});
  drive.setXattr(file.id, "user.tag", bytesOf("blue"));
  EXPECT_EQ(drive.xattr(file.id, "user.tag"), bytesOf("blue"));
  EXPECT_EQ(drive.xattr(file.id, "com.example.note"), Bytes{});
  // The names come back sorted, not in the order they were set, and the name set twice appears
  // once.
  EXPECT_EQ(drive.xattrNames(file.id), (std::vector<std::string>{"com.example.note", "user.tag"}));

  drive.setXattr(file.id, "user.tag", std::nullopt);
  drive.setXattr(file.id, "user.tag", std::nullopt);  // already gone: no error
  EXPECT_EQ(errorOf([&] { drive.xattr(file.id, "user.tag"); }).code(), ENODATA);
  // Unlike the removed file above, an id that never existed is an error, and no row may be left
  // behind for it.
  EXPECT_EQ(errorOf([&] { drive.setXattr(999, "user.tag", bytesOf("x")); }).code(), ENOENT);
  EXPECT_TRUE(drive.catalog().xattrNames(999).empty()) << "no attribute without its item";
}

TEST(ExtendedAttributes, TheEnginesOwnNamesAreNeverStoredOrListed) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = PathDrive(drive).create("a.txt");
  for (const char* name :
       {Drive::keptAttribute, Drive::storedAttribute, Drive::progressAttribute}) {
    // The second value is an empty optional, that is, a removal: it is refused in the same way as
    // a write.
    for (const auto& value : {std::optional<Bytes>(bytesOf("1")), std::optional<Bytes>()}) {
      SCOPED_TRACE(name);
      auto error = errorOf([&] { drive.setXattr(file.id, name, value); });
      EXPECT_EQ(error.code(), EPERM);
      EXPECT_EQ(error.message(), "read only");
    }
  }
  // A row such as another machine's catalog might bring along.
  drive.catalog().setXattr(file.id, Drive::storedAttribute, bytesOf("yes"));
  // An ordinary name beside the reserved one shows that the listing filters out single names. Both
  // rows go straight into the catalog, since the engine would refuse the first.
  drive.catalog().setXattr(file.id, "user.tag", bytesOf("red"));
  EXPECT_EQ(drive.xattrNames(file.id), std::vector<std::string>{"user.tag"});
}

}  // namespace
