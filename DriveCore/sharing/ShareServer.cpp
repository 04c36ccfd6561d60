/*
 * Serves shares to browsers on this computer over HTTP/1.1: the web page and its assets, and a
 * small API that passes requests on to a ShareBackend. The listener hands received bytes to
 * Exchanges, which parses a head, has route() decide on a worker, and then either sends the reply
 * it got or reads the body and passes it to receive(). The split lets an upload be refused on its
 * head, before its body is read. Replies from both steps pass through finish() for the common
 * headers, while parse failures skip it. An Exchange belongs to one connection, and its phase
 * decides what the next bytes or a finished send mean.
 */
#include "DriveCore/sharing/ShareServer.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareBackend.h"

namespace drive {
namespace {

using json = nlohmann::json;
using Reply = ShareServer::Reply;

// A status missing from this table goes out with the phrase "OK", whatever its number, so a new
// status needs a line here.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    default: return "OK";
  }
}

Reply jsonReply(int status, const json& object) {
  std::string text;
  // dump() throws when a string is not valid UTF-8, which a message from the backend might be. The
  // reply then keeps its status and carries an empty object.
  try {
    text = object.dump();
  } catch (const std::exception&) {
    text = "{}";
  }
  // "/" inside strings travels escaped; outside strings JSON has none.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return Reply{status, {{"Content-Type", "application/json"}}, bytesOf(escaped)};
}

// A braced list of string and value pairs becomes a JSON object, so the word "gone" gives
// {"error":"gone"}.
Reply errorReply(int status, const std::string& word) {
  return jsonReply(status, json{{"error", word}});
}

// What another program that held this address before us (another user of this computer, while
// this server was down) may have left for the origin in the browser: a service worker, which
// would catch the next link opened here, secret fragment and all, or pages and scripts cached
// for long. The browser drops them on this header. Our pages keep nothing in the browser, so
// it goes on every page we serve (before any of its scripts is fetched, when the browser may
// still hold another's copy), on every path we never serve, and on every fetch of a worker's
// script whatever its path: this server has none, and the browser asks for the script of a
// worker it holds (its update check) each time that worker catches a page.
constexpr std::pair<const char*, const char*> kClearSite{"Clear-Site-Data",
                                                         "\"cache\", \"storage\""};

Reply notOurs() {
  Reply reply = errorReply(404, "not-found");
  reply.headers.emplace_back(kClearSite);
  return reply;
}

Reply bytesReply(Bytes body) {
  return Reply{200, {{"Content-Type", "application/octet-stream"}}, std::move(body)};
}

// HEAD is routed just like GET, and finish() drops the body afterwards. The comparison is
// case-sensitive, as HTTP methods are.
bool isReadMethod(const std::string& method) { return method == "GET" || method == "HEAD"; }

// Empty pieces are dropped, so "/s/AbC123/" split at '/' gives "s" and "AbC123", and "/" gives no
// pieces at all. Callers that take the first piece must therefore check for an empty result.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Written out rather than left to std::isalnum, whose answer depends on the locale.
bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 6 to 32 ASCII letters or digits: the ids a share route may carry.
bool isRouteShareID(std::string_view id) {
  if (id.size() < 6 || id.size() > 32) return false;
  for (char c : id) {
    if (!isAsciiAlnum(c)) return false;
  }
  return true;
}

// A name below "localhost" whose one label could be a share's id in lower case: the origin of
// a share's links (ShareServer::linkBase).
bool isOwnName(std::string_view host) {
  constexpr std::string_view suffix = ".localhost";
  // The length test comes first because the subtractions after it would wrap around on a shorter
  // host. "ab3de6fg7h.localhost" passes. "a.b.localhost" does not, since the part before the
  // suffix may hold no dot.
  return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix &&
         isRouteShareID(host.substr(0, host.size() - suffix.size()));
}

// 32 hexadecimal digits, full-width forms counted as digits too; the engine refuses what is
// not 16 bytes of ASCII hexadecimal.
bool isHexName(std::string_view text) {
  // Counts characters, not bytes: 32 full-width digits take 96 bytes and still count as 32.
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (std::isxdigit(c)) {
      ++at;
    } else if (c == 0xEF && at + 2 < text.size()) {
      const unsigned b1 = static_cast<unsigned char>(text[at + 1]);
      const unsigned b2 = static_cast<unsigned char>(text[at + 2]);
      // Rebuilds the code point of a three-byte UTF-8 sequence that starts with EF. Full-width
      // zero is EF BC 90: 0xF000, with 0x3C shifted left by 6 (0xF00) and 0x10 added, is 0xFF10.
      // The marker bits of the two later bytes are masked off here, so they are checked separately
      // below.
      const unsigned cp = 0xF000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      const bool fullWidth = (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF26) ||
                             (cp >= 0xFF41 && cp <= 0xFF46);
      if (!fullWidth || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
      at += 3;
    } else {
      return false;
    }
    ++count;
  }
  return count == 32;
}

// An optional sign, then digits, within 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
  // std::from_chars accepts a leading '-' but not a '+', so the plus is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || (text.size() == 1 && text[0] == '-')) return std::nullopt;
  for (std::size_t i = (text[0] == '-' ? 1 : 0); i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches overflow: 9223372036854775808 is one above the largest 64-bit value and gives none
  // instead of a clipped number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the token from "Authorization: Bearer ..." in base64url. It looks for the lower-case name
// because parseHead() stores header names that way. A missing header, another scheme, broken
// base64 or a length other than 32 bytes give the same none, which api() answers with 401.
std::optional<SecretBytes> bearerToken(const std::map<std::string, std::string>& headers) {
  auto found = headers.find("authorization");
  if (found == headers.end()) return std::nullopt;
  constexpr std::string_view prefix = "Bearer ";
  if (found->second.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string text = found->second.substr(prefix.size());
  // Puts the text into the standard alphabet and restores the padding that base64url may leave
  // out. A 32-byte token has 43 characters without padding, so one '=' brings it to 44, a multiple
  // of 4.
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  const std::optional<Bytes> bytes = dataFromBase64(text);
  std::fill(text.begin(), text.end(), '\0');
  if (!bytes || bytes->size() != 32) return std::nullopt;
  SecretBytes token(bytes->begin(), bytes->end());
  return token;
}

// Maps a backend answer to a reply in one place, so that the API routes agree on status and word.
// On success the value is moved out of the answer and given to `ok`. Only refused and failed carry
// the backend's message to the browser; the other outcomes are told apart by their word.
template <class Value>
Reply answerReply(ShareAnswer<Value> answer, const std::function<Reply(Value)>& ok) {
  using Kind = typename ShareAnswer<Value>::Kind;
  switch (answer.kind()) {
    case Kind::ok: return ok(answer.release());
    case Kind::refused:
      return jsonReply(400, json{{"error", "refused"}, {"message", answer.message()}});
    case Kind::failed:
      return jsonReply(502, json{{"error", "failed"}, {"message", answer.message()}});
    case Kind::gone: return errorReply(404, "gone");
    case Kind::expired: return errorReply(410, "expired");
    case Kind::denied: return errorReply(401, "denied");
    case Kind::slowDown: return errorReply(429, "slow-down");
  }
  // Reached only if kind() holds a value outside the cases above; the function must still return
  // something.
  return errorReply(502, "failed");
}

Reply uploadAcknowledged(Bytes) { return jsonReply(200, json{{"ok", true}}); }

// Percent-escapes decoded; none when an escape is broken or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "%4" the second index would lie past the end, so the text is
    // rejected as a whole. A '+' is left as it is.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  // Checked on the finished text, because one character may be spread over several escapes:
  // "%C3%A9" is valid as a pair, though neither byte is on its own.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string lowercase(std::string text) {
  // std::tolower needs a value in the range of unsigned char. A plain char may be negative for
  // bytes above 127, which would be undefined behaviour, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmedBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

namespace {

// Builds the status line and headers up to the blank line. Content-Length is taken from the body,
// so the body must be final by now and headers must not bring their own Content-Length. Names and
// values go out as given and must hold no line breaks.
std::string headOf(const ShareServer::Reply& reply, bool keepOpen) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) +
                     "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += std::string("Connection: ") + (keepOpen ? "keep-alive" : "close") + "\r\n\r\n";
  return head;
}

}  // namespace

// One connection's conversation: a head is read (its deadline runs from its first byte), routed
// on a worker, its body read when the route takes it (at a rate), answered on a worker, and the
// answer written (at the same rate) before the next request is read. Nothing is read while a
// request is routed or answered, so requests of a connection are answered in order.
class ShareServer::Exchanges : public LoopbackListener::Protocol {
  using Connection = LoopbackListener::Connection;

 public:
  explicit Exchanges(ShareServer& server) : server_(server) {}

  // The state is set here before other callbacks run, and of() casts it back without a check. No
  // deadline is set until the first byte of a request arrives.
  void opened(Connection& c) override {
    c.state = std::make_shared<Exchange>();
    c.setDeadline(std::nullopt);
  }
  void received(Connection& c) override { advance(c); }
  void sent(Connection& c) override {
    Exchange& x = of(c);
    if (x.phase != Phase::replying) return;  // an interim answer went out
    if (!x.head.keepOpen) {
      c.close();
      return;
    }
    // A fresh Exchange clears the search position, the head and the routing result, token
    // included, so nothing of one request reaches the next.
    x = Exchange();
    c.setReading(true);
    advance(c);  // a request that came with the last one is answered now
  }

 private:
  using Steady = std::chrono::steady_clock;
  enum class Phase { idle, head, routing, body, answering, replying };
  struct Exchange {
    Phase phase = Phase::idle;
    std::size_t scanned = 0;  // bytes of the head already searched for its end
    Steady::time_point begun;
    Head head;
    Routed routed;
  };
  static Exchange& of(Connection& c) { return *static_cast<Exchange*>(c.state.get()); }

  // Takes the exchange as far as the bytes at hand allow. It is called when bytes arrive, when a
  // route has settled and when a reply has gone out. In the routing, answering and replying phases
  // it does nothing, so bytes arriving then simply wait in the input.
  void advance(Connection& c) {
    Exchange& x = of(c);
    const ShareServer::Deadlines& deadlines = server_.deadlines_;
    const Bytes& input = c.input();
    if (x.phase == Phase::idle) {
      if (input.empty()) {
        c.setDeadline(std::nullopt);  // between requests only the idle limit applies
        return;
      }
      x.phase = Phase::head;
      x.begun = Steady::now();
    }
    if (x.phase == Phase::head) {
      // Counted from the first byte and not moved by later ones, so a head sent in a trickle gains
      // no time.
      c.setDeadline(x.begun + deadlines.head);
      const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
      // The four-byte end mark may be split between two reads, with up to three bytes already
      // searched. With 100 bytes scanned, the search starts again at 97.
      const std::size_t from = x.scanned > 3 ? x.scanned - 3 : 0;
      if (text.find("\r\n\r\n", from) == std::string_view::npos) {
        x.scanned = input.size();
        if (input.size() > kMaxHead) refuse(c, 431);
        return;
      }
      Head head = parseHead(input);
      if (head.kind == Head::Kind::bad) {
        refuse(c, head.status);
        return;
      }
      // The head keeps its own strings, so its bytes can go. What stays in the input is the start
      // of the body, or the next request. `text` points into the input and must not be used after
      // this.
      c.consume(head.size);
      x.head = std::move(head);
      x.phase = Phase::routing;
      c.setReading(false);
      c.setDeadline(std::nullopt);
      // The worker gets a copy because x.head stays in use: reply() needs the method to finish the
      // answer, and the body is collected into this same request.
      Request request = x.head.request;
      const std::size_t length = x.head.bodyLength;
      // The outer function runs on the worker and does not touch the connection. What it returns
      // is handed the connection later and carries the exchange on.
      c.submit(x.head.size, [this, request = std::move(request), length] {
        Routed routed = server_.route(request, length);
        return [this, routed = std::move(routed)](Connection& c) mutable {
          routedTo(c, std::move(routed));
        };
      });
      return;
    }
    if (x.phase == Phase::body) {
      const std::size_t length = x.head.bodyLength;
      if (input.size() < length) {
        // Moves the deadline with the bytes received: a fixed allowance plus the time they may
        // take at the least rate. A slow but steady upload goes on, while a stalled one runs out
        // of time.
        c.setDeadline(x.begun + deadlines.body + paced(input.size()));
        return;
      }
      Request& request = x.head.request;
      request.body.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
      c.consume(length);
      c.setReading(false);
      // The route was already answered without needing the body. It was read only to clear it from
      // the input, so that the next request starts at the right byte.
      if (x.routed.reply) {
        reply(c, std::move(*x.routed.reply));
        return;
      }
      x.phase = Phase::answering;
      c.setDeadline(std::nullopt);
      c.submit(length, [this, routed = std::move(x.routed), body = std::move(request.body)] {
        Reply answer = server_.receive(routed, body);
        return [this, answer = std::move(answer)](Connection& c) mutable {
          reply(c, std::move(answer));
        };
      });
    }
  }

  // Takes up the result of route(). A request without a body goes through the body phase too: with
  // a length of 0, advance() passes straight on to the reply or the backend.
  void routedTo(Connection& c, Routed routed) {
    Exchange& x = of(c);
    const std::size_t length = x.head.bodyLength;
    if (routed.reply && routed.reply->status >= 300 && c.input().size() < length) {
      // Refused on its head: the body is not read, so the connection cannot go on.
      x.head.keepOpen = false;
      reply(c, std::move(*routed.reply));
      return;
    }
    x.routed = std::move(routed);
    x.phase = Phase::body;
    x.begun = Steady::now();
    if (c.input().size() < length) {
      c.setReading(true);
      // Sent only while part of the body is still to come, since a client that has sent everything
      // is not waiting for it. The phase is already body, so sent() ignores this interim answer
      // instead of taking it for the end of the reply.
      if (x.head.continues) c.send(bytesOf("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    advance(c);
  }

  void reply(Connection& c, Reply reply) {
    Exchange& x = of(c);
    Reply finished = finish(std::move(reply), x.head.request);
    // Set before anything is sent, because sent() ends the exchange only in this phase.
    x.phase = Phase::replying;
    c.setReading(false);
    c.setDeadline(Steady::now() + server_.deadlines_.body + paced(finished.body.size()));
    // The head, then the body as it is: a chunk is not copied.
    c.send(bytesOf(headOf(finished, x.head.keepOpen)));
    c.send(std::move(finished.body));
  }

  // A parse failure: answered without the security headers, then closed.
  void refuse(Connection& c, int status) {
    Exchange& x = of(c);
    x.phase = Phase::replying;
    x.head.keepOpen = false;
    Bytes bytes = serialize(jsonReply(status, json{{"error", "bad-request"}}), false);
    c.setReading(false);
    c.setDeadline(Steady::now() + server_.deadlines_.body);
    c.send(std::move(bytes));
  }

  // The time `bytes` may take at the least rate.
  std::chrono::milliseconds paced(std::size_t bytes) const {
    return std::chrono::milliseconds(bytes * 1000 /
                                     std::max<std::size_t>(server_.deadlines_.bodyRate, 1));
  }

  ShareServer& server_;
};

// The adjacent literals join into one header value, so each piece but the last must end with "; ".
// Since linkBase() gives a share its own host name, 'self' means that share's origin alone. Inline
// scripts and styles are not allowed, so the page must load them from files.
const char* const ShareServer::contentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; frame-src 'self' blob:; connect-src 'self'; worker-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

ShareServer::ShareServer(ShareBackend& backend, std::string webRoot,
                         LoopbackListener::Options options)
    : ShareServer(backend, std::move(webRoot), options, Deadlines()) {}

// The listener is handed a reference to *exchanges_, so exchanges_ must be built first. The order
// in which the class declares its members decides that, not the order of this list.
ShareServer::ShareServer(ShareBackend& backend, std::string webRoot,
                         LoopbackListener::Options options, Deadlines deadlines)
    : backend_(backend),
      webRoot_(std::move(webRoot)),
      deadlines_(deadlines),
      exchanges_(std::make_unique<Exchanges>(*this)),
      listener_(*exchanges_, options) {}

std::string ShareServer::linkBase(std::uint16_t port, std::string_view shareID) {
  return "http://" + lowercase(std::string(shareID)) + ".localhost:" + std::to_string(port);
}

// Stopped before the exchanges go: the loop calls into them to the end.
ShareServer::~ShareServer() { listener_.stop(); }

// Returns the port the listener reports, which callers should use for links. The listener's
// DriveError becomes a ShareProblem with readable text, its code being read as an errno value.
std::uint16_t ShareServer::start(std::uint16_t port) {
  try {
    const std::uint16_t chosen = listener_.start(port);
    port_ = chosen;
    return chosen;
  } catch (const DriveError& error) {
    throw ShareProblem("The page server could not use port " + std::to_string(port) + ": " +
                       std::strerror(error.code()));
  }
}

// port_ is left as it was, so port() still gives the last port after a stop; listening() tells
// whether it is in use.
void ShareServer::stop() { listener_.stop(); }

std::uint16_t ShareServer::port() const { return port_; }

bool ShareServer::listening() const { return listener_.listening(); }

int ShareServer::connections() const { return listener_.open(); }

// Reads one head from the start of the buffer without consuming anything. The result is ready, bad
// with a status to answer, or left at its initial kind when the end of the head has not arrived.
// For a ready head, `size` covers the blank line too, so the body begins exactly there.
ShareServer::Head ShareServer::parseHead(const Bytes& buffer) {
  Head result;
  static constexpr std::string_view blank = "\r\n\r\n";
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  const std::string_view all(begin, buffer.size());
  const std::size_t headEnd = all.find(blank);
  if (headEnd == std::string_view::npos) {
    if (buffer.size() > kMaxHead) {
      result.kind = Head::Kind::bad;
      result.status = 431;
    }
    return result;
  }
  const auto bad = [&](int status) {
    Head refused;
    refused.kind = Head::Kind::bad;
    refused.status = status;
    return refused;
  };
  // One read may bring the end mark together with too many bytes, so the limit is checked again
  // here on the head alone.
  if (headEnd > kMaxHead) return bad(431);
  const std::string_view head = all.substr(0, headEnd);
  if (!isValidUTF8(head)) return bad(431);

  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  const std::vector<std::string> requestLine = split(lines[0], ' ');
  // split() drops empty pieces, so extra spaces between the three parts do no harm. Any HTTP/1.x
  // version is taken.
  if (requestLine.size() != 3 || requestLine[2].rfind("HTTP/1.", 0) != 0) return bad(400);
  Request& request = result.request;
  request.method = requestLine[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    // A line without a colon is skipped rather than refused. When a header comes twice, the later
    // value replaces the earlier one.
    if (colon == std::string_view::npos) continue;
    request.headers[lowercase(std::string(lines[i].substr(0, colon)))] =
        trimmedBlanks(lines[i].substr(colon + 1));
  }
  // Bodies are measured by Content-Length alone. A chunked body could not be told from the request
  // after it, so it is refused even if a length is given as well.
  if (request.headers.contains("transfer-encoding")) return bad(411);
  std::int64_t length = 0;
  if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
    const std::optional<std::int64_t> parsed = decimal(found->second);
    if (!parsed || *parsed < 0) return bad(400);
    // Compared while still a signed 64-bit number, before the cast to size_t below. Without the
    // header the length is 0.
    if (*parsed > static_cast<std::int64_t>(kMaxBody)) return bad(413);
    length = *parsed;
  }
  const std::string& target = requestLine[1];
  // A target with broken escapes, or one that does not decode to UTF-8, is kept as it was sent and
  // routed in that form.
  request.path = percentDecoded(target).value_or(target);
  const std::string& version = requestLine[2];
  if (auto expect = request.headers.find("expect"); expect != request.headers.end()) {
    // An HTTP/1.0 client cannot take an interim answer.
    result.continues = lowercase(expect->second) == "100-continue" && version != "HTTP/1.0";
  }
  auto connection = request.headers.find("connection");
  if (connection != request.headers.end() && lowercase(connection->second) == "close") {
    result.keepOpen = false;
  } else {
    result.keepOpen = version != "HTTP/1.0";
  }
  result.kind = Head::Kind::ready;
  result.size = headEnd + blank.size();
  result.bodyLength = static_cast<std::size_t>(length);
  return result;
}


// Joins head and body in one buffer, which copies the body. That suits the short error of
// refuse(); reply() sends the two apart.
Bytes ShareServer::serialize(const Reply& reply, bool keepOpen) {
  Bytes out = bytesOf(headOf(reply, keepOpen));
  out.insert(out.end(), reply.body.begin(), reply.body.end());
  return out;
}

ShareServer::Reply ShareServer::finish(Reply reply, const Request& request) {
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Content-Security-Policy", contentSecurityPolicy);
  if (request.method == "HEAD") reply.body.clear();
  return reply;
}

// Answers a request whose body is already in memory, without a connection. It takes the same
// route(), receive() and finish() steps as Exchanges, so both ways give the same reply.
ShareServer::Reply ShareServer::respond(const Request& request) {
  Routed routed = route(request, request.body.size());
  return finish(routed.reply ? std::move(*routed.reply) : receive(routed, request.body), request);
}

// Runs for uploads only, once route() has returned a Routed without a reply. The body belongs to
// the part named there.
ShareServer::Reply ShareServer::receive(const Routed& routed, const Bytes& body) {
  return answerReply<Bytes>(backend_.receive(routed.id, routed.token, routed.file, routed.part, body),
                            uploadAcknowledged);
}

ShareServer::Routed ShareServer::settled(Reply reply) {
  Routed routed;
  routed.reply = std::move(reply);
  return routed;
}

// Decides a request from its head and the announced body length. The result either holds a
// finished reply or, for an upload, names where the body is to go. The order matters: the host is
// checked before anything else, so no file or backend answer is given under a foreign name.
ShareServer::Routed ShareServer::route(const Request& request, std::size_t bodyLength) {
  std::string host;
  if (auto found = request.headers.find("host"); found != request.headers.end()) {
    host = lowercase(found->second);
  }
  // Removes the port. An IPv6 address has colons of its own, so it is cut at the bracket:
  // "[::1]:8080" becomes "[::1]". Other hosts are cut at the first colon.
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    host = (close == std::string::npos ? host : host.substr(0, close)) + "]";
  } else {
    const std::vector<std::string> pieces = split(host, ':');
    host = pieces.empty() ? std::string() : pieces[0];
  }
  // A foreign name may still resolve to this computer, and a page under that name would then count
  // as the same origin as these replies. A missing Host header is refused here too, as the empty
  // name matches nothing.
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]" && !isOwnName(host)) {
    return settled(errorReply(421, "wrong-host"));
  }
  // The fetch of a worker's script, by its registration or its update check.
  if (request.headers.contains("service-worker")) return settled(notOurs());
  const std::vector<std::string> beforeQuery = split(request.path, '?');
  const std::vector<std::string> pieces =
      split(beforeQuery.empty() ? std::string("/") : beforeQuery[0], '/');
  const bool read = isReadMethod(request.method);
  if (pieces.empty()) return settled(read ? file("index.html") : errorReply(405, "method"));
  if (pieces[0] == "api") return api(request, pieces, bodyLength);
  if (!read) return settled(errorReply(405, "method"));
  if (pieces.size() == 1) return settled(file(pieces[0]));
  if (pieces.size() == 2 && (pieces[0] == "s" || pieces[0] == "r") && isRouteShareID(pieces[1])) {
    // Both kinds of link get the same page, whether or not the share exists; the page learns that
    // from the API.
    return settled(file("index.html"));
  }
  return settled(notOurs());
}

// Handles paths of the form /api/s/ID/... . Without a further piece it gives the public facts of a
// share, which need no token. Everything below that does, and the token is checked before the rest
// of the path, so an unknown path without one gives 401 and not 404.
ShareServer::Routed ShareServer::api(const Request& request,
                                     const std::vector<std::string>& pieces,
                                     std::size_t bodyLength) {
  if (pieces.size() < 3 || pieces[1] != "s" || !isRouteShareID(pieces[2])) {
    return settled(errorReply(404, "not-found"));
  }
  const std::string& id = pieces[2];
  const std::vector<std::string> rest(pieces.begin() + 3, pieces.end());
  const bool read = isReadMethod(request.method);
  if (rest.empty()) {
    if (!read) return settled(errorReply(405, "method"));
    return settled(answerReply<ShareInfo>(backend_.info(id), [](ShareInfo info) {
      json o{{"kind", std::string(rawValue(info.kind))},
             {"password", info.hasPassword},
             {"salt", base64URL(info.salt)},
             {"iterations", info.iterations}};
      if (info.expires) {
        // Whole milliseconds, with a fraction cut off: 1500.9 becomes 1500.
        o["expires"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                           info.expires->time_since_epoch())
                           .count();
      }
      return jsonReply(200, o);
    }));
  }
  std::optional<SecretBytes> token = bearerToken(request.headers);
  if (!token) return settled(errorReply(401, "denied"));
  if (rest.size() == 1 && rest[0] == "manifest" && read) {
    return settled(answerReply<Bytes>(backend_.manifest(id, *token), bytesReply));
  }
  // An index that is not a number falls through to the 404 at the end. A negative one passes
  // decimal() and is left to the backend.
  if (rest.size() == 3 && rest[0] == "c" && isHexName(rest[1]) && read) {
    if (const std::optional<std::int64_t> index = decimal(rest[2])) {
      return settled(answerReply<Bytes>(backend_.chunk(id, *token, rest[1], *index), bytesReply));
    }
  }
  if (rest.size() == 3 && rest[0] == "in" && isHexName(rest[1])) {
    // Fixed words are tried before numbers, and the method must fit: PUT for "meta" and for a
    // chunk number, POST for "done". POST to chunk 5 leaves the part empty and gives 405.
    std::optional<SharePart> part;
    if (request.method == "PUT" && rest[2] == "meta") {
      part = SharePart::meta();
    } else if (request.method == "POST" && rest[2] == "done") {
      part = SharePart::done();
    } else if (request.method == "PUT") {
      if (const std::optional<std::int64_t> n = decimal(rest[2])) part = SharePart::chunk(*n);
    }
    if (!part) return settled(errorReply(405, "method"));
    // Whatever the engine would refuse of this part is refused before its body is read.
    if (bodyLength > 0) {
      // With an empty body there is nothing to spare, so this step is skipped and receive() alone
      // decides.
      ShareAnswer<Bytes> admitted = backend_.admit(id, *token, rest[1], *part, bodyLength);
      if (admitted.kind() != ShareAnswer<Bytes>::Kind::ok) {
        return settled(answerReply<Bytes>(std::move(admitted), uploadAcknowledged));
      }
    }
    Routed routed;
    routed.id = id;
    routed.file = rest[1];
    routed.part = *part;
    // Routed owns its id, file and token, because it outlives this request: it is used again on a
    // worker after the body has arrived.
    routed.token = std::move(*token);
    return routed;
  }
  return settled(errorReply(404, "not-found"));
}

// Serves one file from the web root by its bare name. The ending must be in the table, in lower
// case, which also settles the content type. A bad name and a file that cannot be read give the
// same 404.
ShareServer::Reply ShareServer::file(const std::string& name) {
  static const std::map<std::string, std::string> types{
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"svg", "image/svg+xml"},
      {"png", "image/png"}};
  const std::size_t dot = name.rfind('.');
  const auto type = dot == std::string::npos ? types.end() : types.find(name.substr(dot + 1));
  if (type == types.end() || name.empty() || name[0] == '.') return notOurs();
  for (char c : name) {
    // No slash gets through, and a leading dot was refused above, so the name cannot point outside
    // the web root or at a hidden file.
    if (!isAsciiAlnum(c) && c != '.' && c != '-') return notOurs();
  }
  std::optional<Bytes> bytes;
  try {
    bytes = FileSystem::standard().readFile(AT_FDCWD, webRoot_ + "/" + name,
                                            FileSystem::Resolve::plain);
  } catch (const std::exception&) {
    bytes.reset();
  }
  if (!bytes) return notOurs();
  Reply reply{200, {{"Content-Type", type->second}}, std::move(*bytes)};
  if (type->first == "html") reply.headers.emplace_back(kClearSite);
  return reply;
}

}  // namespace drive
