// The preferences file: typed values that survive a reread, a corrupt file left alone until
// the first change, atomic replacement through the file-system seam, and concurrent writers
// that lose nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using drive::Preferences;
using testing_support::TempDir;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned modeOf(const fs::path& path) {
  // Zeroed first, so that a failed stat gives mode 0 and the comparison fails instead of reading
  // random bytes.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PreferencesTest, ValuesKeepTheirTypesAcrossARereadAndOtherTypesGiveTheDefault) {
  TempDir home;
  const drive::Places places(home.path());
  {
    // The block ends the writer's life before the reader is made, so the values below can come
    // only from the file.
    Preferences writer(places);
    writer.setBool("flag", false);
    // This is -(2^53 + 1); stored as a double it would come back as -9007199254740992.
    writer.setInt("count", -9007199254740993LL);  // beyond a double's exact range
    // A whole number on purpose: it must not turn into an integer on the way through the file.
    writer.setDouble("ratio", 2.0);
    writer.setString("name",
                     "Work \xe2\x80\x9c"
                     "Drive\xe2\x80\x9d");
    writer.setStringList("list", {"a", "", "b"});
    writer.setStringList("empty", {});
  }
  const fs::path file = home.path() + "/.config/com.orvane.drive/preferences.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);

  Preferences prefs(places);
  EXPECT_EQ(prefs.boolValue("flag"), false);
  EXPECT_EQ(prefs.intValue("count"), -9007199254740993LL);
  EXPECT_EQ(prefs.doubleValue("ratio"), 2.0);
  EXPECT_EQ(prefs.intValue("ratio"), std::nullopt) << "a double stays a double";
  EXPECT_EQ(prefs.getString("name", ""),
            "Work \xe2\x80\x9c"
            "Drive\xe2\x80\x9d");
  EXPECT_EQ(prefs.getStringList("list", {}), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(prefs.stringListValue("empty"), std::vector<std::string>{});

  // Every getter of the wrong type, and of a missing key, gives the default.
  EXPECT_TRUE(prefs.getBool("name", true));
  EXPECT_TRUE(prefs.getBool("count", true));
  EXPECT_EQ(prefs.getInt("flag", 7), 7);
  EXPECT_EQ(prefs.getDouble("name", 1.5), 1.5);
  // The expected literal is itself rounded to the nearest double, so this checks the conversion
  // and not the last digit.
  EXPECT_EQ(prefs.getDouble("count", 0), -9007199254740993.0) << "an integer reads as a double";
  EXPECT_EQ(prefs.getString("flag", "d"), "d");
  EXPECT_EQ(prefs.getStringList("name", {"d"}), std::vector<std::string>{"d"});
  EXPECT_EQ(prefs.getBool("missing", true), true);

  // A list holding anything but texts is not a list of texts.
  std::ofstream(file, std::ios::trunc) << R"({"mixed": ["a", 1], "big": 18446744073709551615})";
  EXPECT_EQ(prefs.stringListValue("mixed"), std::nullopt);
  // 2^64 - 1 does not fit a signed 64-bit integer, so there is no value rather than a wrapped one.
  EXPECT_EQ(prefs.intValue("big"), std::nullopt);

  prefs.remove("mixed");
  prefs.remove("absent");
  EXPECT_EQ(readAll(file).find("mixed"), std::string::npos);
  // Removing one key keeps the others in the file, even one that intValue cannot represent.
  EXPECT_NE(readAll(file).find("big"), std::string::npos);
}

TEST(PreferencesTest, ACorruptFileReadsAsEmptyAndStaysUntilTheFirstSet) {
  TempDir dir;
  const fs::path file = dir.file("prefs/preferences.json");
  fs::create_directories(file.parent_path());
  // A text cut short, two valid JSON values that are not objects, and bytes that are not UTF-8:
  // all of them count as corrupt.
  for (const std::string& corrupt : {std::string("{\"a\": tru"), std::string("[1, 2]"),
                                     std::string("\"text\""), std::string("\xff\xfe{}")}) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << corrupt;
    Preferences prefs(file);
    EXPECT_TRUE(prefs.getBool("a", true)) << corrupt;
    prefs.remove("a");
    EXPECT_EQ(readAll(file), corrupt) << "a get or a remove never rewrites the file";
    prefs.setInt("b", 1);
    EXPECT_EQ(prefs.intValue("b"), 1);
    // The first set starts from an empty object, so nothing of the corrupt text is carried over.
    EXPECT_EQ(prefs.boolValue("a"), std::nullopt);
  }
}

TEST(PreferencesTest, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  testing_support::RecordingFileSystem files;
  const fs::path file = dir.file("preferences.json");
  Preferences prefs(file, files);
  prefs.setString("kept", "yes");
  const std::string before = readAll(file);

  // The two failures hit different steps, the rename and the sync of the data. Either way the old
  // file must stay byte for byte and the temporary one must be gone.
  files.failNext("rename", EIO);
  EXPECT_THROW(prefs.setString("lost", "no"), drive::DriveError);
  EXPECT_EQ(readAll(file), before);
  files.failNext("sync", ENOSPC);
  EXPECT_THROW(prefs.setBool("lost", true), drive::DriveError);
  EXPECT_EQ(readAll(file), before);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "preferences.json");

  // Text that JSON cannot hold, and numbers it cannot hold, are refused without a write.
  files.clear();
  // C3 opens a two-byte character, but 28 cannot continue it, so this is not UTF-8.
  EXPECT_THROW(prefs.setString("bad", "\xc3\x28"), drive::DriveError);
  EXPECT_THROW(prefs.setDouble("bad", std::numeric_limits<double>::infinity()), drive::DriveError);
  for (const std::string& call : files.calls()) EXPECT_EQ(call.find("rename"), std::string::npos);
  EXPECT_EQ(readAll(file), before);

  // A file that exists but cannot be read is not replaced by a change that never saw it.
  fs::remove(file);
  // A directory in the file's place makes reading fail even for root, whom permission bits would
  // not stop.
  fs::create_directory(file);
  EXPECT_FALSE(prefs.getBool("kept", false));
  EXPECT_THROW(prefs.setBool("x", true), drive::DriveError);
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(PreferencesTest, WritersOnTwoThreadsAndTwoInstancesLoseNoKey) {
  TempDir dir;
  const fs::path file = dir.file("preferences.json");
  // Two threads share this object and a third uses the other one, so both sharing within an object
  // and between objects are tried. A set that wrote back an outdated copy of the file would erase
  // keys added in the meantime.
  Preferences shared(file);
  Preferences other(file);  // as another process would: its own object, the same file
  constexpr int kEach = 40;
  auto writeKeys = [](Preferences& prefs, const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      prefs.setInt(prefix + std::to_string(i), i);
      // Reads are mixed in so that they too run while other threads replace the file.
      prefs.getInt(prefix + "0", -1);
    }
  };
  std::thread a([&] { writeKeys(shared, "a"); });
  std::thread b([&] { writeKeys(shared, "b"); });
  std::thread c([&] { writeKeys(other, "c"); });
  a.join();
  b.join();
  c.join();
  // All 3 × 40 = 120 keys are read through one object, including those that the other one wrote.
  for (const char* prefix : {"a", "b", "c"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(shared.intValue(prefix + std::to_string(i)), i) << prefix << i;
}

}  // namespace
