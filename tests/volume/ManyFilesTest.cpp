// Many small files written faster than the store takes them: each waits to upload without
// holding a descriptor, under the usual limit of 1,024, and every one arrives whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/volume/SlowStoreMount.h"

namespace volume_test {
namespace {

// CI writes 1,500 (past the usual limit of 1,024 descriptors); BREVANTO_MANY_FILES=20000
// runs the full count, which takes far longer under the sanitizers.
int fileCount() {
  const char* set = std::getenv("BREVANTO_MANY_FILES");
  const int count = set ? std::atoi(set) : 0;
  return count > 0 ? count : 1500;
}
constexpr std::size_t kFileSize = 1024;

// Bytes of file `n`: different in every file, so a mix-up shows.
std::string fileBytes(int n) {
  std::string bytes(kFileSize, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string fileName(int n) { return "f" + std::to_string(n); }

int descriptorsOf(int pid) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// Reads the whole file; the errno text when it cannot.
std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  std::string bytes;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  return error ? std::string("read: ") + std::strerror(error) : bytes;
}

TEST_F(SlowStoreMount, ThousandsOfSmallFilesWaitWithoutDescriptorsAndArriveWhole) {
  const int kFiles = fileCount();
  s3.closePutGate(kChunkPrefix);
  const CommandResult mounted = drive->mountWithFileLimit(1024);
  ASSERT_EQ(mounted.status, 0) << mounted.output;
  const std::string folder = drive->mountPoint() + "/many";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
  for (int n = 0; n < kFiles; ++n) {
    const std::string path = folder + "/" + fileName(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "file " << n << ": " << std::strerror(errno);
    const std::string bytes = fileBytes(n);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    ASSERT_EQ(::close(fd), 0) << "file " << n << ": " << std::strerror(errno);
    ASSERT_EQ(written, static_cast<ssize_t>(bytes.size()))
        << "file " << n << ": " << std::strerror(error);
  }
  // Nothing could be stored yet: every file waits, and the program holds few descriptors.
  EXPECT_TRUE(waitFor(10, [&] {
    const auto now = status();
    return now && now->pending >= static_cast<std::uint64_t>(kFiles - 2);
  })) << "status.json does not count the waiting files";
  const int pid = drive->daemonPid();
  ASSERT_GT(pid, 0);
  EXPECT_LT(descriptorsOf(pid), 256);

  s3.openPutGate();
  ASSERT_TRUE(waitFor(900, [&] {
    const auto now = status();
    return now && now->pending == 0 && now->uploading.empty();
  })) << "the uploads did not finish";
  ASSERT_TRUE(drive->unmount());
  EXPECT_EQ(dirtyItems(), std::vector<std::string>{});

  // From the bucket alone: the local copies and chunks are gone.
  std::filesystem::remove_all(drive->stateDir() + "/cache");
  mount();
  int wrong = 0;
  for (int n = 0; n < kFiles; ++n) {
    if (readFile(folder + "/" + fileName(n)) != fileBytes(n) && ++wrong <= 5)
      ADD_FAILURE() << fileName(n) << " differs";
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace volume_test
