/*
 * Tests packing a folder or file into a zip, testing an archive for damage and unpacking it.
 * Results are compared with the source tree and cross-checked with Info-ZIP's unzip, so the
 * archives must suit other programs too. Archives with hostile names are written directly through
 * libarchive, and each must fail without touching a folder beside the destination. The last test
 * cancels packing and unpacking midway, using the appearance of an output file as the signal.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using drive::CancellationToken;
using drive::SpaceCleanError;
using namespace appbackup_test;

namespace {

// Only SpaceCleanError is turned into text; a CancelledError or a filesystem error passes through
// and fails the test.
std::string zipFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const SpaceCleanError& error) {
    return error.description();
  }
  return "(succeeded)";
}

// A tree with what app folders hold: nested folders, an empty one, links kept as links, an
// executable, an empty file, a name that is not ASCII and bytes that compress badly.
void makeAppFolder(const std::string& root) {
  writeFile(root + "/Contents/Info", "name=Sample\n");
  writeFile(root + "/Contents/bin/run", "#!/bin/sh\necho run\n");
  ::chmod((root + "/Contents/bin/run").c_str(), 0755);
  writeFile(root + "/Contents/empty", "");
  writeFile(root + "/Contents/Résumé données.txt", std::string(5000, 'a'));
  writeFile(root + "/Contents/noise.bin", randomBytes(300'000, 7));
  fs::create_directories(root + "/Contents/nothing");
  // The relative target counts from the link's own folder, while the absolute one leaves the tree,
  // so a packer that followed links would store the wrong thing in both cases.
  fs::create_symlink("bin/run", root + "/Contents/relative");
  fs::create_symlink("/etc/hostname", root + "/Contents/absolute");
  ::chmod((root + "/Contents/nothing").c_str(), 0750);
}

TEST(ZipArchive, PacksOneTopFolderThatUnzipListsAndBothUnpackersRestoreExactly) {
  testing_support::TempDir root;
  const std::string item = root.file("com.example.Sample");
  makeAppFolder(item);
  const std::string archive = root.file("out.zip");
  CancellationToken cancel;
  drive::packZip(item, archive, cancel);
  drive::testZip(archive, cancel);

  // Info-ZIP reads it and sees a single top folder named like the item.
  const auto listing = commandOutput("unzip -Z1 '" + archive + "'");
  ASSERT_TRUE(listing.has_value());
  std::set<std::string> tops;
  std::istringstream lines(*listing);
  // Keeps the part before the first slash. A line without a slash is kept whole, because substr
  // then runs to the end, so a stray top-level file would show up as a second name.
  for (std::string line; std::getline(lines, line);) tops.insert(line.substr(0, line.find('/')));
  EXPECT_EQ(tops, std::set<std::string>{"com.example.Sample"});
  EXPECT_NE(listing->find("Contents/Résumé données.txt"), std::string::npos) << *listing;
  // With -qq, unzip prints nothing when the test passes, so output of any kind means trouble.
  EXPECT_EQ(commandOutput("unzip -tqq '" + archive + "'"), std::string());

  // Neither ours nor deeper exists yet, so unpacking has to create the whole destination path.
  drive::unpackZip(archive, root.file("ours/deeper"), cancel);
  EXPECT_EQ(snapshot(root.file("ours/deeper/com.example.Sample")), snapshot(item));
  ASSERT_TRUE(commandOutput("cd '" + root.path() + "' && mkdir theirs && cd theirs && unzip -qq '" +
                            archive + "'"));
  EXPECT_EQ(snapshot(root.file("theirs/com.example.Sample")), snapshot(item));

  // A single file packs under its own name too.
  drive::packZip(item + "/Contents/Info", root.file("one.zip"), cancel);
  EXPECT_EQ(commandOutput("unzip -Z1 '" + root.file("one.zip") + "'"), "Info\n");
}

TEST(ZipArchive, ThePackedFormIsDeflatedAndUnpacksOverWhatIsThere) {
  testing_support::TempDir root;
  const std::string item = root.file("B");
  writeFile(item + "/big.txt", std::string(1'000'000, 'z'));
  CancellationToken cancel;
  drive::packZip(item, root.file("b.zip"), cancel);
  // Stored without compression, the archive would exceed the file's 1,000,000 bytes; the limit is
  // a fiftieth of that.
  EXPECT_LT(fs::file_size(root.file("b.zip")), 20'000u);
  // Old files are replaced entry by entry; a link in a file's place is replaced, not followed.
  writeFile(root.file("target"), "keep");
  // This file is not in the archive, so its survival shows that unpacking merges into the folder
  // and does not clear it first.
  writeFile(root.file("out/B/other"), "stays");
  fs::create_directories(root.file("out/B"));
  fs::create_symlink(root.file("target"), root.file("out/B/big.txt"));
  drive::unpackZip(root.file("b.zip"), root.file("out"), cancel);
  EXPECT_EQ(readFile(root.file("target")), "keep");
  EXPECT_EQ(readFile(root.file("out/B/big.txt")), std::string(1'000'000, 'z'));
  EXPECT_EQ(readFile(root.file("out/B/other")), "stays");
}

TEST(ZipArchive, PackingFailsOnWhatItCannotReadOrWrite) {
  testing_support::TempDir root;
  CancellationToken cancel;
  EXPECT_EQ(
      zipFailureOf([&] { drive::packZip(root.file("missing"), root.file("a.zip"), cancel); }),
      "The archive could not be written: " + root.file("missing") + ": No such file or directory");
  writeFile(root.file("item/f"), "x");
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // message begins with this text.
  EXPECT_EQ(zipFailureOf([&] {
              drive::packZip(root.file("item"), root.file("no/such/a.zip"), cancel);
            }).rfind("The archive could not be written: ", 0),
            0u);
  // Root may read files whatever their mode, so this case would not fail when run as root.
  if (::geteuid() != 0) {
    ::chmod(root.file("item/f").c_str(), 0);
    EXPECT_EQ(zipFailureOf([&] { drive::packZip(root.file("item"), root.file("a.zip"), cancel); }),
              "The archive could not be written: " + root.file("item/f") + ": Permission denied");
  }
}

TEST(ZipArchive, TheTestFindsEveryDamage) {
  testing_support::TempDir root;
  // Random bytes hardly shrink while the repeated letter shrinks to almost nothing, so this entry
  // fills nearly the whole archive and byte 1000 falls inside its data.
  writeFile(root.file("B/data"), randomBytes(200'000, 3));
  writeFile(root.file("B/text"), std::string(100'000, 'q'));
  CancellationToken cancel;
  drive::packZip(root.file("B"), root.file("good.zip"), cancel);
  const std::string good = readFile(root.file("good.zip"));
  // Flipping bits leaves the structure intact, so only decompressing the data or comparing its
  // checksum can reveal it. Cutting the file in half loses the zip's central directory, which
  // stands at the end. An empty file must count as unreadable and not as an archive without
  // entries.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a byte of stored data flipped",
       [&] {
         auto b = good;
         b[1000] ^= 0x55;
         return b;
       }()},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not an archive", std::string(4096, 'x')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    writeFile(root.file("bad.zip"), c.bytes);
    const std::string message = zipFailureOf([&] { drive::testZip(root.file("bad.zip"), cancel); });
    EXPECT_EQ(message.rfind("The archive could not be read: ", 0), 0u) << c.what << ": " << message;
    // Unpacking must notice the same damage by itself, since nothing obliges a caller to run
    // testZip first.
    EXPECT_EQ(zipFailureOf([&] {
                drive::unpackZip(root.file("bad.zip"), root.file("out"), cancel);
              }).rfind("The archive could not be unpacked: ", 0),
              0u)
        << c.what;
  }
}

// Entries written by hand, as a hostile archive would hold them.
struct Crafted {
  std::string name;
  std::string content;  // a file's bytes
  std::string link;     // a link's target; a link when not empty
};

// Writes through libarchive so that entry names and link targets go in exactly as given, which
// packing a real folder could not produce. The function returns void because gtest's ASSERT macros
// leave it with a plain return; such a failure ends only this helper, not the calling test.
void writeCrafted(const std::string& path, const std::vector<Crafted>& entries) {
  archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const Crafted& crafted : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, crafted.name.c_str());
    if (!crafted.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, crafted.link.c_str());
      archive_entry_set_perm(entry, 0777);
      // A link has no data of its own; its target is stored through the symlink field, so the size
      // is 0 and the write below is skipped.
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(crafted.content.size()));
    }
    // libarchive's codes get more negative as they get worse, so this accepts success and warnings
    // but no failure.
    ASSERT_GE(archive_write_header(out, entry), ARCHIVE_WARN) << crafted.name;
    if (crafted.link.empty())
      archive_write_data(out, crafted.content.data(), crafted.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

TEST(ZipArchive, UnpackingWritesNothingOutsideTheDestinationWhateverTheNames) {
  testing_support::TempDir root;
  const std::string outside = root.file("outside");
  fs::create_directories(outside);
  // Two levels below root, so that climbing names have somewhere real to land.
  const std::string dest = root.file("jail/dest");
  // Traced from jail/dest/B, the three steps of ../../../outside lead to dest, jail and root, and
  // so exactly to the outside folder. The link cases use two entries: the first plants a link to
  // that folder, and the second names a path through it. Checking names alone would miss this,
  // because B/door/evil has no .. in it.
  struct Case {
    const char* what;
    std::vector<Crafted> entries;
  } cases[] = {
      {"climbs with ..", {{"B/ok", "fine", ""}, {"B/../../../outside/evil", "x", ""}}},
      {"climbs at once", {{"../outside/evil", "x", ""}}},
      {"absolute", {{outside + "/evil", "x", ""}}},
      {"a link then a file through it", {{"B/door", "", outside}, {"B/door/evil", "x", ""}}},
      {"a link to a folder then a folder through it",
       {{"B/door", "", outside}, {"B/door/sub/evil", "x", ""}}},
      {"a relative link that climbs, then through it",
       {{"B/up", "", "../../../outside"}, {"B/up/evil", "x", ""}}},
  };
  CancellationToken cancel;
  for (const Case& c : cases) {
    writeCrafted(root.file("crafted.zip"), c.entries);
    const std::string message =
        zipFailureOf([&] { drive::unpackZip(root.file("crafted.zip"), dest, cancel); });
    // The whole unpacking has to fail; quietly skipping the bad entry would not pass.
    EXPECT_EQ(message.rfind("The archive could not be unpacked: ", 0), 0u)
        << c.what << ": " << message;
    EXPECT_TRUE(fs::is_empty(outside)) << c.what;
    EXPECT_FALSE(fs::exists(root.file("evil"))) << c.what;
    EXPECT_FALSE(fs::exists(root.file("jail/evil"))) << c.what;
    // Clears links and files left by this case, so that the next one starts without a destination.
    fs::remove_all(dest);
  }
  // A link may point anywhere; it is kept as a link and never written through.
  writeCrafted(root.file("crafted.zip"), {{"B/link", "", outside}, {"B/./plain", "ok", ""}});
  drive::unpackZip(root.file("crafted.zip"), dest, cancel);
  // read_symlink returns the stored target without following it, so this compares the link itself.
  EXPECT_EQ(fs::read_symlink(dest + "/B/link"), outside);
  // The dot in B/./plain means the folder itself, so the entry is accepted and lands in B.
  EXPECT_EQ(readFile(dest + "/B/plain"), "ok");
  EXPECT_TRUE(fs::is_empty(outside));
}

// Waits until `path` exists, then cancels.
std::thread cancelOnceThere(CancellationToken& cancel, const std::string& path) {
  // The token is captured by reference and must outlive the thread, so callers join before it goes
  // out of scope. The path is copied, because the argument may be a temporary that is gone when
  // this function returns.
  return std::thread([&cancel, path] {
    // symlink_status looks at the path itself, so even a link whose target is missing would count
    // as there.
    while (!fs::exists(fs::symlink_status(path)))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel.cancel();
  });
}

TEST(ZipArchive, PackingAndUnpackingStopBetweenBlocksWhenCancelled) {
  testing_support::TempDir root;
  writeFile(root.file("B/a-first"), "small");
  // 96u << 20 is 100,663,296 bytes. Being random, they do not compress, which keeps packing and
  // unpacking busy long enough for the cancel to arrive midway.
  writeFile(root.file("B/big"), randomBytes(96u << 20, 11));
  CancellationToken done;
  // The complete archive is both the size to compare the cut one with and the input for the
  // unpacking below.
  drive::packZip(root.file("B"), root.file("whole.zip"), done);

  CancellationToken cancel;
  std::thread packing([&] {
    EXPECT_THROW(drive::packZip(root.file("B"), root.file("cut.zip"), cancel),
                 drive::CancelledError);
  });
  std::thread canceller = cancelOnceThere(cancel, root.file("cut.zip"));
  packing.join();
  canceller.join();
  // file_size throws if the file is missing, so this also relies on the partial archive being left
  // in place after cancelling.
  EXPECT_LT(fs::file_size(root.file("cut.zip")), fs::file_size(root.file("whole.zip")));

  CancellationToken stop;
  std::thread unpacking([&] {
    EXPECT_THROW(drive::unpackZip(root.file("whole.zip"), root.file("out"), stop),
                 drive::CancelledError);
  });
  // Waiting for big, not for the folder or a-first, places the cancel in the middle of the large
  // entry.
  std::thread stopper = cancelOnceThere(stop, root.file("out/B/big"));
  unpacking.join();
  stopper.join();
  EXPECT_LT(fs::file_size(root.file("out/B/big")), 96u << 20);

  CancellationToken before;
  // testZip creates no file that could serve as a signal, so its token is cancelled before the
  // call.
  before.cancel();
  EXPECT_THROW(drive::testZip(root.file("whole.zip"), before), drive::CancelledError);
}

}  // namespace
