#include <gtest/gtest.h>

#include "DriveCore/space/SpaceJson.h"

using namespace drive;

namespace {

TEST(SpaceJson, WritesOnlyThePresentFieldsAndReadsBackAnEqualValue) {
  EXPECT_EQ(toJson(SpaceItem{"/h/a", "a", 1}), R"({"bytes":1,"name":"a","path":"/h/a"})");
  SpaceItem full{"/h/b", "b", 2, std::chrono::system_clock::from_time_t(1'700'000'000)};
  full.command = std::vector<std::string>{"docker", "image"};
  full.contentsOnly = false;
  full.extraPaths = std::vector<std::string>{"/h/b.ini"};
  full.note = "n";
  full.twinOf = "/h/c";
  const SpaceGroup group{"nodeModules", SpaceAction::rebuild, "node_modules", "1 idle project", {full, SpaceItem{"/h/a", "a", 1}}, std::nullopt};
  EXPECT_EQ(spaceGroupFromJson(toJson(group)), group);
  EXPECT_EQ(toJson(group).find("category"), std::string::npos);
  const SpaceReport report{{group}, std::chrono::system_clock::from_time_t(1'700'000'000), 1.5};
  EXPECT_EQ(spaceReportFromJson(toJson(report)), report);
  EXPECT_EQ(report.bytes(SpaceAction::bin), 0u);
  EXPECT_EQ(report.totalBytes(), 3u);
}

TEST(SpaceJson, RefusesAnUnknownActionOrAMissingKey) {
  for (const char* text : {R"({"id":"x","action":"burn","title":"t","note":"n","items":[]})",
                           R"({"id":"x","action":"bin","title":"t","items":[]})",
                           R"({"id":"x","action":"bin","title":"t","note":"n","items":[{"path":"/a","name":"a"}]})"})
    EXPECT_THROW(spaceGroupFromJson(text), std::invalid_argument) << text;
}

}  // namespace
