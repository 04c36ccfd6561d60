/*
 * Reads what others shared with this user and sends files into their file requests, over HTTP. The
 * reader holds only the site, the transport and the retry settings; the SharedItem given to each
 * call supplies the id, token and keys. Requests go out through fetch or put, which add the token
 * and retry passing failures. A download turns each chunk index into a SharedPiece, fetches it
 * sealed, opens it in its own buffer and appends it to a partial file, renamed once complete.
 * Sending goes the other way: the sealed description first, then the numbered parts, then the
 * closing POST.
 */
#include "DriveCore/sharing/SharedReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/files/PathNames.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/sharing/Base64.h"

namespace drive {
namespace {

// A whole sealed chunk and the largest manifest: more is a broken or hostile site.
constexpr std::uint64_t kMaxChunkAnswer = 1'048'592;
constexpr std::uint64_t kMaxManifestAnswer = 16ull << 20;
constexpr std::uint64_t kSharedChunk = ChunkCipher::chunkSize;

// One client serves all readers that were given no transport of their own. It is built on the
// first call, and C++ makes that first construction happen once even when several threads arrive
// together.
HttpResponse sendThroughReaderClient(const HttpRequest& request) {
  static HttpClient client;
  return client.perform(request);
}

// download and send call this before each chunk, so a cancel takes effect between requests.
// Without a current token the work goes on.
void checkCancelled() {
  if (const std::shared_ptr<CancellationToken> token = CancellationToken::current()) token->check();
}

std::uint64_t chunkCount(std::uint64_t size) { return ChunkCipher::chunkCount(size); }

// The text the site put under "message", for put to show. A body that is not JSON, such as an
// error page, gives none instead of throwing, so the status alone then decides what happens.
std::optional<std::string> serverMessage(const Bytes& body) {
  try {
    const nlohmann::json said = nlohmann::json::parse(body.begin(), body.end());
    if (said.is_object() && said.contains("message") && said["message"].is_string()) {
      return said["message"].get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

// Picks the object that holds one chunk. In a streamed file with a patch under "5", index 5 gives
// the patch's object at position 0; without that patch it gives the file's own object at position
// 5.
std::optional<SharedPiece> SharedPiece::of(const ShareManifest::File& file, std::int64_t index) {
  const std::uint64_t count = chunkCount(file.size);
  if (file.size == 0 || index < 0 || static_cast<std::uint64_t>(index) >= count) return std::nullopt;
  const bool streamed = file.stream.value_or(false);
  if (streamed && file.patches) {
    auto patch = file.patches->find(std::to_string(index));
    if (patch != file.patches->end()) {
      const std::optional<SecretBytes> key = secretFromBase64URL(patch->second.key);
      const std::optional<Bytes> id = dataFromHex(patch->second.id);
      // A patch that does not decode gives none. Falling through to the file's own object would
      // fetch the chunk that the patch replaces.
      if (!key || key->size() != 32 || !id) return std::nullopt;
      // A patch is sealed as an object of its own with a single chunk, hence position 0 and last,
      // whatever index it stands for in the file.
      return SharedPiece{patch->second.id, 0, SymmetricKey(*key), *id, true};
    }
  }
  if (!file.id || !file.key) return std::nullopt;
  const std::optional<SecretBytes> key = secretFromBase64URL(*file.key);
  const std::optional<Bytes> id = dataFromHex(*file.id);
  if (!key || key->size() != 32 || !id) return std::nullopt;
  // With a count of 3, index 2 is the last chunk of an ordinary file, while a streamed file has no
  // chunk marked last. The flag is part of the associated data, so a wrong value here makes the
  // chunk fail to open.
  const bool last = static_cast<std::uint64_t>(index) == count - 1 && !streamed;
  return SharedPiece{*file.id, index, SymmetricKey(*key), *id, last};
}

Bytes SharedPiece::open(const Bytes& sealed) const {
  return ChunkCipher::open(sealed, key, id, static_cast<std::uint64_t>(at), isLast);
}

// The sealed bytes are the ciphertext followed by the tag. The nonce and associated data are
// worked out from the position, id and last flag, so a chunk served in another's place does not
// authenticate.
void SharedPiece::openInPlace(Bytes& sealed) const {
  if (sealed.size() < kGcmTagSize) throw CryptoError::malformed();
  const std::size_t size = sealed.size() - kGcmTagSize;
  const auto index = static_cast<std::uint64_t>(at);
  const Bytes aad = ChunkCipher::associatedData(id, index, isLast);
  const GcmNonce nonce = ChunkCipher::nonce(index);
  std::uint8_t tag[kGcmTagSize];
  // The tag is copied out first because the final call below is given the address where it lies as
  // its output.
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(size), sealed.end(), tag);
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!context) throw std::bad_alloc();
  int written = 0;
  // GCM decrypts in place: output and input may be the same bytes.
  bool opened =
      key.size() == SymmetricKey::kSize &&
      EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.bytes().data(), nonce.data(),
                          nullptr) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &written, aad.data(),
                        static_cast<int>(aad.size())) == 1;
  // EVP lengths are ints, so larger input goes through in steps of at most 1 GiB. A chunk of
  // ordinary size takes one step, and an empty ciphertext none.
  for (std::size_t done = 0; opened && done < size;) {
    const int step = static_cast<int>(std::min<std::size_t>(size - done, 1 << 30));
    opened = EVP_DecryptUpdate(context.get(), sealed.data() + done, &written,
                               sealed.data() + done, step) == 1;
    done += static_cast<std::size_t>(step);
  }
  // The buffer already holds decrypted bytes here, but they count only once the tag is set and the
  // final call has checked it.
  opened = opened &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1 &&
           EVP_DecryptFinal_ex(context.get(), sealed.data() + size, &written) == 1;
  if (!opened) {
    // Bytes that did not authenticate are not plain bytes of the file: none are left.
    OPENSSL_cleanse(sealed.data(), sealed.size());
    // clear only sets the size to zero and leaves the memory as it was, which is why the wipe
    // comes before it.
    sealed.clear();
    throw CryptoError::authenticationFailed();
  }
  // Cuts off the tag: 1,048,592 sealed bytes leave 1,048,576 plain ones.
  sealed.resize(size);
}

SharedReader::SharedReader(std::string site, Transport transport)
    : sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      site_(std::move(site)),
      transport_(transport ? std::move(transport) : Transport(sendThroughReaderClient)) {
  // Every request carries a share's token: only where no one on the way can read it.
  const std::optional<UrlParts> parts = parseUrl(site_);
  if (!parts || !(parts->scheme == "https" || (parts->scheme == "http" && isLoopbackHost(parts->host)))) {
    throw ShareProblem("The website's address must begin with https.");
  }
  // url joins strings directly, so the slash has to be there. The address parsed above, so it is
  // not empty and back() is valid.
  if (site_.back() != '/') site_ += '/';
}

// Builds the same path that sealed asks for, without checking the ids. Item "a", object "b" and
// index 2 give "api/s/a/c/b/2" after the site.
std::string SharedReader::address(const std::string& site, const std::string& item,
                                  const std::string& object, std::int64_t index) {
  std::string base = site;
  if (base.empty() || base.back() != '/') base += '/';
  return base + "api/s/" + item + "/c/" + object + "/" + std::to_string(index);
}

std::string SharedReader::url(const SharedItem& item, const std::string& path) const {
  // The id becomes a path component: only ids of the share-id form go out.
  if (!isShareID(item.id)) {
    throw ShareProblem("What was shared could not be read. Ask for it to be shared again.");
  }
  return site_ + "api/s/" + item.id + "/" + path;
}

// Returns on 200, gives up at once when the share is gone, and retries everything else. The
// message of the last failure is the one thrown when the tries run out.
Bytes SharedReader::fetch(const std::string& path, const SharedItem& item,
                          std::uint64_t maxBytes) const {
  HttpRequest request;
  request.method = "GET";
  request.url = url(item, path);
  request.headers = {{"Cache-Control", "no-cache"}};
  request.secretHeaders.push_back(
      SecretHeader{"Authorization", SecretString("Bearer " + std::string(item.keys().bearer().view()))});
  request.timeout = timeout;
  request.maxBodyBytes = maxBytes;
  std::string pending = "It could not be fetched. Check the internet connection.";
  // attempts is a public field; zero or less still makes one try.
  const int tries = std::max(1, attempts);
  for (int k = 1; k <= tries; ++k) {
    try {
      // Not const, so that a body of chunk size can be moved out instead of copied.
      HttpResponse answer = transport_(request);
      if (answer.status == 200) return std::move(answer.body);
      // Final answers that another try would not change. The handler below rethrows them, since
      // the one for std::exception would turn them into a retry.
      if (answer.status == 401 || answer.status == 404 || answer.status == 410) throw SharedProblem();
      pending = answer.status == 429 ? "Too many tries. Wait a minute and try again."
                                     : "It could not be fetched (" + std::to_string(answer.status) +
                                           "). Try again in a moment.";
    } catch (const SharedProblem&) {
      throw;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
      pending = "It could not be fetched. Check the internet connection.";
    }
    // The wait grows with each try: 400 ms, then 800 ms with three attempts, and none after the
    // last.
    if (k < attempts) sleep(std::chrono::milliseconds(400 * k));
  }
  throw ShareProblem(pending);
}

ShareManifest SharedReader::list(const SharedItem& item) const {
  // Fetched outside the try below, so a withdrawn share or a failed connection keeps its own error
  // and is not reported as unreadable.
  const Bytes body = fetch("manifest", item, kMaxManifestAnswer);
  if (body.empty()) throw SharedProblem();
  try {
    ShareManifest manifest = decodeManifest(item.keys().openManifest(body, item.id));
    // Two entries under one name cannot both be shown, nor told apart when read.
    if (hasClashingPaths(manifest)) throw ShareProblem("clashing paths");
    return manifest;
  } catch (const std::exception&) {
    // Every failure to open, decode or accept the manifest ends in this one message; the "clashing
    // paths" text above does not reach the caller.
    throw ShareProblem("What was shared could not be read. Ask for it to be shared again.");
  }
}

Bytes SharedReader::sealed(const SharedPiece& piece, const SharedItem& item) const {
  return fetch("c/" + piece.object + "/" + std::to_string(piece.at), item, kMaxChunkAnswer);
}

Bytes SharedReader::chunk(std::int64_t index, const ShareManifest::File& file,
                          const SharedItem& item) const {
  const std::optional<SharedPiece> piece = SharedPiece::of(file, index);
  if (!piece) throw ShareProblem("That file has no such part.");
  Bytes plain = sealed(*piece, item);
  piece->openInPlace(plain);
  return plain;
}

// Writes to a partial file beside the destination and renames it at the end, so the destination's
// name never stands for half a file. Any failure or cancel after the file is created goes through
// the cleanup at the bottom.
void SharedReader::download(const ShareManifest::File& file, const SharedItem& item,
                            const std::string& destination, const Progress& progress) const {
  FileSystem& fs = FileSystem::standard();
  const std::string folder = path_names::parentOf(destination);
  const std::string name(path_names::lastComponent(destination));
  fs.makeDirectories(AT_FDCWD, folder, 0755, FileSystem::Resolve::plain);
  // In the same folder, so the rename stays on one volume. The random part keeps two downloads of
  // one name apart: "a.pdf" becomes something like ".a.pdf.1A2B3C4D.part".
  const std::string partial = folder + "/." + name + "." + newUUIDString().substr(0, 8) + ".part";
  UniqueFd out;
  try {
    // O_EXCL refuses a name that already exists, so the cleanup below only removes a file created
    // here.
    out = fs.open(AT_FDCWD, partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  } catch (const std::exception&) {
    throw ShareProblem(name + " could not be saved there.");
  }
  try {
    std::uint64_t total = 0;
    const std::uint64_t count = chunkCount(file.size);
    for (std::uint64_t i = 0; i < count; ++i) {
      checkCancelled();
      const std::optional<SharedPiece> piece = SharedPiece::of(file, static_cast<std::int64_t>(i));
      if (!piece) throw ShareProblem("That file has no such part.");
      // One buffer a chunk, opened where it lies: with a second one, the two freed together
      // after every chunk are handed back to the system and faulted in again for the next.
      Bytes plain = sealed(*piece, item);
      piece->openInPlace(plain);
      // A write may take fewer bytes than offered, so it goes on from where the last one stopped.
      for (std::size_t done = 0; done < plain.size();) {
        done += fs.write(out.get(), plain.data() + done, plain.size() - done);
      }
      total += plain.size();
      if (progress) progress(total);
    }
    // Each chunk authenticates only itself. The sum is held against the manifest's size, which is
    // what notices a short end in a streamed file, where no chunk is marked last.
    if (total != file.size) throw ShareProblem(name + " did not arrive whole. Try again.");
    // Synced before the rename, so the final name is given only to bytes already sent to the disk.
    fs.sync(out.get());
    // modified is in milliseconds: 1,700,000,000,123 becomes 1,700,000,000 seconds and 123,000,000
    // nanoseconds. Zero or less leaves the times alone, and a failure to set them does not fail
    // the download.
    if (file.modified > 0) {
      const timespec when{static_cast<time_t>(file.modified / 1000),
                          static_cast<long>((file.modified % 1000) * 1'000'000)};
      const timespec times[2] = {when, when};
      ::futimens(out.get(), times);
    }
    fs.rename(AT_FDCWD, partial, AT_FDCWD, destination, FileSystem::Replace::no);
  } catch (...) {
    out.reset();
    // A failed removal is swallowed so that the throw below passes on the error that ended the
    // download.
    try {
      fs.remove(AT_FDCWD, partial);
    } catch (const std::exception&) {
    }
    throw;
  }
}

// Works like fetch, with two differences: any 2xx is success, and some refusals end the tries at
// once with the site's own words.
void SharedReader::put(const std::string& path, const std::string& method, const Bytes& body,
                       const SharedItem& item) const {
  HttpRequest request;
  request.method = method;
  request.url = url(item, "in/" + path);
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.secretHeaders.push_back(
      SecretHeader{"Authorization", SecretString("Bearer " + std::string(item.keys().bearer().view()))});
  request.body = body;
  // An upload gets at least two minutes, even when timeout is set shorter for reads.
  request.timeout = std::max<std::chrono::milliseconds>(std::chrono::seconds(120), timeout);
  std::string pending = "It could not be sent. Check the internet connection.";
  const int tries = std::max(1, attempts);
  for (int k = 1; k <= tries; ++k) {
    try {
      const HttpResponse answer = transport_(request);
      const std::optional<std::string> said = serverMessage(answer.body);
      if (answer.status >= 200 && answer.status <= 299) return;
      if (answer.status == 401 || answer.status == 404 || answer.status == 410) throw SharedProblem();
      // The site has refused the upload itself, so sending the same bytes again is pointless. The
      // ShareProblem is rethrown below, past the handler that would retry.
      if (answer.status == 400 || answer.status == 413 || answer.status == 507) {
        throw ShareProblem(said.value_or("They have no room for more files right now."));
      }
      pending = answer.status == 429
                    ? "Too many tries. Wait a minute and try again."
                    : said.value_or("It could not be sent (" + std::to_string(answer.status) +
                                    "). Try again in a moment.");
    } catch (const SharedProblem&) {
      throw;
    } catch (const ShareProblem&) {
      throw;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
      pending = "It could not be sent. Check the internet connection.";
    }
    if (k < attempts) sleep(std::chrono::milliseconds(400 * k));
  }
  throw ShareProblem(pending);
}

// Seals the file under a key of its own and sends it part by part. A put that fails throws, so no
// later part and no closing request follows it.
void SharedReader::send(const std::string& file, const std::optional<std::string>& name,
                        const std::optional<std::vector<std::string>>& path,
                        const SharedItem& item, const Progress& progress) const {
  FileSystem& fs = FileSystem::standard();
  UniqueFd in = fs.open(AT_FDCWD, file, O_RDONLY);
  // The size is measured by seeking to the end and back, so something that cannot seek, such as a
  // pipe, fails here before anything is sent.
  const off_t end = ::lseek(in.get(), 0, SEEK_END);
  if (end < 0 || ::lseek(in.get(), 0, SEEK_SET) != 0) throwSystemError(errno);
  const auto size = static_cast<std::uint64_t>(end);
  const std::string shown(path_names::lastComponent(file));

  // A fresh random id for each send. The file key is derived from it, so sending the same file
  // twice uses two keys; that matters because a chunk's nonce follows from its index and would
  // otherwise repeat.
  const Bytes upload = randomBytes(kUploadIDSize);
  const std::string uploadName = hexString(upload);
  const ShareKeys keys = item.keys();
  const SymmetricKey fileKey = keys.uploadKey(labels::kUploadFile, upload);
  const ShareUploadMeta meta{name.value_or(shown), size, path};
  put(uploadName + "/meta", "PUT", keys.sealUploadMeta(encodeUploadMeta(meta), upload), item);

  const std::uint64_t count = chunkCount(size);
  std::uint64_t total = 0;
  Bytes part;
  for (std::uint64_t n = 0; n < count; ++n) {
    checkCancelled();
    // Exactly what the description promised: a full part, or the declared rest at the end.
    const std::uint64_t want = n + 1 == count ? size - n * kSharedChunk : kSharedChunk;
    part.resize(want);
    std::size_t got = 0;
    while (got < want) {
      const std::size_t read = fs.read(in.get(), part.data() + got, want - got);
      if (read == 0) break;
      got += read;
    }
    // The file ended before the size given in the sealed description, so the promise can no longer
    // be kept.
    if (got != want) throw ShareProblem("\u201c" + shown + "\u201d changed while it was being sent.");
    ChunkCipher::sealInPlace(part, fileKey, upload, n, n + 1 == count);
    put(uploadName + "/" + std::to_string(n), "PUT", part, item);
    // Counts want and not part.size(), because part holds sealed bytes by now.
    total += want;
    if (progress) progress(total);
  }
  // Sent last, after put has returned for the description and every part.
  put(uploadName + "/done", "POST", bytesOf("{}"), item);
}

}  // namespace drive
