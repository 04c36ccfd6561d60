// A drive engine on a temporary state directory, an in-memory store and a manual clock,
// with no worker thread: tests run worker passes by hand and move time themselves.
#pragma once

#include <memory>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/ManualClock.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"

namespace testing_support {

// The DriveError that `body` throws, or DriveError(0, "no error") when it returns.
template <class Body>
drive::DriveError errorOf(Body body) {
  try {
    body();
  } catch (const drive::DriveError& error) {
    return error;
  }
  return drive::DriveError(0, "no error");
}

class EngineFixture {
 public:
  EngineFixture();
  ~EngineFixture();

  // Opens (or reopens) the engine on the same state directory; the previous one, when
  // still open, is shut down first.
  drive::Drive& open(drive::DriveOptions options = drive::DriveOptions());
  // Lets the engine go without shutdown, as a killed process would.
  void drop();
  void close();

  drive::Drive& drive() { return *drive_; }
  std::shared_ptr<drive::Drive> shared() { return drive_; }
  const std::string& stateDir() const { return stateDir_; }
  std::string staging(const std::string& name) const { return stateDir_ + "/staging/" + name; }

  // A file with stored content of `size` bytes (content id random, key wrapped for real).
  drive::ItemRecord storedFile(drive::ItemID parent, const std::string& name,
                               std::uint64_t size = 10);

  TempDir temp;
  std::string stateDir_;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  drive::MasterKey masterKey = drive::MasterKey::generate();
  std::shared_ptr<drive::Drive> drive_;
};

// Reads a whole file as text; empty when missing.
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// Permission bits of the path.
unsigned modeOf(const std::string& path);

}  // namespace testing_support
