/*
 * Holds what blob stores share: operations built from list, get, put and remove, the key format
 * with its size limits, and guards against listings that do not end. Listings flow page by page
 * from listEach to a handler, where WalkBounds checks the page count and any byte bound before the
 * objects are used. ListingPaging is a second guard, which throws on long runs of empty pages and
 * on pages or tokens that come round again. The default bounds are process-wide, and a
 * LoweredListingBounds replaces them while it lives. Conditional writes answer with a new tag,
 * with nothing on a conflict, or by throwing.
 */
#include "DriveCore/stores/BlobStore.h"

#include <atomic>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/SlidingWindow.h"

namespace drive {

// The largest chunk object is a full chunk plus its GCM tag; changing the chunk size without this
// limit stops the build.
static_assert(kMaxChunkObjectBytes == ChunkCipher::chunkSize + kGcmTagSize);

void BlobStore::deleteMany(const std::vector<std::string>& keys) { deleteOneByOne(*this, keys, 8); }

// Delivers the whole listing as a single page, even when it is empty, so a handler that counts
// pages sees exactly one.
void BlobStore::listEach(const std::string& prefix, const ListingPage& page) {
  std::vector<BlobInfo> objects = list(prefix);
  page(objects);
}

std::string BlobStore::listingName(const std::string& prefix) const {
  return prefix.empty() ? "the store's listing" : "the listing of " + prefix;
}

TaggedBlob BlobStore::getTagged(const std::string& key) {
  Bytes data = get(key);
  // The tag depends on the content alone: rewriting an object with the same bytes leaves its tag
  // unchanged.
  std::string tag = sha256Tag(data);
  return TaggedBlob{std::move(data), std::move(tag)};
}

std::optional<std::string> BlobStore::putIfUnchanged(const std::string& key, const Bytes& data,
                                                     const std::optional<std::string>& tag) {
  std::optional<TaggedBlob> current;
  try {
    current = getTagged(key);
  } catch (const BlobError& error) {
    // A missing object is a valid state here and leaves current empty; other errors say nothing
    // about the object and go on to the caller.
    if (!error.isNotFound()) throw;
  }
  // No tag means the object must not exist yet, a tag means it must. Once both agree, the next
  // line can read *tag whenever current is set.
  if (current.has_value() != tag.has_value()) return std::nullopt;
  if (current && current->tag != *tag) return std::nullopt;
  put(key, data);
  return sha256Tag(data);
}

void deleteOneByOne(BlobStore& store, const std::vector<std::string>& keys, int parallel) {
  runSlidingWindow(keys.size(), parallel, [&](std::size_t i) { store.remove(keys[i]); });
}

std::string chunkKey(const Bytes& contentID, std::uint64_t index) {
  return "c/" + hexString(contentID) + "/" + std::to_string(index);
}

std::string sha256Tag(const Bytes& data) { return hexString(Sha256::digest(data)); }

std::uint64_t maxObjectBytes(const std::string& key) {
  // "c/", at least one character of content id, "/", then a decimal index.
  const std::size_t slash = key.find('/', 2);
  // "c/ab/12" has its second slash at 4 and only digits after it, so it counts as a chunk. "c//1",
  // "c/ab/" and "c/ab/1x" each fail one test and get the other limit.
  const bool chunk = key.rfind("c/", 0) == 0 && slash != std::string::npos && slash > 2 &&
                     slash + 1 < key.size() &&
                     key.find_first_not_of("0123456789", slash + 1) == std::string::npos;
  return chunk ? kMaxChunkObjectBytes : kMaxOtherObjectBytes;
}

bool isConditionalWritesIgnored(const std::exception& error) {
  const auto* blob = dynamic_cast<const BlobError*>(&error);
  // Other faults, such as a listing that does not end, share this kind, so the text has to match
  // exactly too.
  return blob && blob->kind() == BlobError::Kind::invalidResponse &&
         blob->text() == kConditionalWritesIgnored;
}

namespace {

// Counts the pages of one walk and, when it keeps them, the bytes of its objects.
class WalkBounds {
 public:
  WalkBounds(std::string what, int maxPages, std::optional<std::uint64_t> maxBytes)
      : what_(std::move(what)), maxPages_(maxPages), maxBytes_(maxBytes) {}

  void page(const std::vector<BlobInfo>& objects) {
    // Throws on the first page past the bound: with a bound of 3, on the fourth.
    if (++pages_ > maxPages_)
      throw BlobError::invalidResponse(what_ + " did not end after " + std::to_string(maxPages_) +
                                       " pages");
    if (!maxBytes_) return;
    for (const BlobInfo& object : objects) {
      // Estimates the memory of a kept object as its struct plus its key characters, summed over
      // all pages so far.
      bytes_ += object.key.size() + sizeof(BlobInfo);
      if (bytes_ > *maxBytes_)
        throw BlobError::invalidResponse(what_ + " grew beyond " + std::to_string(*maxBytes_) +
                                         " bytes");
    }
  }

 private:
  std::string what_;
  int maxPages_;
  std::optional<std::uint64_t> maxBytes_;
  int pages_ = 0;
  std::uint64_t bytes_ = 0;
};

std::atomic<int> boundPages{kMaxListingPages};
std::atomic<std::uint64_t> boundBytes{kMaxListingBytes};
std::atomic<int> boundEmptyPages{kMaxEmptyListingPages};

}  // namespace

void walkListing(BlobStore& store, const std::string& prefix, Keeping keeping,
                 const ListingPage& page) {
  // Read once, so a change of the bounds during the walk does not affect it.
  const detail::ListingBounds bounds = detail::listingBounds();
  WalkBounds walk(store.listingName(prefix), bounds.pages,
                  keeping == Keeping::objects ? std::optional(bounds.bytes) : std::nullopt);
  store.listEach(prefix, [&](std::vector<BlobInfo>& objects) {
    // Checked before the handler runs, so a page that breaks a bound is not delivered.
    walk.page(objects);
    page(objects);
  });
}

std::optional<BlobInfo> firstListed(BlobStore& store, const std::string& prefix, int pages,
                                    const std::function<bool(const BlobInfo&)>& wanted) {
  // Thrown from the page handler to end the listing once the object is found.
  struct Found {
    BlobInfo object;
  };
  // No byte bound is needed, since no object is kept except the one that is returned.
  WalkBounds walk(store.listingName(prefix), pages, std::nullopt);
  // Relies on listEach letting the handler's exception pass through; swallowing it would lose the
  // find.
  try {
    store.listEach(prefix, [&](std::vector<BlobInfo>& objects) {
      walk.page(objects);
      for (BlobInfo& object : objects)
        if (wanted(object)) throw Found{std::move(object)};
    });
  } catch (Found& found) {
    return std::move(found.object);
  }
  // Means that the listing ended without a match. Running out of pages throws instead, so an
  // unfinished search is not taken for an absent object.
  return std::nullopt;
}

namespace detail {

ListingBounds listingBounds() {
  return ListingBounds{boundPages.load(), boundBytes.load(), boundEmptyPages.load()};
}

// The present bounds are saved before they are overwritten, so nested objects destroyed in reverse
// order bring back each earlier set.
LoweredListingBounds::LoweredListingBounds(ListingBounds bounds) : before_(listingBounds()) {
  boundPages = bounds.pages;
  boundBytes = bounds.bytes;
  boundEmptyPages = bounds.emptyPages;
}

LoweredListingBounds::~LoweredListingBounds() {
  boundPages = before_.pages;
  boundBytes = before_.bytes;
  boundEmptyPages = before_.emptyPages;
}

std::vector<BlobInfo> wholeListing(BlobStore& store, const std::string& prefix,
                                   const std::string& what) {
  const ListingBounds bounds = listingBounds();
  return wholeListing(store, prefix, what, bounds.pages, bounds.bytes);
}

std::vector<BlobInfo> wholeListing(BlobStore& store, const std::string& prefix,
                                   const std::string& what, int maxPages, std::uint64_t maxBytes) {
  std::vector<BlobInfo> result;
  WalkBounds walk(what, maxPages, maxBytes);
  store.listEach(prefix, [&](std::vector<BlobInfo>& page) {
    // Must come before the loop: once a key is moved out, its length can no longer be counted.
    walk.page(page);
    for (BlobInfo& object : page) result.push_back(std::move(object));
  });
  return result;
}

ListingPaging::ListingPaging(std::string what, std::string token)
    : what_(std::move(what)), token_(std::move(token)), emptyBound_(listingBounds().emptyPages) {}

// Brent's cycle detection, which remembers a single earlier value. That value is replaced whenever
// distance reaches power, and power then doubles, so the gap outgrows the length of any cycle.
// With A kept and power 2, the sequence A B C A B C keeps C at the third value and reports the
// loop at the sixth. A repeat may thus be noticed some steps late.
bool ListingPaging::Loop::closes(const std::string& value) {
  if (keeping && value == kept) return true;
  if (!keeping || ++distance == power) {
    if (keeping) power *= 2;
    kept = value;
    keeping = true;
    distance = 0;
  }
  return false;
}

void ListingPaging::page(const std::vector<BlobInfo>& objects) {
  // Empty pages would all hash alike and look like a loop, so they are counted instead.
  if (objects.empty()) {
    if (++emptyRun_ > emptyBound_)
      throw BlobError::invalidResponse(what_ + " sent more than " + std::to_string(emptyBound_) +
                                       " empty pages in a row");
    return;
  }
  emptyRun_ = 0;
  // Each key with its length, so that no two different pages hash alike by their joins.
  Sha256 hash;
  for (const BlobInfo& object : objects) {
    const std::uint64_t length = object.key.size();
    // The host's byte order will do, as these digests are compared only with each other inside
    // this object.
    hash.update(&length, sizeof length);
    hash.update(object.key.data(), object.key.size());
  }
  const Sha256Digest digest = hash.finish();
  if (pages_.closes(std::string(digest.begin(), digest.end())))
    throw BlobError::invalidResponse(what_ + " sent the same objects again");
}

void ListingPaging::next(const std::string& token) {
  // Checked apart from the pages, because a token can come back while the objects still differ.
  if (tokens_.closes(token)) throw BlobError::invalidResponse(what_ + " repeated a " + token_);
}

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
      // The write succeeded but its answer named no tag, so the tag is read back from the store.
      return store.getTagged(key).tag;
    } catch (const BlobError& error) {
      // A conflict during the read-back is reported like a lost write, with no tag.
      if (error.kind() == BlobError::Kind::http && isConflict(error.status())) return std::nullopt;
      throw;
    }
  }
  if (!isConflict(answer.status)) {
    // The callback may throw an error of its own; if it returns, the general HTTP error below is
    // thrown, so the failure cannot pass for a result.
    fail(answer);
    throw BlobError::http(answer.status, answer.bodyText(500));
  }
  // A conflict on the first attempt is a real one. After a retry, an earlier attempt may have been
  // stored while its answer was lost, so the conflict may be with this very write. Finding the
  // same bytes in the store settles that, and their tag is returned as success.
  if (answer.attempts <= 1) return std::nullopt;
  try {
    TaggedBlob current = store.getTagged(key);
    if (current.data == data) return std::move(current.tag);
  } catch (const BlobError& error) {
    if (!error.isNotFound() &&
        !(error.kind() == BlobError::Kind::http && isConflict(error.status())))
      throw;
  }
  // The object is gone, holds other bytes or is still in conflict, so the write counts as lost.
  return std::nullopt;
}

}  // namespace detail

}  // namespace drive
