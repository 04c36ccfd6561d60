// A mounted drive on a local folder store for the extension's tests, with what they need of it:
// files written through the mount, the engine's answers awaited, and an item held "keeping" by
// hiding the store's chunks until the test gives them back.
#pragma once

#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "FinderExtension/Attributes.h"
#include "tests/volume/MountedDrive.h"

namespace finder_test {

template <typename Condition>
bool waitFor(int seconds, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class FinderMountTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mount();
    root = drive->mountPoint();
  }

  std::string write(const std::string& name, const std::string& bytes = "some content") {
    const std::string path = root + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string attribute(const char* name, const std::string& path) {
    return glimmark::readAttribute(name, path).value_or("");
  }

  // Until the engine has stored the file's content: only then can it be "coming down".
  void waitStored(const std::string& path) {
    ASSERT_TRUE(waitFor(30, [&] {
      return attribute("user.com.orvane.drive.stored", path) == "yes";
    })) << path;
  }
  void waitKept(const std::string& path, const std::string& value = "kept") {
    ASSERT_TRUE(waitFor(30, [&] { return attribute(glimmark::kKeptAttribute, path) == value; }))
        << path << " is " << attribute(glimmark::kKeptAttribute, path);
  }

  // The engine's copies of stored pieces go away and the store's are hidden: whatever is
  // kept from now on stays "keeping" until showChunks().
  void hideChunks() {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(drive->stateDir() + "/cache"))
      if (entry.is_regular_file()) fs::remove(entry.path());
    fs::rename(drive->storeFolder() + "/c", drive->storeFolder() + "/c.hidden");
  }
  void showChunks() {
    std::filesystem::rename(drive->storeFolder() + "/c.hidden", drive->storeFolder() + "/c");
  }

  std::string root;
};

}  // namespace finder_test
