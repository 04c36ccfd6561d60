/*
 * Runs one drive engine at a time on a state directory, store and key that outlive it, so a test
 * can end the engine and open it again on what it left behind. open() closes the earlier engine
 * before it starts the next. The free functions at the end look at files on disk without the
 * engine.
 */
#include "support/EngineFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"

namespace testing_support {

EngineFixture::EngineFixture() : stateDir_(temp.path() + "/drive") {}

EngineFixture::~EngineFixture() { close(); }

drive::Drive& EngineFixture::open(drive::DriveOptions options) {
  close();
  drive::DriveEnvironment environment;
  environment.clock = clock;
  environment.startWorker = false;
  drive_ = drive::Drive::open(stateDir_, store, masterKey, std::move(options), environment);
  return *drive_;
}

// The engine object itself goes only when no copy from shared() is left.
void EngineFixture::drop() { drive_.reset(); }

void EngineFixture::close() {
  // The check lets close() follow drop() or another close(), as the destructor may do.
  if (drive_) drive_->shutdown();
  drive_.reset();
}

drive::ItemRecord EngineFixture::storedFile(drive::ItemID parent, const std::string& name,
                                            std::uint64_t size) {
  auto& catalog = drive_->catalog();
  // Inserted without content first; the id and wrapped key are added by the update below. Only the
  // catalog learns of the content: no object is put in the store.
  auto record = catalog.insert(parent, name, drive::ItemType::file, 0644, std::nullopt,
                               drive::ItemState::clean);
  drive::KeyHierarchy keys(masterKey);
  record.contentID = drive::ContentRef::newID();
  // The key is wrapped for this content id, so the id must be set first.
  record.wrappedKey = keys.wrap(drive::SymmetricKey::random(), *record.contentID);
  record.contentSize = size;
  record.size = size;
  catalog.update(record);
  return record;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  // Does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  // A missing path also gives 0.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace testing_support
