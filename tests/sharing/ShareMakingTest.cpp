// Making links and requests: the refusals and their texts, what a link's manifest lists
// (and leaves out), request names, and the paths and names the engine works with.
#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "DriveCore/common/Hex.h"
#include "DriveCore/sharing/Base64.h"
#include "sharing/ShareFixture.h"

namespace drive::share_test {
namespace {

// Drives the engine's making side and checks what comes back as text or as a record. Most tests
// fill the fixture's catalog with folders and files, call createLink or createRequest, then read
// the result through buildManifest, summary or path. Refusals arrive as ShareProblem exceptions,
// which refusal() turns into comparable strings. The static name and password helpers are tried
// alone, one of them from two threads.
class ShareMakingTest : public ShareFixture {};

// Gives the message of the ShareProblem thrown by body, or "(made)" when nothing was thrown, so
// success and refusal compare the same way. Another kind of exception passes through and fails the
// test.
std::string refusal(const std::function<void()>& body) {
  try {
    body();
  } catch (const ShareProblem& problem) {
    return problem.message();
  }
  return "(made)";
}

TEST_F(ShareMakingTest, PasswordsAreTrimmedOfBlanksButNotOfLineBreaks) {
  const ItemID item = file(Catalog::rootID, "a.txt", pattern(10)).id;
  const std::string tooShort = "The password needs at least 8 characters.";
  // Without the two leading spaces and the trailing space and tab, "eight888" has exactly 8
  // characters, the smallest length accepted.
  EXPECT_EQ(refusal([&] { engine().createLink(item, std::nullopt, "  eight888 \t"); }), "(made)");
  EXPECT_EQ(refusal([&] { engine().createLink(item, std::nullopt, "  seven7  "); }), tooShort);
  // Trimmed, this is s, e, v, n, the inner no-break space, a and b: 7 characters. If the em space
  // at the end were kept there would be 8 and the password would pass.
  EXPECT_EQ(refusal([&] { engine().createLink(item, std::nullopt, "\tsevn\u00a0ab\u2003"); }),
            tooShort);  // no-break and em spaces are blanks too
  // A line break is kept and counts as a character; "é" as two code points is one.
  EXPECT_EQ(refusal([&] { engine().createLink(item, std::nullopt, "seve\u0301n77"); }), tooShort);
  // Only the outer spaces go. "seven77" has 7 characters and the kept line break makes the eighth,
  // so this is accepted where "seven77" alone would not be.
  const ShareRecord made = engine().createLink(item, std::nullopt, " seven77\n ");
  EXPECT_EQ(made.password->view(), "seven77\n");
  // The two accepted passwords made the only records, in the order of making; the refused attempts
  // left none.
  EXPECT_EQ(engine().all().size(), 2u);
  EXPECT_EQ(engine().all()[0].password->view(), "eight888");
}

TEST_F(ShareMakingTest, WhatCannotBeLinkedIsRefusedWithItsText) {
  // The trash is an ordinary folder under the root with this name. x.txt lies two levels below it,
  // so the check has to climb through all parents and not just look at the nearest one.
  const ItemRecord trash = folder(Catalog::rootID, "Recently Deleted");
  const ItemRecord old = folder(trash.id, "Old");
  const ItemRecord inTrash = file(old.id, "x.txt", pattern(3));
  const ItemRecord hidden = file(Catalog::rootID, ".secret", pattern(3));
  const ItemRecord local = emptyFile(Catalog::rootID, "draft.txt", ItemState::localOnly);
  const ItemID symlink = catalog_->insert(Catalog::rootID, "ln", ItemType::symlink, 0755,
                                          std::string("a"), ItemState::clean).id;
  const struct {
    ItemID item;
    std::string text;
  } cases[] = {
      {999, "That is not in the drive."},
      {Catalog::rootID, "The whole drive cannot be shared. Share a folder in it."},
      {trash.id, "Something in Recently Deleted cannot be shared. Put it back first."},
      {inTrash.id, "Something in Recently Deleted cannot be shared. Put it back first."},
      {hidden.id, ".secret cannot be shared."},
      {local.id, "draft.txt cannot be shared."},
      {symlink, "ln cannot be shared."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { engine().createLink(c.item, std::nullopt, "long enough"); }), c.text)
        << c.item;
  }
  // A refusal must come before anything is recorded or saved, so seven refusals leave neither a
  // record nor a file on disk.
  EXPECT_TRUE(engine().all().empty());
  EXPECT_FALSE(std::filesystem::exists(app() + "/shares.json"));
}

TEST_F(ShareMakingTest, TheManifestListsStoredFilesWithTheirKeysAndCountsWhatIsNotStored) {
  const ItemRecord top = folder(Catalog::rootID, "Trip");
  const ItemRecord sub = folder(top.id, "Day 1");
  const ItemRecord a = file(top.id, "a.jpg", pattern(1000));
  const ItemRecord b = file(sub.id, "b.jpg", pattern(20, 1));
  // Changed since it was stored: the stored contents can still be shared, so this file is both
  // listed and counted as pending.
  const ItemRecord changed = file(top.id, "c.txt", pattern(7), ItemState::dirty);
  // Hidden names are left out without being counted. For .cache this covers the visible file
  // inside it too.
  file(top.id, ".DS_Store", pattern(5));
  const ItemRecord hiddenFolder = folder(top.id, ".cache");
  file(hiddenFolder.id, "inside.txt", pattern(5));
  emptyFile(top.id, "empty.txt", ItemState::clean);
  emptyFile(top.id, "new.txt", ItemState::dirty);  // not stored yet
  emptyFile(top.id, "local.txt", ItemState::localOnly);

  const ShareRecord made = engine().createLink(top.id, std::nullopt, "long enough");
  const ShareEngine::Built built = engine().buildManifest(made);
  const ShareManifest& m = built.manifest;
  EXPECT_EQ(m.name, "Trip");
  EXPECT_TRUE(m.folder);
  EXPECT_EQ(m.kind, ShareKind::link);
  // local.txt is not part of this count: a localOnly item is neither listed nor pending.
  EXPECT_EQ(m.pending, 2);  // new.txt, and c.txt changed since it was stored
  std::vector<std::string> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  // Paths are relative to the shared folder and sorted by byte value, which puts the capital D
  // before the small a. The indexes used below depend on this order.
  EXPECT_EQ(paths, (std::vector<std::string>{"Day 1/b.jpg", "a.jpg", "c.txt", "empty.txt"}));
  EXPECT_EQ(m.files[1].id, hexString(*a.contentID));
  EXPECT_EQ(m.files[1].key, base64URL(contentKey(a).bytes()));
  EXPECT_EQ(m.files[1].size, 1000u);
  EXPECT_EQ(m.files[1].modified, 1'700'000'000'123);
  // An empty file has no stored object, so it is listed without an id and adds nothing to
  // built.objects.
  EXPECT_FALSE(m.files[3].id);
  EXPECT_EQ(m.files[3].size, 0u);
  EXPECT_EQ(built.objects, (std::set<std::string>{hexString(*a.contentID), hexString(*b.contentID),
                                                  hexString(*changed.contentID)}));
  // Four listed files, 1000 + 20 + 7 + 0 = 1027 bytes, two pending, and the item is not missing.
  EXPECT_EQ(engine().summary(made), (ShareSummary{4, 1027, 2, false}));
}

TEST_F(ShareMakingTest, AStreamedFileCarriesItsPatches) {
  const ItemRecord f = file(Catalog::rootID, "movie.mov", pattern(100));
  // The stream session uses the file's own content id and wrapped key, which ties it to the
  // contents already stored.
  catalog_->beginStream(UploadSession{f.id, *f.contentID, *f.wrappedKey, 100, 0, 0});
  const Bytes patchID = Bytes(16, 0xab);
  const SymmetricKey patchKey = SymmetricKey::random();
  // The patch key is wrapped with the patch's own id, not the file's. The manifest must carry it
  // unwrapped, because its readers get the key from there.
  catalog_->addPatch(PatchRecord{*f.contentID, 3, patchID, keys_.wrap(patchKey, patchID), 55});
  const ShareRecord made = engine().createLink(f.id, std::nullopt, "long enough");
  const ShareEngine::Built built = engine().buildManifest(made);
  ASSERT_EQ(built.manifest.files.size(), 1u);
  const ShareManifest::File& entry = built.manifest.files[0];
  EXPECT_EQ(entry.path, "movie.mov");
  EXPECT_EQ(entry.stream, true);
  ASSERT_TRUE(entry.patches);
  const ShareManifest::Patch expected{hexString(patchID), base64URL(patchKey.bytes()), 55};
  // Patches are keyed by their index written as text, so index 3 is found under "3".
  EXPECT_EQ(entry.patches->at("3"), expected);
  // A patch is an object of its own in the store and has to be listed beside the file's contents.
  EXPECT_TRUE(built.objects.contains(hexString(patchID)));
  EXPECT_FALSE(built.manifest.folder);
}

TEST_F(ShareMakingTest, ALinkWhoseItemWentIsMissingAndBuildsNoManifest) {
  const ItemRecord top = folder(Catalog::rootID, "Gone");
  file(top.id, "a", pattern(3));
  const ShareRecord made = engine().createLink(top.id, std::nullopt, "long enough");
  const ItemRecord trash = folder(Catalog::rootID, "Recently Deleted");
  // The item still exists in the catalog, only below the trash; that alone makes the link count as
  // missing.
  catalog_->rename(top.id, trash.id, "Gone");
  // summary reports the loss in its last field and does not throw, while buildManifest refuses.
  EXPECT_EQ(engine().summary(made), (ShareSummary{0, 0, 0, true}));
  EXPECT_EQ(refusal([&] { engine().buildManifest(made); }), "It is no longer in the drive.");
  EXPECT_EQ(engine().path(top.id), std::nullopt);
}

TEST_F(ShareMakingTest, RequestNamesAreMadeSafeAndUniqueIgnoringCase) {
  // Nothing is left of this name after cleaning. safeName would fall back to "file", but a request
  // is refused instead.
  EXPECT_EQ(refusal([&] {
              engine().createRequest(" . .. ", std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
            }),
            "Give the request a name.");
  const ShareRecord r = engine().createRequest("ab/cd", std::string("  Ann \n"),
                                               std::string(600, 'x'), std::nullopt,
                                               std::string(""), std::nullopt);
  // The slash becomes a dash, the sender's name loses blanks and also its line break, the note is
  // cut from 600 to 500 characters, and an empty password counts as none.
  EXPECT_EQ(r.name, "ab-cd");
  EXPECT_EQ(r.from, "Ann");
  EXPECT_EQ(r.note->size(), 500u);
  EXPECT_FALSE(r.password);
  EXPECT_EQ(r.item, 0u);
  EXPECT_TRUE(r.isFolder);
  // Names are compared after cleaning: "AB/CD" becomes "AB-CD", which equals "ab-cd" when case is
  // ignored. The message shows the new spelling.
  EXPECT_EQ(refusal([&] {
              engine().createRequest("AB/CD", std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
            }),
            "There is already a request called AB-CD.");
  // A link of that name is no obstacle.
  const ItemID item = file(Catalog::rootID, "Taxes", pattern(3)).id;
  engine().createLink(item, std::nullopt, "long enough");
  EXPECT_EQ(engine()
                .createRequest("taxes", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt)
                .name,
            "taxes");
  // A request shares no item, so its summary is the default one and does not report item 0 as
  // missing.
  EXPECT_EQ(engine().summary(r), ShareSummary{});
}

TEST_F(ShareMakingTest, SafeNames) {
  // Long enough to be cut. The base keeps 180 bytes and a short extension comes on top; the
  // 17-letter ending is too long for an extension and is cut away with the rest. In the last case
  // 150 + 3 × 2 + 24 = 180, so bytes of UTF-8 are counted, not characters.
  const std::string longBase(300, 'n');
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "file"},
      {"...", "file"},
      {"...word", "word"},
      {"  name. ", "name."},
      {" \tname", "-name"},  // a tab is a control character, replaced before the trim
      {"a/b:c\\d\ne\x01z", "a-b-c-d-e-z"},
      {"e\u0301", "\u00e9"},  // NFC
      {longBase + ".txt", std::string(180, 'n') + ".txt"},
      {longBase + ".abcdefghijklmnopq", std::string(180, 'n')},
      {std::string(150, 'n') + "\u00e9\u00e9\u00e9" + std::string(100, 'n'),
       std::string(150, 'n') + "\u00e9\u00e9\u00e9" + std::string(24, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(ShareEngine::safeName(c.in), c.out) << c.in;
}

// The first names made in a process come from two threads (the app's sheet and the people
// engine's worker) with nothing else ordering them: the one that comes second must see the
// normalizer the first made, in a way the thread checker can follow.
TEST(SafeNamesAtFirstUse, ASecondThreadSeesTheNormalizerTheFirstMade) {
  std::atomic<bool> first{false};  // relaxed: it orders nothing between the threads
  std::string a, b;
  // The input spells é as e plus a combining accent, so the normalizer has real work to do.
  std::thread one([&] {
    a = ShareEngine::safeName("Caf\u0065\u0301 notes");
    first.store(true, std::memory_order_relaxed);
  });
  while (!first.load(std::memory_order_relaxed)) std::this_thread::yield();
  // Started only after the flag is seen, so the first call is over, yet the relaxed flag gives no
  // ordering. Joining the first thread before this point would order the two calls and hide what
  // the test looks for.
  std::thread two([&] { b = ShareEngine::safeName("Caf\u0065\u0301 notes"); });
  two.join();
  one.join();
  EXPECT_EQ(a, "Caf\u00e9 notes");
  EXPECT_EQ(b, a);
}

TEST_F(ShareMakingTest, PathsAndItemsOfTheDrive) {
  const ItemRecord docs = folder(Catalog::rootID, "Docs");
  const ItemRecord f = file(docs.id, "Plan.txt", pattern(3));
  EXPECT_EQ(engine().item("").id, Catalog::rootID);
  EXPECT_EQ(engine().item("/").id, Catalog::rootID);
  // Lookup ignores case and skips ".", but ".." is refused below even where the path would lead
  // back to a folder that exists.
  EXPECT_EQ(engine().item("docs/./plan.TXT").id, f.id);
  EXPECT_EQ(refusal([&] { engine().item("Docs/../Docs"); }), "That is not in the drive.");
  EXPECT_EQ(refusal([&] { engine().item("Nope/Plan.txt"); }), "That is not in the drive.");
  // The path uses the catalog's spelling. The root and an unknown id both have none.
  EXPECT_EQ(engine().path(f.id), "Docs/Plan.txt");
  EXPECT_EQ(engine().path(Catalog::rootID), std::nullopt);
  EXPECT_EQ(engine().path(4242), std::nullopt);
}

TEST_F(ShareMakingTest, SuggestedPasswordsHaveFiveGroupsOfTheAlphabet) {
  // Five groups of four joined by dashes, 24 characters in all. The classes leave out I, O, l, o,
  // 0 and 1, which are easily confused when read or typed.
  const std::regex form("([A-HJ-NP-Za-km-np-z2-9]{4}-){4}[A-HJ-NP-Za-km-np-z2-9]{4}");
  for (int i = 0; i < 50; ++i) {
    const std::string p = ShareEngine::newPassword();
    EXPECT_TRUE(std::regex_match(p, form)) << p;
  }
}

}  // namespace
}  // namespace drive::share_test
