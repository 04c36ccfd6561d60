/*
 * Checks two operations on real files in a temporary folder: an atomic write that must not
 * replace, and the removal of a tree with symbolic links in it. Both tests look at what is left on
 * disk afterwards, not only at how the call ended.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "support/TempDir.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a lost file fails the comparison with its
// expected text.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileSystemTest, AnAtomicWriteThatMustNotReplaceLeavesTheFileThereAndNoTemporary) {
  testing_support::TempDir tmp;
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // write below is tried.
  std::ofstream(tmp.file("state.json")) << "kept";
  FileSystem& files = FileSystem::standard();
  UniqueFd folder = files.openDirectory(AT_FDCWD, tmp.path(), FileSystem::Resolve::plain);
  try {
    files.writeAtomically(folder.get(), folder.get(), "state.json", bytesOf("new"), 0600,
                          FileSystem::Replace::no);
    ADD_FAILURE() << "no error";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), EEXIST);
  }
  EXPECT_EQ(contentsOf(tmp.file("state.json")), "kept");
  // The failed write was given this folder for both of its folder arguments, so a leftover
  // temporary would appear in this list.
  EXPECT_EQ(files.list(folder.get()), std::vector<std::string>{"state.json"});

  // The same mode on a free name simply creates the file.
  files.writeAtomically(folder.get(), folder.get(), "other.json", bytesOf("new"), 0600,
                        FileSystem::Replace::no);
  EXPECT_EQ(files.readFile(folder.get(), "other.json", FileSystem::Resolve::beneath),
            bytesOf("new"));
}

TEST(FileSystemTest, RemovingAFolderTakesLinksButNeverWhatTheyPointAt) {
  testing_support::TempDir tmp;
  const fs::path outside = fs::path(tmp.path()) / "outside";
  const fs::path doomed = fs::path(tmp.path()) / "doomed";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "inner" / "file") << "keep me";
  fs::create_directories(doomed / "sub");
  std::ofstream(doomed / "sub" / "chunk") << "go";
  // One link leads to a folder and one to a file a level further down. A removal that followed the
  // folder link would delete inner/file outside the doomed tree.
  fs::create_directory_symlink(outside, doomed / "folder-link");
  fs::create_symlink(outside / "inner" / "file", doomed / "sub" / "file-link");

  FileSystem::standard().removeAll(AT_FDCWD, doomed.string());
  EXPECT_FALSE(fs::exists(doomed));
  EXPECT_EQ(contentsOf(outside / "inner" / "file"), "keep me");
  FileSystem::standard().removeAll(AT_FDCWD, doomed.string());  // nothing there: fine
}

}  // namespace
}  // namespace drive
