#include "DriveCore/platform/HttpClient.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/platform/Url.h"

namespace drive {

namespace {

// A Content-Length above this is not trusted for reserving memory up front.
constexpr std::uint64_t kMaxReserve = 64ull << 20;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool hasFramingCharacters(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The authority of an absolute URL exactly as written (without user information).
std::string authorityOf(const std::string& url) {
  std::size_t start = url.find("://");
  if (start == std::string::npos) return {};
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

// Whether the kernel has a usable default route (IPv4 or IPv6): without one the machine is
// offline, which the retry policy treats differently from an unreachable host.
bool hasDefaultRoute() {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // column titles
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway;
    unsigned flags = 0;
    fields >> device >> destination >> gateway >> std::hex >> flags;
    if (destination == "00000000" && (flags & 0x1) && !(flags & 0x200)) return true;
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefixLength, source, sourceLength, nextHop, metric, refs, use;
    unsigned flags = 0;
    fields >> destination >> prefixLength >> source >> sourceLength >> nextHop >> metric >> refs >>
        use >> std::hex >> flags;
    if (destination == std::string(32, '0') && prefixLength == "00" && (flags & 0x1) &&
        !(flags & 0x200))
      return true;
  }
  return false;
}

// libcurl copies the request's header lines (a bearer token among them) into buffers of its
// own: every block it frees is wiped first, as the system does with every secret.
void* curlMalloc(size_t size) { return std::malloc(size); }
void* curlCalloc(size_t count, size_t size) { return std::calloc(count, size); }
void curlFree(void* block) {
  if (!block) return;
  secureWipe(block, malloc_usable_size(block));
  std::free(block);
}
void* curlRealloc(void* block, size_t size) {
  if (!block) return std::malloc(size);
  // Moved by hand so that the old block is wiped, which realloc() would not do.
  void* moved = std::malloc(size == 0 ? 1 : size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  curlFree(block);
  return moved;
}
char* curlStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

struct Target {
  std::string scheme;
  std::string poolKey;  // scheme://host:port, the unit of the connection limit
  bool loopback = false;
};

Target parseTarget(const std::string& url) {
  std::optional<UrlParts> parsed = parseUrl(url);
  if (!parsed) throw HttpError(HttpError::Kind::badAddress, CURLE_URL_MALFORMAT, "malformed URL");
  if (parsed->scheme != "http" && parsed->scheme != "https")
    throw HttpError(HttpError::Kind::badAddress, CURLE_UNSUPPORTED_PROTOCOL,
                    "only http and https are spoken");
  if (parsed->host.empty())
    throw HttpError(HttpError::Kind::badAddress, CURLE_URL_MALFORMAT, "no host");
  Target target;
  target.scheme = parsed->scheme;
  target.poolKey = target.scheme + "://" + parsed->host + ":" + effectivePort(*parsed);
  target.loopback = isLoopbackHost(parsed->host);
  return target;
}

struct Transfer {
  HttpResponse response;
  CancellationToken* token = nullptr;
  std::uint64_t maxBodyBytes = 0;
  bool headOnly = false;  // a HEAD answer announces a length but carries no body
  bool cancelled = false;
  // How often the request went out: curl sends it once more on a new connection when a
  // reused one turns out dead.
  int sends = 0;
  // What a callback threw: exceptions must not unwind through libcurl's C frames, so the
  // callback ends the transfer and perform() throws this afterwards.
  std::exception_ptr failure;
};

BlobError tooLarge() { return BlobError::invalidResponse("the answer is too large"); }

// Runs a callback's body; on a throw, keeps the exception and answers `abort`.
template <typename Result, typename Body>
Result guarded(Transfer* transfer, Result abort, Body body) {
  try {
    return body();
  } catch (...) {
    transfer->failure = std::current_exception();
    return abort;
  }
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  // Any other count than `length` makes curl end the transfer.
  return guarded<size_t>(transfer, length == 0 ? 1 : 0, [&] {
    Bytes& body = transfer->response.body;
    if (length >
        transfer->maxBodyBytes - std::min<std::uint64_t>(body.size(), transfer->maxBodyBytes))
      throw tooLarge();
    body.insert(body.end(), data, data + length);
    return length;
  });
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::string_view line(data, size * count);
  return guarded<size_t>(transfer, line.empty() ? 1 : 0, [&] {
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (after an interim 1xx one): only the final answer's headers count.
      transfer->response.headers.clear();
      return line.size();
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return line.size();
    std::string name(trimBlanks(line.substr(0, colon)));
    std::string value(trimBlanks(line.substr(colon + 1)));
    if (equalsIgnoringCase(name, "content-length")) {
      char* end = nullptr;
      unsigned long long length = std::strtoull(value.c_str(), &end, 10);
      if (end && *end == '\0') {
        // Refused before any of it arrives.
        if (length > transfer->maxBodyBytes && !transfer->headOnly) throw tooLarge();
        if (length <= kMaxReserve) transfer->response.body.reserve(length);
      }
    }
    transfer->response.headers.emplace_back(std::move(name), std::move(value));
    return line.size();
  });
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  return guarded<int>(transfer, 1, [&] {
    if (transfer->token && transfer->token->isCancelled()) {
      transfer->cancelled = true;
      return 1;
    }
    return 0;
  });
}

int onPrerequest(void* context, char*, char*, int, int) {
  ++static_cast<Transfer*>(context)->sends;
  return CURL_PREREQFUNC_OK;
}

// The header lines of one exchange. Every line is wiped before it is freed: some carry
// credentials.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* node = list; node; node = node->next)
      secureWipe(node->data, std::strlen(node->data));
    curl_slist_free_all(list);
  }
  void add(const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
  // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
  void add(const std::string& name, std::string_view value) {
    SecretString line(name);
    line.append(value.empty() ? ";" : ": ");
    line.append(value);
    add(line.data());
  }
};

[[noreturn]] void throwTransportError(CURLcode code, CURL* handle, const Target& target,
                                      const char* detail) {
  using Kind = HttpError::Kind;
  Kind kind = Kind::other;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = Kind::timedOut;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      kind = !target.loopback && !hasDefaultRoute() ? Kind::offline : Kind::hostNotFound;
      break;
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
      kind = osError == ENETUNREACH ? Kind::offline : Kind::cannotConnect;
      break;
    }
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      kind = Kind::connectionLost;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      kind = Kind::secureConnectionFailed;
      break;
    case CURLE_URL_MALFORMAT:
      kind = Kind::badAddress;
      break;
    case CURLE_OUT_OF_MEMORY:
      throw std::bad_alloc();
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked: this is an HTTP/0.9 answer
      throw BlobError::invalidResponse("not an HTTP response");
    default:
      break;
  }
  throw HttpError(kind, static_cast<int>(code),
                  detail && *detail ? detail : curl_easy_strerror(code));
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

std::string HttpResponse::bodyText(std::size_t maxBytes) const {
  // Each maximal invalid subsequence becomes one U+FFFD.
  return validUTF8(std::string_view(reinterpret_cast<const char*>(body.data()),
                                    std::min(maxBytes, body.size())));
}

bool RetryPolicy::retries(int status) const {
  if (retryStatus) return retryStatus(status);
  return status == 429 || (status >= 500 && status <= 599);
}

// Idle easy handles per host. A handle keeps at most one connection (to its host), so the
// handles of a host bound its connections; a request waits while all of them are busy.
struct HttpClient::Pool {
  struct Host {
    int busy = 0;
    std::vector<CURL*> idle;
  };
  std::mutex mutex;
  std::condition_variable freed;
  std::map<std::string, Host> hosts;

  ~Pool() {
    for (auto& [key, host] : hosts)
      for (CURL* handle : host.idle) curl_easy_cleanup(handle);
  }
};

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)), pool_(new Pool) {
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup,
                         curlCalloc);
  });
  if (options_.maxConnectionsPerHost < 1) options_.maxConnectionsPerHost = 1;
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::perform(const HttpRequest& request) {
  int sends = 0;
  return perform(request, sends, false);
}

HttpResponse HttpClient::perform(const HttpRequest& request, int& sends, bool freshConnection) {
  std::shared_ptr<CancellationToken> token =
      request.cancellation ? request.cancellation : CancellationToken::current();
  if (token) token->check();

  const Target target = parseTarget(request.url);
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                             [](unsigned char c) { return c >= 'A' && c <= 'Z'; }))
    throw DriveError(EINVAL, "a request method cannot be sent");
  auto checkHeader = [](std::string_view name, std::string_view value) {
    if (name.empty() || name.find(':') != std::string::npos || hasFramingCharacters(name) ||
        hasFramingCharacters(value))
      throw DriveError(EINVAL, "a request header cannot be sent");
  };
  for (const auto& [name, value] : request.headers) checkHeader(name, value);
  for (const SecretHeader& header : request.secretHeaders)
    checkHeader(header.name, header.value.view());

  // Take a handle for the host, waiting while the host has no free connection.
  CURL* handle = nullptr;
  {
    std::unique_lock<std::mutex> lock(pool_->mutex);
    Pool::Host& host = pool_->hosts[target.poolKey];
    while (host.busy >= options_.maxConnectionsPerHost) {
      pool_->freed.wait_for(lock, std::chrono::milliseconds(50));
      if (token && token->isCancelled()) throw CancelledError();
    }
    ++host.busy;
    if (!host.idle.empty()) {
      handle = host.idle.back();
      host.idle.pop_back();
    }
  }
  struct GiveBack {
    Pool& pool;
    const std::string& key;
    CURL*& handle;
    ~GiveBack() {
      // An idle handle keeps its connection but no pointer into this call's locals (headers,
      // error buffer, callbacks' state, the body), which are gone once it returns.
      if (handle) curl_easy_reset(handle);
      {
        std::lock_guard<std::mutex> guard(pool.mutex);
        Pool::Host& host = pool.hosts[key];
        --host.busy;
        if (handle) host.idle.push_back(handle);
      }
      pool.freed.notify_all();  // waiters of every host share the condition
    }
  } giveBack{*pool_, target.poolKey, handle};
  if (!handle) handle = curl_easy_init();
  if (!handle) throw std::bad_alloc();
  // Options go back to their defaults; the handle's open connection stays for reuse.
  curl_easy_reset(handle);

  Transfer transfer;
  struct CountSends {
    const Transfer& transfer;
    int& sends;
    ~CountSends() { sends = transfer.sends; }
  } countSends{transfer, sends};
  transfer.token = token.get();
  transfer.maxBodyBytes = request.maxBodyBytes;
  transfer.headOnly = request.method == "HEAD";
  char errorText[CURL_ERROR_SIZE] = {0};

  HeaderList headers;
  std::string host = authorityOf(request.url);
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "host")) host = value;
    if (equalsIgnoringCase(name, "content-type")) hasContentType = true;
  }
  // curl would drop a default port from the Host it derives, and signatures cover this text.
  headers.add("Host", host);
  for (const auto& [name, value] : request.headers)
    if (!equalsIgnoringCase(name, "host")) headers.add(name, value);
  for (const SecretHeader& header : request.secretHeaders)
    headers.add(header.name, header.value.view());
  if (request.range) {
    std::string range = "bytes=" + std::to_string(request.range->first) + "-";
    if (request.range->last) range += std::to_string(*request.range->last);
    headers.add("Range", range);
  }
  // Whole bodies are sent at once; waiting for "100 Continue" would only add a round trip.
  headers.add("Expect:");
  // Without this curl labels every body as a form.
  if (request.body && !hasContentType) headers.add("Content-Type:");

  const long idleSeconds = std::max<long>(
      1,
      static_cast<long>((std::min(request.timeout, options_.requestTimeout).count() + 999) / 1000));
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.resourceTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, onPrerequest);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
  if (freshConnection) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);

  static const char kNothing[] = "";
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(
        handle, CURLOPT_POSTFIELDS,
        request.body->empty() ? kNothing : reinterpret_cast<const char*>(request.body->data()));
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (code != CURLE_OK) {
    if (transfer.cancelled || (code == CURLE_ABORTED_BY_CALLBACK && token && token->isCancelled()))
      throw CancelledError();
    throwTransportError(code, handle, target, errorText);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) throw BlobError::invalidResponse("not an HTTP response");
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

HttpResponse HttpClient::send(const HttpRequest& request, const RetryPolicy& policy) {
  return retrying(request, policy, [&](int) -> const HttpRequest& { return request; });
}

HttpResponse HttpClient::send(HttpRequest& request, const RetryPolicy& policy,
                              const Prepare& prepare) {
  return retrying(request, policy, [&](int attempt) -> const HttpRequest& {
    if (prepare) prepare(request, attempt);
    return request;
  });
}

HttpResponse HttpClient::retrying(const HttpRequest& request, const RetryPolicy& policy,
                                  const std::function<const HttpRequest&(int)>& attemptOf) {
  std::shared_ptr<CancellationToken> token =
      request.cancellation ? request.cancellation : CancellationToken::current();
  const int attempts = std::max(1, policy.maxAttempts);
  for (int attempt = 1;; ++attempt) {
    // Every send counts as an attempt, curl's own second send on a dead reused connection
    // among them; the last attempt takes a new connection, so that it is one send only.
    int sends = 0;
    const bool last = attempts > 1 && attempt >= attempts;
    try {
      HttpResponse response = perform(attemptOf(attempt), sends, last);
      attempt += std::max(0, sends - 1);
      response.attempts = attempt;
      if (attempt >= attempts || !policy.retries(response.status)) return response;
    } catch (const HttpError& error) {
      attempt += std::max(0, sends - 1);
      if (!error.isRetryable() || attempt >= attempts) throw;
    }
    const auto pause = policy.firstPause * (1 << (attempt - 1));
    bool slept = true;
    if (options_.sleep) {
      slept = options_.sleep(pause, token.get());
    } else if (token) {
      slept = token->sleepFor(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    if (!slept) throw CancelledError();
  }
}

}  // namespace drive
