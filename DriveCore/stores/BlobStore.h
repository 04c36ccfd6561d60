// The one interface through which the drive reaches its object store: a flat space of
// byte strings under text keys. Implementations accept concurrent calls of every operation.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

struct HttpResponse;

// What a network store takes from its server for one object, by its key: a chunk
// ("c/<content id>/<index>") is at most one sealed 1 MiB chunk with its 16-byte tag; every
// other object of a drive (the catalog's head, markers, small documents) is far smaller than
// the bound for them. Catalog files are stored as chunks and so are bounded chunk by chunk.
// A broken or hostile peer thus costs one chunk of memory per read, not gigabytes.
inline constexpr std::uint64_t kMaxChunkObjectBytes = 1'048'576 + 16;
inline constexpr std::uint64_t kMaxOtherObjectBytes = 16ull << 20;
std::uint64_t maxObjectBytes(const std::string& key);

// What a walk of a whole store that keeps what it reads may take before it fails with
// BlobError::invalidResponse: 10,000 pages (10 million objects at S3's 1,000 a page), and
// 1 GiB counted as key bytes plus the record of each object. Ten million of the drive's own
// keys ("c/", 32 hex digits, "/", an index: about 80 bytes each so counted) fit in about
// 800 MB, so the byte bound only stops listings whose keys are far longer than a drive's,
// which within the page bound could otherwise hold some 10 GB. list() of the network stores
// gathers its pages within both in memory; walkListing() keeps its own on disk or not at all,
// and a walk that keeps nothing stops at the page bound alone.
inline constexpr int kMaxListingPages = 10'000;
inline constexpr std::uint64_t kMaxListingBytes = 1ull << 30;

// How many empty pages in a row a listing takes before it fails with
// BlobError::invalidResponse: pages that bring nothing and never end are a broken server's.
inline constexpr int kMaxEmptyListingPages = 10'000;

// The store's refusal of conditional puts on storage that ignores their conditions
// (BlobError::invalidResponse with this text), and the test for it.
inline constexpr const char* kConditionalWritesIgnored =
    "the storage does not honour conditional writes";
bool isConditionalWritesIgnored(const std::exception& error);

// One object of a listing.
struct BlobInfo {
  std::string key;
  std::uint64_t size = 0;
  friend bool operator==(const BlobInfo&, const BlobInfo&) = default;
};

// One page of a listing, handed to listEach()'s caller, who may move the objects out.
using ListingPage = std::function<void(std::vector<BlobInfo>& page)>;

// An object read together with its version tag.
struct TaggedBlob {
  Bytes data;
  std::string tag;
  friend bool operator==(const TaggedBlob&, const TaggedBlob&) = default;
};

class BlobStore {
 public:
  virtual ~BlobStore() = default;

  // Creates or replaces the object.
  virtual void put(const std::string& key, const Bytes& data) = 0;
  // put() whose object may last only once syncPuts() of its key has returned, so that a burst
  // of puts shares the store's syncs; readers see it at once. Default: put().
  virtual void putUnsynced(const std::string& key, const Bytes& data) { put(key, data); }
  // Returns once the objects that putUnsynced() stored under these keys are durable, as put()
  // leaves them; throws the store's error when that cannot be had (they are then synced again
  // by the next call that names them). Default: nothing to sync.
  virtual void syncPuts(const std::vector<std::string>& keys) { (void)keys; }
  // Throws BlobError::notFound(key) when there is no object; that is the one absence signal.
  virtual Bytes get(const std::string& key) = 0;
  // Removes the object; removing an absent key succeeds. ("delete" is taken by C++.)
  virtual void remove(const std::string& key) = 0;
  // Removes each key as remove() does. On a throw, some keys may be gone and others not.
  // Default: deleteOneByOne with at most 8 at a time.
  virtual void deleteMany(const std::vector<std::string>& keys);
  // Every object whose key begins with the prefix, each once. No objects: an empty list.
  // Network stores gather the pages within kMaxListingPages and kMaxListingBytes.
  virtual std::vector<BlobInfo> list(const std::string& prefix) = 0;
  // What the store's errors call its listing of `prefix` ("the bucket listing").
  // Default: "the listing of " and the prefix, or "the store's listing" without one.
  virtual std::string listingName(const std::string& prefix) const;
  // The objects list() gives, handed to `page` one page at a time as the store reads them,
  // so that a walk of a whole store holds one page besides what `page` keeps. A page may be
  // empty. A throw from `page` ends the listing and is passed on. Network stores fail with
  // BlobError::invalidResponse when the server goes round in circles: a continuation token
  // it sent before (in a loop of any length), the same objects again, or more than
  // kMaxEmptyListingPages empty pages in a row. Default: list() as one page.
  virtual void listEach(const std::string& prefix, const ListingPage& page);
  // Whether the objects are reached over the network. Default: no.
  virtual bool usesNetwork() const { return false; }
  // The device of this machine that holds the objects, for a store in a local folder: a copy
  // of them on that same device is no copy worth keeping. Default: none.
  virtual std::optional<dev_t> localDevice() const { return std::nullopt; }
  // The object with its tag. Default: get() and the content tag of the bytes.
  virtual TaggedBlob getTagged(const std::string& key);
  // Conditional put. Without a tag: stores only if the key has no object. With a tag: only if
  // the object's current tag equals it. Returns the new tag when stored, none when the
  // condition does not hold; throws only when the store fails.
  // Default: read, compare and put (not atomic).
  virtual std::optional<std::string> putIfUnchanged(const std::string& key, const Bytes& data,
                                                    const std::optional<std::string>& tag);
  // Throws when conditional puts cannot be trusted on this store: BlobError::invalidResponse
  // with kConditionalWritesIgnored when the storage ignores their conditions, or the store's
  // error when it cannot tell yet. Callers check before work that only a conditional put can
  // complete. Default: nothing (the store honours conditions).
  virtual void requireConditionalWrites() {}
};

// Deletes the keys with single remove() calls, at most `parallel` (>= 1) at once, each under
// the caller's cancellation (runSlidingWindow). The first failure cancels the running deletes
// and is thrown after they have ended; no further delete is started.
void deleteOneByOne(BlobStore& store, const std::vector<std::string>& keys, int parallel);

// Whether a walk keeps what it reads, so that the byte bound applies to it, or only counts or
// passes it on.
enum class Keeping { objects, nothing };

// Hands the objects under `prefix` to `page` one page at a time (listEach), within
// kMaxListingPages pages and, for a walk that keeps what it reads, kMaxListingBytes counted as
// list() counts them: past a bound BlobError::invalidResponse with the store's listingName
// followed by "did not end after N pages" or "grew beyond N bytes". For every walk of a whole
// store: a server that hands out fresh keys for ever ends it with that error, and the caller
// never takes what it read for the whole store.
void walkListing(BlobStore& store, const std::string& prefix, Keeping keeping,
                 const ListingPage& page);

// The first object under `prefix` that `wanted` accepts, for a look that needs one object and
// not the listing: none when the listing ends without one; BlobError::invalidResponse (as
// walkListing words it) when `pages` pages brought none and the store goes on.
std::optional<BlobInfo> firstListed(BlobStore& store, const std::string& prefix, int pages,
                                    const std::function<bool(const BlobInfo&)>& wanted);

// "c/<content id in hex>/<index>": where chunk `index` of a content lies.
std::string chunkKey(const Bytes& contentID, std::uint64_t index);

// The content tag: lower-case hex SHA-256 of the bytes.
std::string sha256Tag(const Bytes& data);

namespace detail {

// The bounds of the walks of whole stores (walkListing, firstListed's look aside) and of list().
struct ListingBounds {
  int pages = kMaxListingPages;
  std::uint64_t bytes = kMaxListingBytes;
  int emptyPages = kMaxEmptyListingPages;  // in a row, for the network stores' paging
};
// The bounds in force: the constants, unless a test lowered them.
ListingBounds listingBounds();
// Lowers the bounds of every listing of this process while it lives, so that a test reaches
// them in a few pages. For tests; one at a time, made and ended while no listing runs.
class LoweredListingBounds {
 public:
  explicit LoweredListingBounds(ListingBounds bounds);
  ~LoweredListingBounds();
  LoweredListingBounds(const LoweredListingBounds&) = delete;
  LoweredListingBounds& operator=(const LoweredListingBounds&) = delete;

 private:
  ListingBounds before_;
};

// list() over listEach(): the pages gathered within the bounds in force (or those given), else
// BlobError::invalidResponse naming the listing as `what` ("the bucket listing") followed by
// "did not end after N pages" or "grew beyond N bytes".
std::vector<BlobInfo> wholeListing(BlobStore& store, const std::string& prefix,
                                   const std::string& what);
std::vector<BlobInfo> wholeListing(BlobStore& store, const std::string& prefix,
                                   const std::string& what, int maxPages, std::uint64_t maxBytes);

// The server-side paging of a network store's listing, checked for going round in circles
// in constant memory: tokens and pages are each compared with one remembered at doubling
// distances (Brent's cycle finding), which finds a loop of any length within a few of its
// turns. One per listing; the listing's thread only.
class ListingPaging {
 public:
  // `what` names the listing in errors ("the bucket listing"), `token` what the server calls
  // its token ("continuation token").
  ListingPaging(std::string what, std::string token);
  ListingPaging(const ListingPaging&) = delete;
  ListingPaging& operator=(const ListingPaging&) = delete;

  // A page read; throws when it repeats a page seen before or ends too long a run of empty
  // pages.
  void page(const std::vector<BlobInfo>& objects);
  // The token that leads to the next page; throws when it was handed out before.
  void next(const std::string& token);

 private:
  // Compares each value with the one kept, which moves on at doubling distances.
  struct Loop {
    std::string kept;
    bool keeping = false;
    std::uint64_t power = 1;
    std::uint64_t distance = 0;
    // Whether `value` closes a loop.
    bool closes(const std::string& value);
  };

  std::string what_;
  std::string token_;
  Loop tokens_;
  Loop pages_;
  int emptyRun_ = 0;
  const int emptyBound_;
};

// putIfUnchanged's answer handling, shared by the network stores, for the final answer of
// one conditional PUT of `data` under `key`:
// - 2xx: the answer's ETag, or without one the tag of the object read back;
// - 409 or 412: not stored. But when the PUT was sent more than once, an attempt whose answer
//   was lost may have stored the bytes and the refusal met that write: then the object is
//   read back and its tag returned when it holds exactly `data`;
// - any other status: `fail` throws the store's error for the answer.
std::optional<std::string> conditionalPutResult(
    BlobStore& store, const std::string& key, const Bytes& data, const HttpResponse& answer,
    const std::function<void(const HttpResponse&)>& fail);

}  // namespace detail

}  // namespace drive
