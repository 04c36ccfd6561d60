// Open at login as an XDG autostart entry: a valid desktop entry whose Exec line runs the app's
// program even when its path holds characters the Exec rules reserve.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Brevanto/setup/LoginItem.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Places.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using brevanto::LoginItem;

// Gives an empty string when the file cannot be opened, so a missing entry fails the search for
// the Exec line instead of throwing.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LoginItem, RegistersAValidEntryAndRemovesIt) {
  testing_support::TempDir home;
  const drive::Places places(fs::path(home.path()));
  struct Case {
    std::string program;
    std::string exec;
  };
  // The third path shows both layers of escaping. Inside the quoted Exec argument a quote, dollar,
  // backtick or backslash takes one backslash, and the entry file's string rules then double each
  // backslash: the quote ends up with two before it, and the single backslash becomes four. A
  // percent sign is doubled because Exec reads it as a field code.
  for (const Case& c : std::vector<Case>{
           {"/usr/bin/Brevanto", R"(Exec="/usr/bin/Brevanto")"},
           {"/home/ann/My Apps/Brevanto", R"(Exec="/home/ann/My Apps/Brevanto")"},
           {"/opt/a\"b$c`d\\e%f/Brevanto", R"(Exec="/opt/a\\"b\\$c\\`d\\\\e%%f/Brevanto")"}}) {
    // Each pass uses the same home, so it depends on the pass before having removed its entry.
    LoginItem item(places, c.program, "Brevanto");
    EXPECT_EQ(item.file(),
              fs::path(home.path()) / ".config" / "autostart" / "com.orvane.drive.desktop");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    const std::string text = read(item.file());
    EXPECT_NE(text.find(c.exec + "\n"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(item.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const std::string check = "desktop-file-validate '" + item.file().string() + "' 2>&1";
    FILE* pipe = ::popen(check.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // Without the validator installed the shell exits non-zero, so this fails too.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    // Messages printed with a zero exit count as failures as well.
    EXPECT_EQ(output, "") << c.program;
    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.unregisterItem();  // not there: no error
  }
  // A line break in the path is refused, not escaped.
  EXPECT_THROW(LoginItem::entryText("/opt/a\nb", "Brevanto"), drive::DriveError);
}

TEST(LoginItem, AFileInPlaceOfTheFolderIsAnError) {
  testing_support::TempDir home;
  std::ofstream(fs::path(home.path()) / "autostart") << "not a folder";
  LoginItem item(fs::path(home.path()) / "autostart", "/usr/bin/Brevanto", "Brevanto");
  EXPECT_THROW(item.registerItem(), drive::DriveError);
  EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

}  // namespace
