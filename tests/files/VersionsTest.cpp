/*
 * Runs Versions on real files in a temporary folder: finding a file's earlier versions in the
 * trash, naming copies of them, and putting one back beside the current file or in its place. The
 * trash holds one folder per batch, and a batch repeats paths relative to the drive, so versions
 * of Docs/a.txt lie at Docs/a.txt inside the batches. Most tests lay out files first, call
 * earlier(), then hand an entry of its result to putBackAsCopy() or restore(). Where a call must
 * refuse, snapshots of the whole drive from before and after it are compared, so a half-done
 * change fails as well.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "DriveCore/common/Errors.h"
#include "DriveCore/files/Versions.h"
#include "support/FolderSnapshot.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::readFile;
using testing_support::snapshotFolder;
using testing_support::writeFile;
using Date = Versions::Date;
namespace fs = std::filesystem;

// Passed explicitly so that the expected times do not depend on the zone of the machine running
// the tests.
const Versions::TimeZone kLondon = "Europe/London";
const std::string kTrash = "Recently Deleted";

// timegm reads the fields as UTC, where mktime would apply the machine's zone. tm counts years
// from 1900 and months from 0, so March 2025 is stored as 125 and 2.
Date utc(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&fields));
}

// Sets access and modification time alike, split into whole seconds and the nanoseconds left over.
// A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
// goes on.
void setModified(const std::string& path, Date when) {
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = nanoseconds.count() / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = nanoseconds.count() % 1'000'000'000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> urls(const std::vector<EarlierVersion>& versions) {
  std::vector<std::string> result;
  for (const auto& version : versions) result.push_back(version.url);
  return result;
}

class VersionsTest : public ::testing::Test {
 protected:
  // A subfolder of the temporary folder, which leaves room for neighbours such as Drive2 or
  // private that must count as outside the drive.
  std::string drive() const { return dir.file("Drive"); }
  std::string inDrive(const std::string& relative) const { return drive() + "/" + relative; }
  std::string inBatch(const std::string& batch, const std::string& relative) const {
    return inDrive(kTrash + "/" + batch + "/" + relative);
  }
  // A version of Docs/a.txt in the batch, modified at `saved`.
  std::string version(const std::string& batch, Date saved, const std::string& content = "v") {
    std::string path = inBatch(batch, "Docs/a.txt");
    writeFile(path, content);
    // Has to follow the write, which would otherwise set the modification time to now.
    setModified(path, saved);
    return path;
  }

  testing_support::TempDir dir;
};

TEST_F(VersionsTest, EarlierVersionsComeNewestFirstByBatchTimeElseModification) {
  writeFile(inDrive("Docs/a.txt"), "current");
  // Batch names are London times: in March 2025 that is UTC.
  auto first = version("2025-03-01 10.00.00", utc(2025, 2, 27, 9, 0));
  // Modified at 08:00 on 1 March, before the undated version's 12:00, yet expected ahead of it:
  // its batch time, 10:00 on 2 March, is what counts.
  auto second = version("2025-03-02 10.00.00", utc(2025, 3, 1, 8, 0));
  auto byHand = version("kept by hand", utc(2025, 3, 1, 12, 0), "");
  fs::create_directories(inBatch("2025-03-05 10.00.00", "Docs/a.txt"));  // a folder: no version
  writeFile(inBatch("2025-03-06 10.00.00", "Docs/b.txt"));               // another file only

  auto versions = Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon);
  // The undated version sorts by its modification time, between the two batch times.
  EXPECT_THAT(urls(versions), ElementsAre(second, byHand, first));
  ASSERT_EQ(versions.size(), 3u);
  // putAside comes from the batch's name, saved from the file's own modification time.
  EXPECT_EQ(versions[0].putAside, utc(2025, 3, 2, 10, 0));
  EXPECT_EQ(versions[0].saved, utc(2025, 3, 1, 8, 0));
  EXPECT_EQ(versions[0].size, 1u);
  // A batch name that is no date leaves putAside empty, but the version is still listed.
  EXPECT_EQ(versions[1].putAside, std::nullopt);
  EXPECT_EQ(versions[1].size, 0u);  // empty file
  EXPECT_EQ(versions[1].id(), byHand);
}

TEST_F(VersionsTest, EqualSortTimesAreOrderedByModification) {
  auto batched = version("2025-03-02 10.00.00", utc(2025, 3, 1, 8, 0));
  // Not the batch form (a trailing dot): its key is its modification time, equal to the
  // other's batch time.
  auto undated = version("2025-03-02 10.00.00.", utc(2025, 3, 2, 10, 0));
  // Both sort keys are 10:00 on 2 March. The tie goes to the later modification: 10:00 on 2 March
  // for the undated one against 08:00 on 1 March.
  auto versions = Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon);
  EXPECT_THAT(urls(versions), ElementsAre(undated, batched));
}

TEST_F(VersionsTest, NothingOutsideTheDriveTheDriveItselfOrTheTrashHasVersions) {
  version("2025-03-01 10.00.00", utc(2025, 3, 1, 9, 0));
  // Gives the path "x" inside the trash a matching entry in a batch, so that its empty result
  // below comes from the rule about the trash and not from a lack of candidates.
  writeFile(inBatch("2025-03-01 10.00.00", kTrash + "/x"));
  // Drive2 begins with the same letters as Drive, so comparing plain string prefixes would wrongly
  // take it for part of the drive.
  for (const std::string& path :
       {dir.file("elsewhere/Docs/a.txt"), drive(), drive() + "/", inDrive(kTrash),
        inDrive(kTrash + "/2025-03-01 10.00.00/Docs/a.txt"), inDrive(kTrash + "/x"),
        dir.file("Drive2/Docs/a.txt")}) {
    EXPECT_THAT(Versions::earlier(path, drive(), kTrash, kLondon), IsEmpty()) << path;
  }
  // "." and ".." are resolved before the path is judged.
  EXPECT_EQ(
      Versions::earlier(inDrive("Docs/../Docs/./a.txt"), drive() + "/.", kTrash, kLondon).size(),
      1u);
  // Without a trash folder there is nothing, and no error.
  EXPECT_THAT(Versions::earlier(dir.file("Other/a.txt"), dir.file("Other"), kTrash), IsEmpty());
}

TEST_F(VersionsTest, ALinkInTheTrashNeverOffersAFileFromElsewhere) {
  // The link targets are real files with the matching relative path, so a lookup that followed
  // links would find them. The links stand at three depths: the batch itself, a folder within a
  // batch, and the file.
  writeFile(dir.file("private/Docs/a.txt"), "not the drive's");
  fs::create_directories(inDrive(kTrash));
  fs::create_directory_symlink(dir.file("private"), inDrive(kTrash + "/2025-03-01 10.00.00"));
  writeFile(dir.file("private2/a.txt"), "not the drive's either");
  fs::create_directories(inBatch("2025-03-02 10.00.00", ""));
  fs::create_directory_symlink(dir.file("private2"), inBatch("2025-03-02 10.00.00", "Docs"));
  fs::create_directories(inBatch("2025-03-03 10.00.00", "Docs"));
  fs::create_symlink(dir.file("private/Docs/a.txt"), inBatch("2025-03-03 10.00.00", "Docs/a.txt"));
  EXPECT_THAT(Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon), IsEmpty());
}

TEST_F(VersionsTest, CopyNamesCarryTheSavedTimeInBritishForm) {
  const Date saved = utc(2025, 3, 3, 14, 5);
  // Reports every name as free, so the first choice of name is returned.
  auto none = [](const std::string&) { return false; };
  EXPECT_EQ(Versions::copyName("/d/Budget.xlsx", saved, none, kLondon),
            "Budget (version of 3 Mar 2025, 14.05).xlsx");
  // With no extension the text goes at the end. The leading dot of .profile below does not start
  // an extension either.
  EXPECT_EQ(Versions::copyName("/d/README", saved, none, kLondon),
            "README (version of 3 Mar 2025, 14.05)");
  EXPECT_EQ(Versions::copyName("/d/.profile", saved, none, kLondon),
            ".profile (version of 3 Mar 2025, 14.05)");
  // ICU's en_GB abbreviation for September is "Sept"; summer time applies in London.
  EXPECT_EQ(Versions::copyName("/d/Budget.xlsx", utc(2025, 9, 7, 8, 30), none, kLondon),
            "Budget (version of 7 Sept 2025, 09.30).xlsx");
  // 14:05 UTC is 23:05 in Tokyo, nine hours ahead.
  EXPECT_EQ(Versions::copyName("/d/Budget.xlsx", saved, none, "Asia/Tokyo"),
            "Budget (version of 3 Mar 2025, 23.05).xlsx");

  std::set<std::string> taken{"Budget (version of 3 Mar 2025, 14.05).xlsx"};
  // The callback is given a bare file name, not a path, and copyName returns a bare name too.
  auto isTaken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(Versions::copyName("/d/Budget.xlsx", saved, isTaken, kLondon),
            "Budget (version of 3 Mar 2025, 14.05) 2.xlsx");
  // Uses up the numbered names from 2 to 199, which forces the fallback.
  for (int n = 2; n <= 199; ++n) {
    taken.insert("Budget (version of 3 Mar 2025, 14.05) " + std::to_string(n) + ".xlsx");
  }
  std::string last = Versions::copyName("/d/Budget.xlsx", saved, isTaken, kLondon);
  const std::string stem = "Budget (version of 3 Mar 2025, 14.05) ";
  // Six characters stand in the number's place, and ".xlsx" adds five.
  ASSERT_EQ(last.size(), stem.size() + 6 + 5);
  EXPECT_TRUE(last.starts_with(stem));
  EXPECT_TRUE(last.ends_with(".xlsx"));
  // Hexadecimal but not lower case leaves the digits 0-9 and A-F.
  for (char c : last.substr(stem.size(), 6)) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c));
}

TEST_F(VersionsTest, PuttingBackAsACopyMovesTheVersionOutOfTheTrash) {
  writeFile(inDrive("Docs/a.txt"), "current");
  auto saved = utc(2025, 3, 3, 14, 5);
  version("2025-03-04 10.00.00", saved, "old words");
  // Occupies the first-choice name on disk, so the copy has to take the one ending in 2.
  writeFile(inDrive("Docs/a (version of 3 Mar 2025, 14.05).txt"), "taken");
  auto versions = Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon);
  ASSERT_EQ(versions.size(), 1u);

  std::string copy = Versions::putBackAsCopy(versions[0], inDrive("Docs/a.txt"), kLondon);
  EXPECT_EQ(copy, inDrive("Docs/a (version of 3 Mar 2025, 14.05) 2.txt"));
  EXPECT_EQ(readFile(copy), "old words");
  EXPECT_EQ(readFile(inDrive("Docs/a.txt")), "current");
  EXPECT_THAT(Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon), IsEmpty());
  // The version is gone from the trash now: a second put-back fails and changes nothing.
  auto before = snapshotFolder(drive());
  // versions[0] still describes the file at its old place in the trash. Entries are snapshots and
  // do not follow a move.
  EXPECT_THROW(Versions::putBackAsCopy(versions[0], inDrive("Docs/a.txt"), kLondon), DriveError);
  EXPECT_EQ(snapshotFolder(drive()), before);
}

TEST_F(VersionsTest, RestoreReplacesOnlyAStoredCurrentFile) {
  writeFile(inDrive("Docs/a.txt"), "current");
  version("2025-03-04 10.00.00", utc(2025, 3, 3, 14, 5), "old words");
  auto found = Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon);
  ASSERT_EQ(found.size(), 1u);
  auto before = snapshotFolder(drive());

  std::vector<std::string> asked;
  // Records each path it is asked about, to show that restore asks once, about the current file
  // and not about the version.
  auto notStored = [&](const std::string& path) {
    asked.push_back(path);
    return false;
  };
  EXPECT_THROW(Versions::restore(found[0], inDrive("Docs/a.txt"), notStored), Versions::Problem);
  EXPECT_THAT(asked, ElementsAre(inDrive("Docs/a.txt")));
  EXPECT_EQ(snapshotFolder(drive()), before);

  Versions::restore(found[0], inDrive("Docs/a.txt"), [](const std::string&) { return true; });
  EXPECT_EQ(readFile(inDrive("Docs/a.txt")), "old words");
  // The version is moved into place, not copied, so its old path is empty.
  EXPECT_FALSE(fs::exists(found[0].url));
}

TEST_F(VersionsTest, RestoreWithoutACurrentFileOnlyMovesTheVersion) {
  auto path = version("2025-03-04 10.00.00", utc(2025, 3, 3, 14, 5), "old words");
  fs::create_directories(inDrive("Docs"));
  auto found = Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon);
  ASSERT_EQ(found.size(), 1u);
  // The callback would refuse, so a restore that succeeds without asking shows that the check
  // applies only when there is a file to replace.
  bool asked = false;
  Versions::restore(found[0], inDrive("Docs/a.txt"), [&](const std::string&) {
    asked = true;
    return false;
  });
  EXPECT_FALSE(asked);
  EXPECT_EQ(readFile(inDrive("Docs/a.txt")), "old words");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(VersionsTest, RestoreNeverRemovesAFolderInTheFilesPlace) {
  version("2025-03-04 10.00.00", utc(2025, 3, 3, 14, 5), "old words");
  // Makes Docs/a.txt a folder with something in it.
  writeFile(inDrive("Docs/a.txt/inside.txt"), "the user's");
  auto found = Versions::earlier(inDrive("Docs/a.txt"), drive(), kTrash, kLondon);
  ASSERT_EQ(found.size(), 1u);
  auto before = snapshotFolder(drive());
  try {
    // Answers that the current item is stored, so the refusal can only come from its being a
    // folder.
    Versions::restore(found[0], inDrive("Docs/a.txt"), [](const std::string&) { return true; });
    // Reached only if restore does not throw. The try block is there because the error's code is
    // checked as well as its type.
    ADD_FAILURE() << "restored";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), EISDIR);
  }
  EXPECT_EQ(snapshotFolder(drive()), before);
}

}  // namespace
}  // namespace drive
