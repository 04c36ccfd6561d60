/*
 * Checks that a map of text lists written through one Preferences object reads back equal through
 * a second one on the same path, and that a missing key or a value of another shape reads as
 * nullopt.
 */
#include <gtest/gtest.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Preferences.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/TempDir.h"

namespace {

using TextLists = std::map<std::string, std::vector<std::string>>;

TEST(PreferencesMap, AMapOfTextListsKeepsItsShapeAndAnyOtherShapeReadsAsNone) {
  testing_support::TempDir root;
  drive::Preferences prefs(root.file("config/preferences.json"));
  const TextLists pending = {{"Desk", {"a.app", "b.app"}}, {"Laptop", {}}};
  prefs.setStringListMap("pending", pending);
  prefs.setBool("other", true);
  EXPECT_EQ(drive::Preferences(root.file("config/preferences.json")).stringListMapValue("pending"),
            pending);
  EXPECT_EQ(prefs.stringListMapValue("missing"), std::nullopt);
  EXPECT_EQ(prefs.stringListMapValue("other"), std::nullopt);

  const std::pair<const char*, const char*> shapes[] = {
      {"a number as a value", R"({"pending": {"Desk": ["a"], "Laptop": 3}})"},
      {"a number in a list", R"({"pending": {"Desk": ["a", 3]}})"},
      {"a list, not a map", R"({"pending": ["a"]})"},
  };
  // Each round rewrites the file behind prefs, so the same object must answer from the new text
  // and not from what it stored before.
  for (const auto& [what, text] : shapes) {
    appbackup_test::writeFile(root.file("config/preferences.json"), text);
    EXPECT_EQ(prefs.stringListMapValue("pending"), std::nullopt) << what;
  }
  appbackup_test::writeFile(root.file("config/preferences.json"), R"({"pending": {}})");
  // An empty map is a valid value and stays distinct from nullopt.
  EXPECT_EQ(prefs.stringListMapValue("pending"), TextLists{});
  // The byte 0xff never occurs in UTF-8, so this key cannot become JSON text.
  EXPECT_THROW(prefs.setStringListMap("pending", {{"\xff", {"a"}}}), drive::DriveError);
}

}  // namespace
