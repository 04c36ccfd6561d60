#include "DriveCore/stores/BlobStore.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/platform/HttpClient.h"

namespace drive {

void BlobStore::deleteMany(const std::vector<std::string>& keys) { deleteOneByOne(*this, keys, 8); }

TaggedBlob BlobStore::getTagged(const std::string& key) {
  Bytes data = get(key);
  std::string tag = sha256Tag(data);
  return TaggedBlob{std::move(data), std::move(tag)};
}

std::optional<std::string> BlobStore::putIfUnchanged(const std::string& key, const Bytes& data,
                                                     const std::optional<std::string>& tag) {
  std::optional<TaggedBlob> current;
  try {
    current = getTagged(key);
  } catch (const BlobError& error) {
    if (!error.isNotFound()) throw;
  }
  if (current.has_value() != tag.has_value()) return std::nullopt;
  if (current && current->tag != *tag) return std::nullopt;
  put(key, data);
  return sha256Tag(data);
}

void deleteOneByOne(BlobStore& store, const std::vector<std::string>& keys, int parallel) {
  if (parallel < 1) throw DriveError(EINVAL, "at least one delete must run at a time");
  if (keys.empty()) return;
  const std::size_t workers = std::min(keys.size(), static_cast<std::size_t>(parallel));
  if (workers == 1) {
    for (const std::string& key : keys) store.remove(key);
    return;
  }

  // Each worker takes the next key in list order; the first failure stops new deletes, and
  // the ones already running end before it is thrown.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::exception_ptr firstError;
  auto work = [&] {
    while (!failed.load()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= keys.size()) return;
      try {
        store.remove(keys[i]);
      } catch (...) {
        std::lock_guard<std::mutex> guard(errorLock);
        if (!firstError) firstError = std::current_exception();
        failed.store(true);
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
  }
  if (firstError) std::rethrow_exception(firstError);
}

std::string chunkKey(const Bytes& contentID, std::uint64_t index) {
  return "c/" + hexString(contentID) + "/" + std::to_string(index);
}

std::string sha256Tag(const Bytes& data) { return hexString(Sha256::digest(data)); }

namespace detail {

namespace {
bool isConflict(int status) { return status == 409 || status == 412; }
}  // namespace

std::optional<std::string> conditionalPutResult(
    BlobStore& store, const std::string& key, const Bytes& data, const HttpResponse& answer,
    const std::function<void(const HttpResponse&)>& fail) {
  if (answer.status >= 200 && answer.status <= 299) {
    std::optional<std::string> tag = answer.header("ETag");
    if (tag && !tag->empty()) return tag;
    try {
      return store.getTagged(key).tag;
    } catch (const BlobError& error) {
      if (error.kind() == BlobError::Kind::http && isConflict(error.status())) return std::nullopt;
      throw;
    }
  }
  if (!isConflict(answer.status)) {
    fail(answer);
    throw BlobError::http(answer.status, answer.bodyText(500));
  }
  if (answer.attempts <= 1) return std::nullopt;
  try {
    TaggedBlob current = store.getTagged(key);
    if (current.data == data) return std::move(current.tag);
  } catch (const BlobError& error) {
    if (!error.isNotFound() &&
        !(error.kind() == BlobError::Kind::http && isConflict(error.status())))
      throw;
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace drive
