// A seeded random run of file operations applied side by side to the mounted drive and to a
// plain folder: every call must answer the same (result or errno), and after every step the
// listings, sizes, bytes and open descriptors' sizes and link counts must agree. The bytes of
// the mount are read with O_DIRECT, so that they come from the drive and not from the
// kernel's cache of what was written; a remount at the end checks what the drive kept.
//
// CI runs one short seed. BREVANTO_RANDOM_SEED and BREVANTO_RANDOM_STEPS choose another run
// (bench/volume_random.sh runs many); a failure prints the seed, the step and the last
// operations, which replay exactly with the same seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace volume_test {
namespace {

// openOne closes a random slot before it opens another once this many are held, so slots never
// grows past six.
constexpr std::size_t kMaxOpen = 6;
constexpr std::uint64_t kChunk = 1 << 20;
// Bounds the offsets and truncation sizes drawn, not the files: a write of 300'000 bytes at the
// last offset ends past 3 MiB, and O_APPEND can push the end further.
constexpr std::uint64_t kMaxSize = 3 * kChunk;
// So few names make the operations meet: files are reopened, renamed over one another and unlinked
// while open. The two under "sub/" need the folder that SetUp creates on both sides.
const std::vector<std::string> kNames = {"a", "b", "c", "d", "sub/e", "sub/f"};

// An unset or empty variable gives the fallback. Text that does not start with a number parses as
// 0, which as a step count means that the loop does not run at all.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// A call's answer: its result, or minus its errno.
long answerOf(long result) { return result < 0 ? -errno : result; }

// The access mode is a field to be masked and compared, not a bit to be tested, because O_RDONLY
// is 0.
std::string flagNames(int flags) {
  std::string out = (flags & O_ACCMODE) == O_RDONLY   ? "O_RDONLY"
                    : (flags & O_ACCMODE) == O_WRONLY ? "O_WRONLY"
                                                      : "O_RDWR";
  if (flags & O_CREAT) out += "|O_CREAT";
  if (flags & O_EXCL) out += "|O_EXCL";
  if (flags & O_TRUNC) out += "|O_TRUNC";
  if (flags & O_APPEND) out += "|O_APPEND";
  return out;
}

// One file held open on both sides, with fd[0] on the mount and fd[1] in the plain folder. The
// name is the one it was opened by; a later rename or unlink does not change it, so it serves for
// messages, not for finding the file.
struct Slot {
  std::array<int, 2> fd{-1, -1};
  std::string name;
  int flags = 0;
};

class RandomOperationsTest : public MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    if (IsSkipped()) return;
    seed = envNumber("BREVANTO_RANDOM_SEED", 20240611);
    steps = envNumber("BREVANTO_RANDOM_STEPS", 200);
    // Seeding comes before the first draw, since every choice of the run comes from this one
    // generator.
    random.seed(seed);
    mount();
    // A folder of its own on the mount, away from what the drive keeps in its root.
    roots = {drive->mountPoint() + "/random", plain.path()};
    std::filesystem::create_directory(roots[0]);
    for (const std::string& root : roots) std::filesystem::create_directory(root + "/sub");
  }

  void TearDown() override {
    // A run that failed leaves its slots open; one that passed has already emptied them.
    for (Slot& slot : slots)
      for (int fd : slot.fd) close(fd);
  }

  // Gives 0 to bound - 1. A bound of 0 is answered without a draw, as bound - 1 would wrap to the
  // largest number. Adding, dropping or reordering calls changes the run that a given seed
  // replays.
  std::uint64_t below(std::uint64_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
  }
  std::vector<std::uint8_t> randomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i += 8) {
      const std::uint64_t word = random();
      // The last word is cut to what is left: 20 bytes take three draws, copied as 8, 8 and 4.
      std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return bytes;
  }
  // Mostly small places, some across the 1 MiB pieces the drive stores, a few far out: the
  // files stay small enough to be read whole after every step.
  std::uint64_t randomOffset() {
    // Of 20 kinds, 16 stay below 64'000, three fall within 20'000 of the 1 MiB or 2 MiB mark, and
    // one lands anywhere below 3 MiB. Around the first mark that means 1'028'576 to 1'068'575.
    const std::uint64_t kind = below(20);
    if (kind < 16) return below(64'000);
    if (kind < 19) return kChunk * (1 + below(2)) - 20'000 + below(40'000);
    return below(kMaxSize);
  }
  // At least 1, so no read or write is empty: nine in ten are up to 20'000 bytes, the rest up to
  // 300'000.
  std::size_t randomLength() { return below(10) < 9 ? 1 + below(20'000) : 1 + below(300'000); }

  std::string path(int side, const std::string& name) const { return roots[side] + "/" + name; }
  // Null when nothing is open. The pointer goes into the vector, so it must not be used after
  // openOne or closeSlot has changed slots.
  Slot* anySlot() { return slots.empty() ? nullptr : &slots[below(slots.size())]; }

  // Records one operation and checks that both sides answered alike.
  bool same(const std::string& what, long mountAnswer, long plainAnswer) {
    std::ostringstream line;
    line << what << " -> " << mountAnswer;
    if (mountAnswer != plainAnswer) line << " (plain folder: " << plainAnswer << ")";
    // The operation is recorded before the answers are compared, so that a report ends with the
    // one that failed.
    history.push_back(line.str());
    if (history.size() > 40) history.pop_front();
    if (mountAnswer == plainAnswer) return true;
    report("the answers differ");
    return false;
  }

  void report(const std::string& what) {
    std::ostringstream out;
    out << what << " at step " << step << " of seed " << seed
        << " (BREVANTO_RANDOM_SEED=" << seed << ")\nlast operations:\n";
    for (const std::string& line : history) out << "  " << line << "\n";
    // ADD_FAILURE does not leave the test or the calling method. The failed flag is what stops the
    // main loop, and callers return by themselves where going on makes no sense.
    ADD_FAILURE() << out.str();
    failed = true;
  }

  void closeSlot(std::size_t index) {
    Slot& slot = slots[index];
    // Each argument is evaluated completely before another one starts, so answerOf reads the errno
    // of its own call even though two calls stand in one expression.
    same("close " + slot.name + " " + flagNames(slot.flags), answerOf(close(slot.fd[0])),
         answerOf(close(slot.fd[1])));
    // The erase ends the life of the reference above, so it must come after the last use of slot.
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // ---- Operations ----

  void openOne() {
    if (slots.size() >= kMaxOpen) closeSlot(below(slots.size()));
    static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
    static constexpr int kExtra[] = {O_CREAT, O_EXCL, O_TRUNC, O_APPEND};
    // One access mode, then each extra flag with a chance of one in three. Odd mixtures such as
    // O_RDONLY with O_TRUNC are kept, because the two sides need only agree.
    int flags = kAccess[below(3)];
    for (int extra : kExtra)
      if (below(3) == 0) flags |= extra;
    const std::string& name = kNames[below(kNames.size())];
    // The empty braces set both descriptors to 0, not to the default -1; the loop assigns both
    // before they are used.
    Slot slot{{}, name, flags};
    long answers[2];
    for (int side : {0, 1}) {
      slot.fd[side] = open(path(side, name).c_str(), flags | O_CLOEXEC, 0644);
      // errno is saved at once, before the open on the other side can overwrite it.
      answers[side] = slot.fd[side] < 0 ? -errno : 0;
    }
    if (same("open " + name + " " + flagNames(flags), answers[0], answers[1]) &&
        answers[0] == 0) {
      slots.push_back(slot);
      return;
    }
    // Reached when both opens failed or the answers differ. In the second case one descriptor may
    // be real and must be closed; closing -1 merely fails, and that result is ignored.
    for (int fd : slot.fd) close(fd);
  }

  // With nothing open the step opens a file instead. Slots opened with O_RDONLY are not avoided:
  // the write must then fail alike on both sides.
  void writeOne() {
    Slot* slot = anySlot();
    if (!slot) return openOne();
    std::vector<std::uint8_t> data = randomBytes(randomLength());
    if (below(3) == 0) {
      // At the current position, which O_APPEND moves to the end first.
      const off_t to = static_cast<off_t>(randomOffset());
      // Half of these writes skip the lseek and go where earlier ones left the descriptor, so a
      // position that has drifted apart shows up in the bytes.
      if (below(2) == 0 && !same("lseek " + slot->name + " " + std::to_string(to),
                                 answerOf(lseek(slot->fd[0], to, SEEK_SET)),
                                 answerOf(lseek(slot->fd[1], to, SEEK_SET))))
        return;
      same("write " + slot->name + " " + std::to_string(data.size()),
           answerOf(write(slot->fd[0], data.data(), data.size())),
           answerOf(write(slot->fd[1], data.data(), data.size())));
      return;
    }
    // On Linux, pwrite to a descriptor opened with O_APPEND appends whatever the offset says, and
    // the mount has to do the same.
    const off_t offset = static_cast<off_t>(randomOffset());
    same("pwrite " + slot->name + " " + std::to_string(data.size()) + " at " +
             std::to_string(offset),
         answerOf(pwrite(slot->fd[0], data.data(), data.size(), offset)),
         answerOf(pwrite(slot->fd[1], data.data(), data.size(), offset)));
  }

  void readOne() {
    Slot* slot = anySlot();
    if (!slot) return;
    const std::size_t length = randomLength();
    const off_t offset = static_cast<off_t>(randomOffset());
    std::vector<std::uint8_t> a(length), b(length);
    const long ra = answerOf(pread(slot->fd[0], a.data(), length, offset));
    const long rb = answerOf(pread(slot->fd[1], b.data(), length, offset));
    const std::string what =
        "pread " + slot->name + " " + std::to_string(length) + " at " + std::to_string(offset);
    // An error or an end of file leaves no bytes to compare; otherwise just the ra bytes that were
    // read count.
    if (!same(what, ra, rb) || ra <= 0) return;
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(ra)) != 0)
      report("pread gave other bytes");
  }

  void truncateOne() {
    // A quarter of the calls empty the file; the others may cut it or extend it with zeros.
    const std::uint64_t size = below(4) == 0 ? 0 : randomOffset();
    if (below(2) == 0) {
      Slot* slot = anySlot();
      if (!slot) return;
      same("ftruncate " + slot->name + " " + std::to_string(size),
           answerOf(ftruncate(slot->fd[0], static_cast<off_t>(size))),
           answerOf(ftruncate(slot->fd[1], static_cast<off_t>(size))));
      return;
    }
    const std::string& name = kNames[below(kNames.size())];
    same("truncate " + name + " " + std::to_string(size),
         answerOf(truncate(path(0, name).c_str(), static_cast<off_t>(size))),
         answerOf(truncate(path(1, name).c_str(), static_cast<off_t>(size))));
  }

  // Both names may be the same, may be missing, or may belong to open files. A file renamed over
  // while open loses its name but stays usable through its slot.
  void renameOne() {
    const std::string& from = kNames[below(kNames.size())];
    const std::string& to = kNames[below(kNames.size())];
    same("rename " + from + " " + to,
         answerOf(rename(path(0, from).c_str(), path(0, to).c_str())),
         answerOf(rename(path(1, from).c_str(), path(1, to).c_str())));
  }

  void unlinkOne() {
    const std::string& name = kNames[below(kNames.size())];
    same("unlink " + name, answerOf(unlink(path(0, name).c_str())),
         answerOf(unlink(path(1, name).c_str())));
  }

  void mmapOne() {
    Slot* slot = anySlot();
    if (!slot) return;
    struct stat sa {}, sb {};
    if (fstat(slot->fd[0], &sa) != 0 || fstat(slot->fd[1], &sb) != 0 || sa.st_size != sb.st_size) {
      report("sizes differ before mmap");
      return;
    }
    const auto size = static_cast<std::size_t>(sb.st_size);
    // mmap refuses a length of 0.
    if (size == 0) return;
    void* maps[2];
    long answers[2];
    for (int side : {0, 1}) {
      // A shared writable mapping needs a descriptor opened with O_RDWR; for the other modes both
      // sides must refuse with the same errno.
      maps[side] = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, slot->fd[side], 0);
      answers[side] = maps[side] == MAP_FAILED ? -errno : 0;
    }
    const bool mapped = maps[0] != MAP_FAILED && maps[1] != MAP_FAILED;
    // The write stays inside the mapping: with size 100 and offset 90 the length is 1 to 10, so it
    // ends at 100 at the latest.
    const std::uint64_t offset = below(size);
    std::vector<std::uint8_t> data = randomBytes(1 + below(std::min<std::uint64_t>(
                                                         size - offset, 300'000)));
    const bool sync = below(2) == 0;
    if (same("mmap write " + slot->name + " " + std::to_string(data.size()) + " at " +
                 std::to_string(offset) + (sync ? " msync" : ""),
             answers[0], answers[1]) &&
        mapped) {
      for (void* map : maps) {
        std::memcpy(static_cast<std::uint8_t*>(map) + offset, data.data(), data.size());
        // msync wants a page-aligned address, hence the start of the map and its whole size rather
        // than the place written.
        if (sync && msync(map, size, MS_SYNC) != 0) report("msync failed");
      }
    }
    for (void* map : maps)
      if (map != MAP_FAILED) munmap(map, size);
  }

  void fsyncOne() {
    Slot* slot = anySlot();
    if (!slot) return;
    const bool data = below(2) == 0;
    same(std::string(data ? "fdatasync " : "fsync ") + slot->name,
         answerOf(data ? fdatasync(slot->fd[0]) : fsync(slot->fd[0])),
         answerOf(data ? fdatasync(slot->fd[1]) : fsync(slot->fd[1])));
  }

  // ---- Comparison ----

  // Name -> size of the regular files, with "/" after folders.
  std::map<std::string, std::int64_t> listing(int side) {
    std::map<std::string, std::int64_t> out;
    for (const char* folder : {"", "sub/"}) {
      for (const auto& entry : std::filesystem::directory_iterator(roots[side] + "/" + folder)) {
        const std::string name = folder + entry.path().filename().string();
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0) {
          // A failed lstat is kept as a negative size, so that it appears in the comparison
          // instead of vanishing.
          out[name] = -errno;
          continue;
        }
        // Folders count as 0 because their sizes depend on the file system.
        out[S_ISDIR(st.st_mode) ? name + "/" : name] = S_ISREG(st.st_mode) ? st.st_size : 0;
      }
    }
    return out;
  }

  // The whole file; with `direct`, the mount's is read with O_DIRECT, past the kernel's cache.
  std::optional<std::vector<std::uint8_t>> contents(int side, const std::string& name,
                                                    bool direct) {
    const int flags = O_RDONLY | O_CLOEXEC | (side == 0 && direct ? O_DIRECT : 0);
    const int fd = open(path(side, name).c_str(), flags);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    void* buffer = nullptr;
    // O_DIRECT asks for an aligned buffer and length, which an ordinary vector does not promise.
    if (posix_memalign(&buffer, 4096, kChunk) != 0) std::abort();
    for (;;) {
      const ssize_t n = read(fd, buffer, kChunk);
      if (n <= 0) break;
      out.insert(out.end(), static_cast<std::uint8_t*>(buffer),
                 static_cast<std::uint8_t*>(buffer) + n);
    }
    free(buffer);
    close(fd);
    return out;
  }

  // Stops at the first difference, so one fault gives one report. Equal listings come first, which
  // lets the loop over the plain folder's names cover the mount's as well.
  void compare(bool direct) {
    const auto onMount = listing(0), inPlain = listing(1);
    if (onMount != inPlain) {
      std::ostringstream out;
      out << "listings differ:";
      for (const auto& [name, size] : onMount) out << " mount " << name << "=" << size;
      for (const auto& [name, size] : inPlain) out << " plain " << name << "=" << size;
      report(out.str());
      return;
    }
    for (const auto& [name, size] : inPlain) {
      if (name.back() == '/') continue;
      auto a = contents(0, name, direct), b = contents(1, name, direct);
      if (!a || !b || *a != *b) {
        std::size_t at = 0;
        // If one file is the beginning of the other, this ends at the shorter one's size; if
        // either is unreadable, it stays 0.
        if (a && b)
          while (at < a->size() && at < b->size() && (*a)[at] == (*b)[at]) ++at;
        report("the bytes of " + name + " differ (mount " +
               (a ? std::to_string(a->size()) : "unreadable") + " bytes, plain " +
               (b ? std::to_string(b->size()) : "unreadable") + ", first difference at " +
               std::to_string(at) + ")");
        return;
      }
    }
    // Reaches files that the listing no longer shows: one unlinked while open must still have the
    // same size, and the same link count, on both sides.
    for (const Slot& slot : slots) {
      struct stat sa {}, sb {};
      if (fstat(slot.fd[0], &sa) != 0 || fstat(slot.fd[1], &sb) != 0 ||
          sa.st_size != sb.st_size || sa.st_nlink != sb.st_nlink) {
        report("fstat of open " + slot.name + " differs: size " + std::to_string(sa.st_size) +
               " links " + std::to_string(sa.st_nlink) + " on the mount, size " +
               std::to_string(sb.st_size) + " links " + std::to_string(sb.st_nlink) +
               " in the plain folder");
        return;
      }
    }
  }

  std::uint64_t seed = 0;
  std::uint64_t steps = 0;
  std::uint64_t step = 0;
  std::mt19937_64 random;
  testing_support::TempDir plain;
  std::vector<std::string> roots;
  std::vector<Slot> slots;
  std::deque<std::string> history;
  bool failed = false;
};

TEST_F(RandomOperationsTest, TheMountAnswersAsAPlainFolderDoes) {
  for (step = 1; step <= steps && !failed; ++step) {
    // The ranges are percentages: 18 open, 22 write, 8 read, 12 truncate, 7 rename, 7 unlink, 8
    // mmap, 6 fsync and 12 close, the last doing nothing when no file is open.
    const std::uint64_t pick = below(100);
    if (pick < 18)
      openOne();
    else if (pick < 40)
      writeOne();
    else if (pick < 48)
      readOne();
    else if (pick < 60)
      truncateOne();
    else if (pick < 67)
      renameOne();
    else if (pick < 74)
      unlinkOne();
    else if (pick < 82)
      mmapOne();
    else if (pick < 88)
      fsyncOne();
    else if (!slots.empty())
      closeSlot(below(slots.size()));
    // Alternately what the drive holds and what the kernel's cache shows.
    if (!failed) compare(step % 2 == 1);
    // Now and then everything rests long enough for the drive to upload, so that later steps
    // change files whose bytes must first come back from the store.
    if (!failed && step % 150 == 0) {
      history.push_back("(quiet for 3 s)");
      std::this_thread::sleep_for(std::chrono::seconds(3));
      compare(true);
    }
  }
  if (failed) return;
  while (!slots.empty()) closeSlot(slots.size() - 1);
  // The slots are closed first because an open descriptor keeps a mount busy.
  ASSERT_TRUE(drive->unmount());
  mount();
  history.push_back("(unmounted and mounted again)");
  compare(true);
}

}  // namespace
}  // namespace volume_test
