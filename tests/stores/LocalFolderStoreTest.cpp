/*
 * Checks a store that keeps objects as files under one root folder, from plain puts and listings
 * to conditional puts, refused keys, links, lock failures, sync order and races. The fixture opens
 * a store on a fresh temporary folder, and tests compare what the store answers with what
 * std::filesystem finds on disk. Tests about call order or failing calls open a second store on
 * the same root through a RecordingFileSystem, which notes the calls made and can fail or hold
 * back a chosen one. Races inside one store use threads; races between stores that share nothing
 * but the folder use forked processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/ObjectKeyCheck.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

// Members are built in the order declared: the temporary folder, the root path inside it, then the
// store that opens that root. Reordering them would hand the store a path that is not there yet.
// Teardown runs the other way, so the store goes before the folder.
class LocalFolderStoreTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  // One level below the temporary folder, so that what belongs outside the root, such as the lock
  // file Drive.lock or the target of an outside link, still lands in this test's own folder.
  fs::path root = fs::path(tmp.path()) / "Drive";
  LocalFolderStore store{root};

  // Goes round the store, to plant files it did not write itself. The stream is a temporary that
  // closes at the end of the statement, so the bytes can be read once this returns.
  void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads the disk without asking the store. A file that cannot be opened gives an empty string
  // instead of an error, so compare with text that is not empty.
  std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The type to catch is taken from `expected`, so pass an error of exactly the kind wanted: an
// exception of an unrelated type is not caught here and leaves the test as an unexpected one.
// `why` tells apart the many calls made from loops.
template <typename Error>
void expectThrows(const std::function<void()>& call, const Error& expected,
                  const std::string& why) {
  try {
    call();
    ADD_FAILURE() << why << ": no error";
  } catch (const Error& error) {
    EXPECT_EQ(error, expected) << why << ": " << error.what();
  }
}

TEST_F(LocalFolderStoreTest, PutMakesFoldersOnDemandAndObjectsAreFiles) {
  store.put("a/b/c", bytesOf("hello"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
  EXPECT_EQ(readFile(root / "a/b/c"), "hello");
  EXPECT_EQ(store.list("a/"), (std::vector<BlobInfo>{{"a/b/c", 5}}));
  EXPECT_EQ(store.get("a/b/c"), bytesOf("hello"));

  // A plain put has no condition: it replaces the object that is there.
  store.put("a/b/c", bytesOf("hi"));
  EXPECT_EQ(store.get("a/b/c"), bytesOf("hi"));
  // An object of zero bytes exists, and reading it gives empty data, not a not-found error.
  store.put("empty", {});
  EXPECT_EQ(store.get("empty"), Bytes{});

  store.remove("a/b/c");
  store.remove("a/b/c");  // absent: still fine
  // Removing an object leaves its folders standing. They do not show in a listing, which names
  // files only.
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
  EXPECT_EQ(store.list("a/"), std::vector<BlobInfo>{});
  expectThrows([&] { store.get("a/b/c"); }, BlobError::notFound("a/b/c"), "get after delete");
  expectThrows([&] { store.getTagged("a/b/c"); }, BlobError::notFound("a/b/c"), "getTagged");
}

TEST_F(LocalFolderStoreTest, ReadsFollowARootRemovedOrMadeAgainAfterEarlierReads) {
  store.put("c/1", bytesOf("old"));
  EXPECT_EQ(store.get("c/1"), bytesOf("old"));

  // The store has already read through this root. Whatever it may have kept from that read must
  // not answer now: the object is gone with the path.
  fs::remove_all(root);
  expectThrows([&] { store.get("c/1"); }, BlobError::notFound("c/1"), "root gone");

  // Another root in its place, as after a restore by hand: its objects are the ones read.
  writeFile(root / "c/1", "new");
  // c/1 existed in the first root and c/2 did not, so both a changed object and a new one must be
  // found in the second.
  writeFile(root / "c/2", "two");
  EXPECT_EQ(store.get("c/1"), bytesOf("new"));
  EXPECT_EQ(store.get("c/2"), bytesOf("two"));
}

TEST_F(LocalFolderStoreTest, ListsRegularFilesSortedWithoutWritesInProgressOrTheLock) {
  store.put("b", bytesOf("1"));
  store.put("a/x", bytesOf("22"));
  store.put("ab", bytesOf("333"));
  store.put(".hidden", {});
  fs::create_directories(root / "empty");
  // The link points at a regular file inside the root, yet it must not appear as a second object
  // beside "b".
  fs::create_symlink(root / "b", root / "link");
  writeFile(root / LocalFolderStore::kPartialFolder / ".tmp-0123", "a write in progress");
  // A conditional put, because that is the kind that takes the lock and so leaves a lock file to
  // look for. The file lies beside the root, not in it.
  ASSERT_TRUE(store.putIfUnchanged("c/1", bytesOf("4444"), std::nullopt));
  ASSERT_TRUE(fs::exists(store.lockPath()));
  EXPECT_EQ(store.lockPath(), fs::path(tmp.path()) / "Drive.lock");

  // Sorted by the whole key: "a/x" comes before "ab" because '/' sorts before 'b'.
  EXPECT_EQ(store.list(""),
            (std::vector<BlobInfo>{{".hidden", 0}, {"a/x", 2}, {"ab", 3}, {"b", 1}, {"c/1", 4}}));
  // The prefix is plain text, not a folder name: "a" matches both a/x and ab, while "a/" matches
  // just a/x.
  EXPECT_EQ(store.list("a"), (std::vector<BlobInfo>{{"a/x", 2}, {"ab", 3}}));
  EXPECT_EQ(store.list("a/"), (std::vector<BlobInfo>{{"a/x", 2}}));
  EXPECT_EQ(store.list("zz"), std::vector<BlobInfo>{});

  // A missing root lists as empty and is no error.
  fs::remove_all(root);
  EXPECT_EQ(store.list(""), std::vector<BlobInfo>{});
}

TEST_F(LocalFolderStoreTest, RefusesUnsafeKeysBeforeTouchingTheFileSystem) {
  // The key with a zero byte needs its length of 3 spelled out, or the string would end after "a".
  // The last two keys name the store's own folder for writes in progress, which no object may
  // share.
  const std::string keys[] = {
      "",  "/etc/passwd", "../escape", "a/../../escape",       "a/./b",      "a//b",    "a/",
      ".", "..",          "./a",       std::string("a\0b", 3), ".partial/x", ".partial"};
  for (const std::string& key : keys) {
    const std::string why = "key \"" + key + "\"";
    const auto invalid = invalidObjectKey();
    expectThrows([&] { store.put(key, bytesOf("x")); }, invalid, why + " put");
    expectThrows([&] { store.get(key); }, invalid, why + " get");
    expectThrows([&] { store.getTagged(key); }, invalid, why + " getTagged");
    expectThrows([&] { store.remove(key); }, invalid, why + " remove");
    // The bad key comes second, so the call has to refuse the list even though its first key is a
    // good one.
    expectThrows([&] { store.deleteMany({"fine", key}); }, invalid, why + " deleteMany");
    expectThrows([&] { store.putIfUnchanged(key, bytesOf("x"), std::nullopt); }, invalid,
                 why + " putIfUnchanged");
  }
  // Both "../escape" and "a/../../escape" would lead from the root to this path, one level above
  // it.
  EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "escape"));
  EXPECT_EQ(store.list(""), std::vector<BlobInfo>{});
  // Dots inside a word are ordinary names.
  store.put("a/..b/c.", bytesOf("x"));
  EXPECT_EQ(store.get("a/..b/c."), bytesOf("x"));
}

TEST_F(LocalFolderStoreTest, ConditionalPutsStoreOnlyWhenTheConditionHolds) {
  // No tag means "only if the object does not exist yet". The answer is the tag of what was
  // stored, or nullopt when the condition did not hold.
  const auto first = store.putIfUnchanged("people/book", bytesOf("v1"), std::nullopt);
  // The tag is the SHA-256 of the contents, so it can be worked out here without asking the store.
  EXPECT_EQ(first, sha256Tag(bytesOf("v1")));
  EXPECT_EQ(store.putIfUnchanged("people/book", bytesOf("other"), std::nullopt), std::nullopt);
  EXPECT_EQ(store.get("people/book"), bytesOf("v1"));

  const TaggedBlob current = store.getTagged("people/book");
  EXPECT_EQ(current.tag, *first);
  const auto second = store.putIfUnchanged("people/book", bytesOf("v2"), current.tag);
  EXPECT_EQ(second, sha256Tag(bytesOf("v2")));
  // A writer still holding the first tag loses.
  EXPECT_EQ(store.putIfUnchanged("people/book", bytesOf("stale"), current.tag), std::nullopt);
  EXPECT_EQ(store.get("people/book"), bytesOf("v2"));
  // A tag can match only an object that exists, so for an absent key the put is refused and makes
  // no file.
  EXPECT_EQ(store.putIfUnchanged("missing", bytesOf("x"), current.tag), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(LocalFolderStoreTest, AnObjectThatCannotBeReadIsAnErrorNeverOverwritten) {
  // A folder where the object's file should be: it exists but is no readable object.
  fs::create_directories(root / "catalog" / "head");
  expectThrows([&] { store.get("catalog/head"); }, DriveError(EISDIR, "Is a directory"), "get");
  // Both conditions are tried because each would hold under a different mistake: without a tag if
  // the unreadable object counted as absent, with the tag of zero bytes if it counted as empty.
  for (const std::optional<std::string>& tag :
       {std::optional<std::string>(), std::optional<std::string>(sha256Tag({}))}) {
    try {
      store.putIfUnchanged("catalog/head", bytesOf("x"), tag);
      ADD_FAILURE() << "no error";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EISDIR);
    }
  }
  EXPECT_TRUE(fs::is_directory(root / "catalog" / "head"));

  if (geteuid() != 0) {  // permissions do not bind root
    store.put("secret", bytesOf("kept"));
    // A rename over this file needs rights to its folder, not to the file. So the failed read has
    // to stop the put by itself, or "kept" would be replaced.
    fs::permissions(root / "secret", fs::perms::none);
    try {
      store.putIfUnchanged("secret", bytesOf("x"), std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EACCES);
    }
    // The owner may read again, which shows that the bytes are still the first ones.
    fs::permissions(root / "secret", fs::perms::owner_read);
    EXPECT_EQ(store.get("secret"), bytesOf("kept"));
  }
}

TEST_F(LocalFolderStoreTest, ALockThatCannotBeTakenFailsTheConditionalPutOnly) {
  fs::create_directories(store.lockPath());  // nothing can open it as the lock file
  try {
    store.putIfUnchanged("k", bytesOf("x"), std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), EISDIR);
    EXPECT_EQ(error.message(), "cannot lock the store");
  }
  EXPECT_FALSE(fs::exists(root / "k"));
  // A plain put takes no lock, so it succeeds while the lock path is still blocked.
  store.put("k", bytesOf("x"));
  EXPECT_EQ(store.get("k"), bytesOf("x"));
}

TEST_F(LocalFolderStoreTest, ARootThatCannotBeMadeFailsTheConstructor) {
  // A regular file stands where a parent folder is needed, so the root below it cannot be made and
  // the error is ENOTDIR.
  writeFile(fs::path(tmp.path()) / "file", "in the way");
  try {
    LocalFolderStore bad(fs::path(tmp.path()) / "file" / "Drive");
    ADD_FAILURE() << "no error";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), ENOTDIR);
  }
}

// The calls that decide durability, in order: folders made, writes, syncs and renames.
std::vector<std::string> durabilitySteps(const std::vector<std::string>& calls) {
  // Whatever else was recorded is dropped, so the expected lists below do not depend on it. The
  // order of the remaining steps is kept.
  std::vector<std::string> steps;
  for (const std::string& call : calls) {
    if (call.starts_with("mkdir ") || call.starts_with("write ") || call.starts_with("sync ") ||
        call.starts_with("rename ")) {
      steps.push_back(call);
    }
  }
  return steps;
}

TEST_F(LocalFolderStoreTest, APutIsSyncedBeforeAndAfterItsRenameAndNewFoldersInTheirParents) {
  testing_support::RecordingFileSystem files;
  LocalFolderStore recorded(root, files);
  // Drops what the constructor did, so that the list starts with the put.
  files.clear();
  recorded.put("a/b/c", bytesOf("hello"));
  // Paths are shown relative to the root, which is itself ".", and the varying part of a temporary
  // name as "*". The file is synced before the rename so that its key never names bytes that could
  // be lost; the folder is synced after it so that the rename itself lasts.
  EXPECT_EQ(durabilitySteps(files.calls(root.string())),
            (std::vector<std::string>{
                "mkdir .partial", "sync .",  // the folder of writes in progress, first put only
                "mkdir a", "sync .", "mkdir a/b", "sync a",  // each new folder in its parent
                "write .partial/.tmp-*", "sync .partial/.tmp-*", "rename .partial/.tmp-* -> a/b/c",
                "sync a/b"}));

  files.clear();
  // The tag is that of the "hello" just put, so the condition holds. The folders exist by now,
  // which leaves four steps: write, sync, rename, sync of the folder.
  ASSERT_TRUE(recorded.putIfUnchanged("a/b/c", bytesOf("again"), sha256Tag(bytesOf("hello"))));
  EXPECT_EQ(durabilitySteps(files.calls(root.string())),
            (std::vector<std::string>{"write .partial/.tmp-*", "sync .partial/.tmp-*",
                                      "rename .partial/.tmp-* -> a/b/c", "sync a/b"}));
}

TEST_F(LocalFolderStoreTest, UnsyncedPutsAreReadAtOnceAndLastOnceTheirSyncReturns) {
  testing_support::RecordingFileSystem files;
  LocalFolderStore recorded(root, files);
  // A durable put first, so that c and c/x exist and are synced before the unsynced puts begin.
  recorded.put("c/x/0", bytesOf("first"));
  files.clear();
  recorded.putUnsynced("c/x/1", bytesOf("one"));  // into a folder that lasts already
  recorded.putUnsynced("c/y/0", bytesOf("two"));  // into a folder of its own, made now
  recorded.putUnsynced("c/w/0", bytesOf("other"));
  const auto written = durabilitySteps(files.calls(root.string()));
  // None of the three puts may sync, not even the two that had to make a folder.
  EXPECT_EQ(std::count_if(written.begin(), written.end(),
                          [](const std::string& step) { return step.starts_with("sync "); }),
            0)
      << testing::PrintToString(written);
  EXPECT_EQ(recorded.get("c/x/1"), bytesOf("one"));
  EXPECT_EQ(recorded.get("c/y/0"), bytesOf("two"));

  // Each file named, then every folder it was renamed into, and the parents of a folder made;
  // a key put durably, or never, needs nothing.
  files.clear();
  recorded.syncPuts({"c/x/1", "c/y/0", "c/x/0", "c/none/0"});
  // Files come first, in the order named, then each folder once, sorted. Making c/y brings in its
  // parents c and the root. c/w/0 was not named, so neither it nor its folder is synced; it stays
  // owed until the last call of this test.
  EXPECT_EQ(durabilitySteps(files.calls(root.string())),
            (std::vector<std::string>{"sync c/x/1", "sync c/y/0", "sync .", "sync c", "sync c/x",
                                      "sync c/y"}));
  files.clear();
  recorded.syncPuts({"c/x/1", "c/y/0"});
  EXPECT_TRUE(durabilitySteps(files.calls(root.string())).empty()) << "synced twice";

  // A failed sync leaves its keys to the next call that names them, the folder made too; an
  // object removed meanwhile needs none.
  recorded.putUnsynced("c/z/0", bytesOf("three"));
  // Removed again before its sync: there is no file left to sync, but the folder c/gone was still
  // made and is still owed.
  recorded.putUnsynced("c/gone/0", bytesOf("four"));
  recorded.remove("c/gone/0");
  files.clear();
  // The failure is set with the full path; the shorter names come from calls(root) alone.
  files.failNext("sync " + (root / "c/z/0").string(), EIO);
  expectThrows([&] { recorded.syncPuts({"c/z/0", "c/gone/0"}); }, DriveError(EIO, "injected"),
               "a failed sync");
  // Puts the key again while its first sync is still owed. The next call must sync it once, not
  // once for each put.
  recorded.putUnsynced("c/z/0", bytesOf("three again"));
  files.clear();
  recorded.syncPuts({"c/z/0", "c/gone/0", "c/w/0"});
  // c/gone/0 has no sync of its own although it is named, while its folder has one. c/w/0, left
  // over from the first round, is paid here too.
  EXPECT_EQ(durabilitySteps(files.calls(root.string())),
            (std::vector<std::string>{"sync c/z/0", "sync c/w/0", "sync .", "sync c",
                                      "sync c/gone", "sync c/w", "sync c/z"}));
}

TEST_F(LocalFolderStoreTest, PutsIntoOneFolderShareASyncThatBeganAfterEveryRenameItCovers) {
  // Counts renames once they are done: a call is recorded before it runs.
  struct CountingRenames : testing_support::RecordingFileSystem {
    std::atomic<int> renamed{0};
    void rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                Replace replace) override {
      // Counting after the real rename means that a count of 4 proves four files have their final
      // names. Counting before it would let the held sync go too early.
      RecordingFileSystem::rename(fromDir, from, toDir, to, replace);
      ++renamed;
    }
  } files;
  LocalFolderStore recorded(root, files);
  recorded.put("c/x/0", bytesOf("made the folders"));
  files.clear();
  // The put that made the folders renamed a file too and must not count towards the four.
  files.renamed = 0;

  // The first folder sync is held until three more puts have renamed into the folder: they
  // must not count on it (it may have begun before their renames) and share one more.
  const std::string folderSync = "sync " + (root / "c/x").string();
  std::atomic<bool> held{false};
  files.beforeCall([&](const std::string& call) {
    // The order of the two tests matters: `held` is set only by a sync of this folder. The first
    // such sync finds false and waits; later ones find true and pass.
    if (call != folderSync || held.exchange(true)) return;
    // The limit turns a store that lets no other put rename meanwhile into a failed count below,
    // not a test that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (files.renamed < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  });
  // Four different keys in one folder, so the puts share nothing but the folder that needs the
  // sync.
  std::vector<std::thread> puts;
  for (int i = 1; i <= 4; ++i) {
    puts.emplace_back([&, i] { recorded.put("c/x/" + std::to_string(i), bytesOf("piece")); });
  }
  for (auto& put : puts) put.join();
  // Threads are joined first, so no call is inside the hook when it is taken away.
  files.beforeCall(nullptr);

  std::vector<std::string> steps;
  for (const std::string& step : durabilitySteps(files.calls(root.string()))) {
    if (step.starts_with("rename ")) steps.push_back("rename");
    if (step == "sync c/x") steps.push_back(step);
  }
  // Four renames, the held sync, then one sync that covers the other three. A put whose
  // thread was set aside between its rename and asking for a sync may have missed that one
  // and run its own: never one sync per put, never only the held one.
  const auto syncs = std::count(steps.begin(), steps.end(), "sync c/x");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "rename"), 4) << testing::PrintToString(steps);
  EXPECT_GE(syncs, 2) << testing::PrintToString(steps);
  EXPECT_LE(syncs, 3) << testing::PrintToString(steps);
  // Had a rename come last, nothing after it would make that name last.
  EXPECT_EQ(steps.back(), "sync c/x");
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(recorded.get("c/x/" + std::to_string(i)), bytesOf("piece"));

  // A failed folder sync covers nobody: the put whose sync failed reports it.
  files.clear();
  files.failNext(folderSync, EIO);
  expectThrows([&] { recorded.put("c/x/5", bytesOf("piece")); }, DriveError(EIO, "injected"),
               "a failed folder sync");
}

TEST_F(LocalFolderStoreTest,
       AnIOErrorAtAnyStepOfAPutIsReportedAndLeavesTheOldObjectBeforeTheRename) {
  testing_support::RecordingFileSystem files;
  LocalFolderStore recorded(root, files);
  recorded.put("a/k", bytesOf("old"));
  files.clear();
  // A trial run over an existing object gives the full list of calls that such a put makes. The
  // loop below fails them one at a time by their index in this list.
  recorded.put("a/k", bytesOf("new"));
  const std::vector<std::string> steps = files.calls(root.string());
  const auto rename = std::find_if(steps.begin(), steps.end(),
                                   [](const std::string& s) { return s.starts_with("rename "); });
  ASSERT_NE(rename, steps.end());

  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    // Puts the old object back, since a round that fails after the rename leaves "new" behind. It
    // also keeps each round the same kind of replacement as the trial run, so that the indexes
    // still fit.
    recorded.put("a/k", bytesOf("old"));
    files.clear();
    files.failCall(failing, EIO);
    const std::string why = "failing " + steps[failing];
    try {
      recorded.put("a/k", bytesOf("new"));
      ADD_FAILURE() << why << ": no error";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EIO) << why;
    }
    // Up to the rename the old object stands; the folder's sync comes after it, so a put
    // that fails there has replaced the object but must still say it may not last.
    const bool renamed = failing > std::size_t(rename - steps.begin());
    // Were the rename call 6, failing call 6 would leave "old", as it never took place, and
    // failing call 7 would leave "new".
    EXPECT_EQ(readFile(root / "a/k"), renamed ? "new" : "old") << why;
    // A failed put clears away its own temporary file, whichever step failed.
    EXPECT_TRUE(fs::is_empty(root / LocalFolderStore::kPartialFolder)) << why;
  }
}

// Both ways of resolving a key: the kernel's openat2 and the walk that older kernels take.
class LocalFolderStoreLinkTest : public LocalFolderStoreTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(LocalFolderStoreLinkTest, SymbolicLinksInsideTheRootAreRefusedAndNeverFollowed) {
  // True makes the store walk the path one part at a time; false lets it use openat2. Both must
  // give the same errors.
  testing_support::RecordingFileSystem files(/*walkOnly=*/GetParam());
  LocalFolderStore linked(root, files);
  const fs::path outside = fs::path(tmp.path()) / "outside";
  writeFile(outside / "secret", "outside");
  fs::create_symlink(outside / "secret", root / "file-link");
  fs::create_symlink(outside, root / "folder-link");
  linked.put("real", bytesOf("inside"));
  fs::create_symlink(root / "real", root / "inside-link");  // a link within the root too

  // The keys cover a link as the last part, a link on the way to an existing file, a link on the
  // way to a file yet to be made, and a link whose target lies inside the root.
  for (const std::string key :
       {"file-link", "folder-link/secret", "folder-link/new", "inside-link"}) {
    const DriveError loop(ELOOP, "Too many levels of symbolic links");
    expectThrows([&] { linked.get(key); }, loop, key + " get");
    expectThrows([&] { linked.getTagged(key); }, loop, key + " getTagged");
    expectThrows([&] { linked.put(key, bytesOf("written")); }, loop, key + " put");
    expectThrows([&] { linked.remove(key); }, loop, key + " remove");
    expectThrows([&] { linked.putIfUnchanged(key, bytesOf("written"), std::nullopt); }, loop,
                 key + " putIfUnchanged");
  }
  EXPECT_EQ(readFile(outside / "secret"), "outside");
  EXPECT_FALSE(fs::exists(outside / "new"));
  // The refused remove and puts must leave the links themselves alone too, neither deleted nor
  // replaced by a file.
  EXPECT_TRUE(fs::is_symlink(root / "file-link"));
  EXPECT_TRUE(fs::is_symlink(root / "inside-link"));
  EXPECT_EQ(linked.get("real"), bytesOf("inside"));
  EXPECT_EQ(linked.list(""), (std::vector<BlobInfo>{{"real", 6}}));
}

// The names make a failure show which way of resolving it was.
INSTANTIATE_TEST_SUITE_P(Resolution, LocalFolderStoreLinkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

TEST_F(LocalFolderStoreTest, AFifoWhereAnObjectShouldBeIsRefusedWithoutBlocking) {
  fs::create_directories(root / "c");
  ASSERT_EQ(mkfifo((root / "c" / "0").c_str(), 0600), 0);
  // A read that opened the FIFO for reading without O_NONBLOCK would wait for a writer for
  // ever; the test would hang rather than fail.
  const DriveError refused(EINVAL, "not a regular file");
  expectThrows([&] { store.get("c/0"); }, refused, "get");
  // A conditional put looks at the present object first and so meets the FIFO as well. It must not
  // take it for an absent object.
  expectThrows([&] { store.putIfUnchanged("c/0", bytesOf("x"), std::nullopt); }, refused,
               "putIfUnchanged");
  EXPECT_EQ(store.list(""), std::vector<BlobInfo>{});
}

TEST_F(LocalFolderStoreTest, OpeningSweepsWritesInProgressOnlyOnceADayOld) {
  const fs::path partial = root / LocalFolderStore::kPartialFolder;
  writeFile(partial / ".tmp-old", "left by a crash");
  writeFile(partial / ".tmp-young", "maybe another process writing");
  // utimes takes the access time and the modification time; both are set back 2 * 86400 = 172800
  // seconds, well past the one-day limit.
  const timeval twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(utimes((partial / ".tmp-old").c_str(), twoDaysAgo), 0);

  // The sweep runs on opening. The fixture's own store was opened before these files were there,
  // so a second one is needed.
  LocalFolderStore reopened(root);
  EXPECT_FALSE(fs::exists(partial / ".tmp-old"));
  EXPECT_TRUE(fs::exists(partial / ".tmp-young"));
}

// Forks `count` children that wait on one pipe, so they start together; each runs `body`
// with its number and writes what it returns (one byte per answer) back. Returns each
// child's bytes.
std::vector<std::string> raceInProcesses(int count, const std::function<std::string(int)>& body) {
  // Nothing is ever written to this pipe. It serves as a gate: a read on it blocks while a write
  // end is open somewhere and returns 0 once the last one closes.
  int start[2];
  EXPECT_EQ(pipe(start), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < count; ++i) {
    int answer[2];
    EXPECT_EQ(pipe(answer), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child's own copy of the write end has to go, or its read below would wait for itself
      // for ever.
      close(start[1]);
      close(answer[0]);
      char go;
      int code = 0;
      if (read(start[0], &go, 1) != 0) code = 3;  // the parent closes: everybody goes at once
      try {
        const std::string result = body(i);
        if (write(answer[1], result.data(), result.size()) != ssize_t(result.size())) code = 4;
      } catch (...) {
        code = 2;
      }
      // _exit skips the exit handlers and buffered output that the child copied from the parent,
      // so the test run is not finished or reported twice.
      _exit(code);
    }
    // With the parent's write end closed, the read below ends when the child does. Closing it
    // before the next fork also keeps later children from holding a copy.
    close(answer[1]);
    children.emplace_back(pid, answer[0]);
  }
  close(start[0]);
  // The starting signal, given only after the last child has been forked.
  close(start[1]);

  std::vector<std::string> results;
  for (auto [pid, fd] : children) {
    std::string result;
    char buffer[256];
    // Reads to the end before waiting for the child: one blocked on a full pipe could never exit.
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) result.append(buffer, got);
    close(fd);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // Exit codes are 2 for an exception in `body`, 3 for a failed start and 4 for an answer not
    // written whole. The message prints the raw wait status, not the code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed: " << status;
    results.push_back(result);
  }
  return results;
}

TEST_F(LocalFolderStoreTest, ExactlyOneProcessWinsACreateOnlyPut) {
  constexpr int kProcesses = 6, kKeys = 40;
  const auto results = raceInProcesses(kProcesses, [&](int child) {
    // Each child opens a store of its own after the fork, so the children can agree only through
    // the files and the lock.
    LocalFolderStore mine(root);
    std::string won;
    for (int k = 0; k < kKeys; ++k) {
      const auto tag = mine.putIfUnchanged("race/" + std::to_string(k),
                                           bytesOf("child " + std::to_string(child)), std::nullopt);
      won += tag ? '1' : '0';
    }
    return won;
  });
  for (int k = 0; k < kKeys; ++k) {
    int winners = 0, winner = -1;
    for (int child = 0; child < kProcesses; ++child) {
      // Checked before indexing, since a child that failed has sent fewer than 40 answers.
      ASSERT_EQ(results[child].size(), std::size_t(kKeys));
      if (results[child][k] == '1') {
        ++winners;
        winner = child;
      }
    }
    ASSERT_EQ(winners, 1) << "key " << k;
    // One winner is not enough: the object must also hold that child's bytes, which shows that no
    // loser wrote over them.
    EXPECT_EQ(store.get("race/" + std::to_string(k)), bytesOf("child " + std::to_string(winner)));
  }
}

TEST_F(LocalFolderStoreTest, ExactlyOneProcessReplacesWithTheSameTag) {
  constexpr int kProcesses = 6, kKeys = 20;
  std::vector<std::string> tags;
  for (int k = 0; k < kKeys; ++k) {
    tags.push_back(*store.putIfUnchanged("book/" + std::to_string(k), bytesOf("v1"), std::nullopt));
  }
  const auto results = raceInProcesses(kProcesses, [&](int child) {
    LocalFolderStore mine(root);
    std::string won;
    for (int k = 0; k < kKeys; ++k) {
      // The six children hold the same tag of "v1". The first to replace the object changes its
      // tag, so the other five must be refused.
      const auto tag = mine.putIfUnchanged("book/" + std::to_string(k),
                                           bytesOf("v2 of " + std::to_string(child)), tags[k]);
      won += tag ? '1' : '0';
    }
    return won;
  });
  for (int k = 0; k < kKeys; ++k) {
    int winners = 0;
    // at() throws on an answer that is too short instead of reading past its end.
    for (const std::string& result : results) winners += result.at(k) == '1';
    EXPECT_EQ(winners, 1) << "key " << k;
  }
}

TEST_F(LocalFolderStoreTest, ConcurrentWritersNeverShowAPartialObject) {
  // Different lengths and different fill bytes, so that a cut object or a mixture of the two
  // equals neither.
  const Bytes a(300'000, 'a'), b(200'000, 'b');
  store.put("k", a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      // Writers 0 and 2 begin with b and writer 1 with a, and each alternates, so the object keeps
      // changing.
      for (int i = 0; i < 40; ++i) store.put("k", (i + w) % 2 ? a : b);
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        const Bytes got = store.get("k");
        if (got != a && got != b) ++bad;
        for (const BlobInfo& info : store.list("")) {
          // A listing has to show the one key with one of the two full sizes, never a temporary
          // file or a size in between.
          if (info.key != "k" || (info.size != a.size() && info.size != b.size())) ++bad;
        }
      }
    });
  }
  // Threads 0 to 2 are the writers and the rest readers. The writers are joined before `stop` is
  // set, so reading goes on as long as writing does; joining a reader first would never return.
  for (int w = 0; w < 3; ++w) threads[w].join();
  stop = true;
  for (std::size_t t = 3; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(fs::is_empty(root / LocalFolderStore::kPartialFolder));
}

}  // namespace
}  // namespace drive
