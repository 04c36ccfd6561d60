#include "DriveCore/catalog/WalCheckpointer.h"

#include <sqlite3.h>

#include <cstring>
#include <system_error>

#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)) {}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::attach(sqlite3* writer) { sqlite3_wal_hook(writer, &onCommit, this); }

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* name, int frames) {
  auto& checkpointer = *static_cast<WalCheckpointer*>(self);
  // An attached database (a change file being merged) keeps SQLite's own behaviour.
  const bool main = std::strcmp(name, "main") == 0;
  if (frames >= kBackstopFrames || (!main && frames >= kRequestFrames)) {
    // Passive: never waits for readers; a busy or failed checkpoint is retried by a later
    // commit, and the commit itself has already succeeded.
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (main && frames >= kRequestFrames) {
    checkpointer.request();
  }
  return SQLITE_OK;
}

void WalCheckpointer::request() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    wanted_ = true;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return;  // no thread to be had: the backstop bounds the log
      }
    }
  }
  wake_.notify_one();
}

void WalCheckpointer::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

std::uint64_t WalCheckpointer::completed() {
  std::lock_guard<std::mutex> guard(lock_);
  return completed_;
}

bool WalCheckpointer::awaitCompleted(std::uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return done_.wait_for(guard, limit, [&] { return completed_ >= count; });
}

void WalCheckpointer::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return wanted_ || stopping_; });
      if (stopping_) break;
      wanted_ = false;
    }
    checkpointOnce();
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++completed_;
    }
    done_.notify_all();
  }
  connection_.reset();
}

void WalCheckpointer::checkpointOnce() {
  try {
    if (!connection_) {
      connection_ = std::make_unique<SQLiteDB>(path_);
      // The same durability as the writer's: the log is synced before its frames are copied
      // and the database file after, so the log is never reused over unsynced pages.
      connection_->exec("PRAGMA synchronous=NORMAL");
    }
    // Passive: copies what no reader still needs and never blocks a writer or a reader.
    sqlite3_wal_checkpoint_v2(connection_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
  } catch (const std::exception&) {
    // The next request tries again; until then the backstop bounds the log.
    connection_.reset();
  }
}

}  // namespace drive::detail
