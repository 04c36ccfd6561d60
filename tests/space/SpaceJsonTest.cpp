/*
 * Checks that the space and disk reports survive a trip through JSON text. The tests build values,
 * pass them to toJson, read the text back with the matching FromJson function and compare with ==,
 * so a field lost or altered on the way shows up as inequality. Other tests feed hand-written text
 * to the readers to fix the exact key names, which fields may be absent and which input raises
 * std::invalid_argument. A single fully filled disk report serves the round trip, the missing-key
 * case and the timing comparison.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceJson.h"

using namespace drive;

namespace {

TEST(SpaceJson, WritesOnlyThePresentFieldsAndReadsBackAnEqualValue) {
  // The default nlohmann object sorts its keys, so the text is in alphabetical order whatever
  // order the fields are written in. The unset optional fields leave no key behind, not even a
  // null.
  EXPECT_EQ(toJson(SpaceItem{"/h/a", "a", 1}), R"({"bytes":1,"name":"a","path":"/h/a"})");
  SpaceItem full{"/h/b", "b", 2, std::chrono::system_clock::from_time_t(1'700'000'000)};
  full.command = std::vector<std::string>{"docker", "image"};
  full.contentsOnly = false;
  full.extraPaths = std::vector<std::string>{"/h/b.ini"};
  full.note = "n";
  full.twinOf = "/h/c";
  // One item has every optional field set and the other has none, so both shapes pass through the
  // same list. The closing nullopt is the category, which the next checks expect to be absent from
  // the text.
  const SpaceGroup group{"nodeModules", SpaceAction::rebuild, "node_modules", "1 idle project", {full, SpaceItem{"/h/a", "a", 1}}, std::nullopt};
  EXPECT_EQ(spaceGroupFromJson(toJson(group)), group);
  EXPECT_EQ(toJson(group).find("category"), std::string::npos);
  const SpaceReport report{{group}, std::chrono::system_clock::from_time_t(1'700'000'000), 1.5};
  EXPECT_EQ(spaceReportFromJson(toJson(report)), report);
  // The only group is a rebuild group, so the bin sum is 0, while the total is 2 + 1 = 3 bytes.
  EXPECT_EQ(report.bytes(SpaceAction::bin), 0u);
  EXPECT_EQ(report.totalBytes(), 3u);
}

TEST(SpaceJson, RefusesAnUnknownActionOrAMissingKey) {
  // Each text breaks one rule: the action "burn" is unknown, the group's note is missing, and the
  // item has no bytes.
  for (const char* text : {R"({"id":"x","action":"burn","title":"t","note":"n","items":[]})",
                           R"({"id":"x","action":"bin","title":"t","items":[]})",
                           R"({"id":"x","action":"bin","title":"t","note":"n","items":[{"path":"/a","name":"a"}]})"})
    EXPECT_THROW(spaceGroupFromJson(text), std::invalid_argument) << text;
}

DiskReport fullDiskReport() {
  DiskReport report;
  report.total = 500'000'000'000;
  report.free = 120'000'000'000;
  report.purgeable = 3;
  report.categories = {{DiskCategory::developer, 9, "2 toolchains", {{"/h/.cargo", ".cargo", 9}}},
                       {DiskCategory::macOS, 4, "", {}}};
  report.systemParts = {{"caches", "Caches", "Rebuilt by apps", 7, "appCaches"},
                        {"logs", "Logs", "Old logs", 2, std::nullopt}};
  // The two apps mirror each other: one has an identifier, a date and the flags false, true; the
  // other has neither and the flags true, false. Swapping the two flags in writer or reader would
  // break the equality.
  report.apps = {{"/opt/a", "A", "org.a", 5, std::chrono::system_clock::from_time_t(1'600'000'000),
                  false, true},
                 {"/opt/b", "B", std::nullopt, 4, std::nullopt, true, false}};
  report.groups = {{"appCaches",
                    SpaceAction::rebuild,
                    "Caches",
                    "n",
                    {SpaceItem{"/h/c", "c", 7}},
                    "systemData"}};
  report.fullAccess = true;
  report.scannedAt = std::chrono::system_clock::from_time_t(1'700'000'000);
  report.seconds = 2.25;
  report.unrecordedApps = {SpaceItem{"/opt/u", "U", 300'000'000}};
  return report;
}

TEST(DiskReportJson, EveryFieldReadsBackEqualUnderItsOwnName) {
  const DiskReport report = fullDiskReport();
  EXPECT_EQ(diskReportFromJson(toJson(report)), report);
  for (const char* key : {"\"total\"", "\"free\"", "\"purgeable\"", "\"categories\"",
                          "\"systemParts\"", "\"apps\"", "\"groups\"", "\"fullAccess\":true",
                          "\"scannedAt\"", "\"seconds\":2.25", "\"unrecordedApps\"",
                          "\"category\":\"developer\"", "\"entries\"", "\"ownedBySystem\":true"})
    EXPECT_NE(toJson(report).find(key), std::string::npos) << key;
  // Computed values are never written.
  EXPECT_EQ(toJson(report).find("used"), std::string::npos);
  // The search is case-sensitive and covers values as well as keys, so no title, note or path in
  // the sample report may contain "used" or "freeable".
  EXPECT_EQ(toJson(report).find("freeable"), std::string::npos);
}

TEST(DiskReportJson, OptionalFieldsAreLeftOutAndReadAsNone) {
  const AppUsage bare{"/opt/b", "B", std::nullopt, 4, std::nullopt, true, false};
  EXPECT_EQ(toJson(bare),
            R"({"appStore":true,"bytes":4,"name":"B","ownedBySystem":false,"path":"/opt/b"})");
  // The unknown key "extra" is ignored, and the missing identifier and date read as nullopt.
  EXPECT_EQ(
      appUsageFromJson(
          R"({"path":"/opt/b","name":"B","bytes":4,"appStore":true,"ownedBySystem":false,"extra":1})"),
      bare);
  const SystemPart part{"logs", "Logs", "Old logs", 2, std::nullopt};
  EXPECT_EQ(toJson(part).find("group"), std::string::npos);
  EXPECT_EQ(systemPartFromJson(toJson(part)), part);
  EXPECT_EQ(diskEntryFromJson(R"({"path":"/p","name":"p","bytes":1})"), (DiskEntry{"/p", "p", 1}));
}

TEST(DiskReportJson, RefusesMissingKeysWrongKindsAndUnknownCategories) {
  // Category names must match in case as well, so "Apps" fails just as "music" does. The other
  // texts give bytes as a string, a negative count and no entries list.
  for (const char* text : {R"({"category":"Apps","bytes":1,"detail":"","entries":[]})",
                           R"({"category":"music","bytes":1,"detail":"","entries":[]})",
                           R"({"category":"apps","bytes":"1","detail":"","entries":[]})",
                           R"({"category":"apps","bytes":-1,"detail":"","entries":[]})",
                           R"({"category":"apps","bytes":1,"detail":""})"})
    EXPECT_THROW(diskUsageFromJson(text), std::invalid_argument) << text;
  // The number 1 is not accepted in place of true.
  EXPECT_THROW(
      appUsageFromJson(R"({"path":"/a","name":"A","bytes":4,"appStore":1,"ownedBySystem":false})"),
      std::invalid_argument);
  // Removing one key from an otherwise complete report makes that key the sole reason for the
  // refusal. A list that may be empty must still be present.
  auto json = nlohmann::json::parse(toJson(fullDiskReport()));
  json.erase("unrecordedApps");
  EXPECT_THROW(diskReportFromJson(json.dump()), std::invalid_argument);
}

TEST(DiskReportJson, ReportsDifferingOnlyInTheirTimingAreNotEqual) {
  // Equality covers both the duration and the scan time. 2.25 and 2.5 are exact in binary, so the
  // comparison does not hang on rounding.
  DiskReport later = fullDiskReport();
  later.seconds = 2.5;
  EXPECT_NE(diskReportFromJson(toJson(later)), fullDiskReport());
  later = fullDiskReport();
  later.scannedAt += std::chrono::seconds(1);
  EXPECT_NE(diskReportFromJson(toJson(later)), fullDiskReport());
}

}  // namespace
