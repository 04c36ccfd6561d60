// The app's URLs, handed by the glimmark command through GIO to the desktop's handler of the
// scheme: every path arrives byte for byte, whatever it holds.
#include <gtest/gtest.h>

#include <map>

#include "FinderExtension/Attributes.h"
#include "tests/finder/MountKit.h"
#include "tests/finder/RecordingHandler.h"

namespace {

using finder_test::FinderMountTest;
using finder_test::RecordingHandler;

// BREVANTO_BINARY_DIR is a string macro from the build, so the tests run the built command as its
// own process and see only its exit status, its output and what it leaves behind.
std::string glimmarkProgram() {
  return std::string(BREVANTO_BINARY_DIR) + "/FinderExtension/glimmark";
}

TEST_F(FinderMountTest, PathsArriveExactlyAtTheSchemesHandler) {
  const RecordingHandler handler(std::getenv("HOME"));
  // The paths hold characters with a meaning in URLs, a line break and bytes that are not UTF-8.
  // "%41" must come back as those three characters: decoded once too often it would arrive as "A".
  const std::vector<std::pair<std::string, std::string>> opened = {
      {"share-with", root + "/a folder/with spaces.txt"},
      {"versions", root + "/c+d&e#f%g=h?.txt"},
      {"whats", root + "/not utf-8 \xFF\xFE name"},
      {"tidy", root + "/caf\xC3\xA9/%41"},
      {"suggest-name", root + "/line\nbreak"},
  };
  for (const auto& [action, path] : opened) {
    const auto result = volume_test::runCommand({glimmarkProgram(), "open", action, path});
    ASSERT_EQ(result.status, 0) << result.output;
  }
  const auto urls = handler.urls(opened.size());
  ASSERT_EQ(urls.size(), opened.size());
  // Each handler runs on its own, so they may write in any order; each action was opened once.
  std::map<std::string, std::string> arrived;
  for (const std::string& url : urls) {
    const std::string start = "dodadoruder://";
    ASSERT_EQ(url.rfind(start, 0), 0u) << url;
    arrived[url.substr(start.size(), url.find('?') - start.size())] = RecordingHandler::pathOf(url);
  }
  EXPECT_EQ(arrived, (std::map<std::string, std::string>(opened.begin(), opened.end())));
}

TEST_F(FinderMountTest, TheCommandLineKeepsAndHandsTheRestToTheApp) {
  const RecordingHandler handler(std::getenv("HOME"));
  const std::string file = write("file.txt");
  ASSERT_EQ(mkdir((root + "/a folder").c_str(), 0755), 0);
  const auto program = glimmarkProgram();

  auto result = volume_test::runCommand({program, "keep", file, root + "/a folder"});
  EXPECT_EQ(result.status, 0) << result.output;
  // One call splits its arguments: the file is marked on the spot with "1", while the folder goes
  // to the app in a single URL.
  EXPECT_EQ(attribute(glimmark::kKeepAttribute, file), "1");
  const auto urls = handler.urls(1);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(RecordingHandler::pathOf(urls[0]), root + "/a folder");
  EXPECT_EQ(urls[0].rfind("dodadoruder://keep?", 0), 0u);

  result = volume_test::runCommand({program, "menu", file});
  EXPECT_EQ(result.status, 0);
  // The first menu line is action, tab, label. The file is kept by now, so it offers the reverse
  // action.
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
            "unkeep\tStop Keeping on This Computer");

  result = volume_test::runCommand({program, "unkeep", file});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(glimmark::readAttribute(glimmark::kKeepAttribute, file), std::nullopt);

  // Outside the drives and unknown actions are refused, with nothing opened.
  EXPECT_EQ(volume_test::runCommand({program, "open", "share", "/etc/hostname"}).status, 1);
  EXPECT_EQ(volume_test::runCommand({program, "open", "delete", file}).status, 2);
  EXPECT_EQ(volume_test::runCommand({program, "keep", "/etc/hostname"}).status, 1);
  // Waiting for a second URL gives a stray one time to show up; the single one expected is the
  // folder's from above.
  EXPECT_EQ(handler.urls(2, std::chrono::seconds(1)).size(), 1u);
}

}  // namespace
