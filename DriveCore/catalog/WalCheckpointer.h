// Copies the catalog's write-ahead log back into its database file on a thread and connection
// of its own, so that a write never waits for the two fsyncs of a checkpoint while holding the
// catalog's lock. Owned by CatalogCore; request() is called from the writing connection's
// commit hook, stop() from close and the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace drive {
class SQLiteDB;
}

namespace drive::detail {

class WalCheckpointer {
 public:
  // Log length, in frames, from which a commit asks for a checkpoint (SQLite's own default).
  static constexpr int kRequestFrames = 1000;
  // Log length from which the committing connection checkpoints itself, as SQLite would: a
  // bound on the log when the thread cannot keep up (or cannot open its connection).
  static constexpr int kBackstopFrames = 16384;
  // Bytes the log file keeps once it starts over: a burst that outran the checkpoints leaves
  // no file of tens of MB behind for every later commit to write through.
  static constexpr std::int64_t kLogSizeLimit = 4 << 20;

  explicit WalCheckpointer(std::string path);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Installs the commit hook on `writer`, which replaces SQLite's automatic checkpoint. The
  // checkpointer must outlive the connection or its close.
  void attach(sqlite3* writer);
  // Asks for a passive checkpoint of the main database; returns at once. Starts the thread on
  // first use.
  void request();
  // Ends the thread after the checkpoint it runs; later requests do nothing. Idempotent.
  void stop();
  // For tests: the checkpoints the thread finished, and a wait until it finished `count` of
  // them or `limit` passed (answers whether it did).
  std::uint64_t completed();
  bool awaitCompleted(std::uint64_t count, std::chrono::milliseconds limit);

 private:
  static int onCommit(void* self, sqlite3* db, const char* name, int frames);
  void run();
  void checkpointOnce();

  const std::string path_;
  std::mutex lock_;
  // ---- Guarded by lock_ ----
  std::condition_variable wake_;
  std::condition_variable done_;
  std::thread thread_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::uint64_t completed_ = 0;
  // ---- Used by the thread only ----
  std::unique_ptr<SQLiteDB> connection_;
};

}  // namespace drive::detail
