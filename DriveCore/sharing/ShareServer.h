// The share page server: a small HTTP/1.1 server on the loopback addresses that serves the
// share page (plain files of a web root) and the share API under api/s/<id>, whose requests
// it hands to the sharing engine through ShareBackend. Links and file requests of a drive
// kept in a local folder are opened and filled in a browser on this computer.
// Concurrent: each connection runs on its own thread (LoopbackListener), at most 64 at once,
// and one idle for 30 s is closed; requests of one connection are answered in order. Peers
// that hold connections cannot keep others out: a request is routed, and its share and token
// checked, as soon as its head is in, and a body it refuses is never read (the refusal is
// answered and the connection closed); a request must arrive whole within its deadlines; a
// quarter of the places never go to connections reading bodies, so new heads are always
// read; and when places run short the slowest body goes first, then the connection idle
// longest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/platform/LoopbackListener.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace drive {

class ShareBackend;

class ShareServer {
 public:
  struct Request {
    std::string method;                          // exactly as sent
    std::string path;                            // the target, percent-decoded
    std::map<std::string, std::string> headers;  // names lower-cased, values trimmed
    Bytes body;
  };
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
  };
  // What the parser makes of the head at the front of the bytes received so far.
  struct Head {
    enum class Kind { bad, ready, need };
    Kind kind = Kind::need;
    int status = 0;              // bad
    Request request;             // ready, without its body
    std::size_t size = 0;        // ready: the head's bytes, blank line included
    std::size_t bodyLength = 0;  // ready
    bool keepOpen = false;       // ready
  };

  // How long one request may take to arrive: its head from its first byte, its body from the
  // end of the head.
  struct Deadlines {
    std::chrono::milliseconds head{5'000};
    // A body: this, plus a second for every `bodyRate` bytes of it received, so a body that
    // falls below that rate for long is cut off.
    std::chrono::milliseconds body{10'000};
    std::size_t bodyRate = 65'536;
  };

  static constexpr std::size_t kMaxHead = 32768;
  static constexpr std::size_t kMaxBody = 1'114'112;
  static constexpr std::size_t kMaxReceive = 262'144;
  static const char* const contentSecurityPolicy;

  ShareServer(ShareBackend& backend, std::string webRoot,
              LoopbackListener::Options options = LoopbackListener::Options());
  ShareServer(ShareBackend& backend, std::string webRoot, LoopbackListener::Options options,
              Deadlines deadlines);
  ~ShareServer();
  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  // Listens on 127.0.0.1 and ::1 at the port (0: the system chooses); returns the port.
  // ShareProblem "The page server could not use port <port>: <reason>" when it cannot.
  std::uint16_t start(std::uint16_t port);
  // Stops listening and ends every open connection; it may be started again.
  void stop();
  // The port of the last successful start; 0 before.
  std::uint16_t port() const;
  // Whether it listens now: only then may a link name it.
  bool listening() const;
  // The base of links it serves: the IPv4 loopback address itself, never a host name. A name
  // also resolves to ::1, which another user of this computer may hold when this server could
  // not; the browser would hand that user the link, its secret fragment included.
  static std::string linkBase(std::uint16_t port);

  // The answer to one request, with the security headers; HEAD gets an empty body.
  Reply respond(const Request& request);
  // Reads the head at the front of `buffer`, or says what is wrong with it.
  static Head parseHead(const Bytes& buffer);
  // Status line, headers, Content-Length and Connection, then the body.
  static Bytes serialize(const Reply& reply, bool keepOpen);

 private:
  // What the head of a request settles: the whole reply, or, for a part of a file sent into
  // a request, what its body goes to the engine with.
  struct Routed {
    std::optional<Reply> reply;
    std::string id;
    std::string file;
    SharePart part;
    SecretBytes token;
  };
  static Routed settled(Reply reply);
  Routed route(const Request& head, std::size_t bodyLength);
  Routed api(const Request& head, const std::vector<std::string>& pieces, std::size_t bodyLength);
  Reply receive(const Routed& routed, const Bytes& body);
  static Reply finish(Reply reply, const Request& request);
  Reply file(const std::string& name);
  void serve(int socket, std::chrono::steady_clock::time_point accepted);

  // The connections being served, for choosing which goes when places run short.
  enum class Stage { idle, head, body, answering, leaving };
  struct Place {
    int socket = -1;
    Stage stage = Stage::idle;
    std::chrono::steady_clock::time_point since;  // when the stage began
    std::size_t bodyBytes = 0;                    // body: received so far
  };
  // An idle place since `accepted`; when every place is taken, another one idle longest goes.
  std::uint64_t takePlace(int socket, std::chrono::steady_clock::time_point accepted);
  void setStage(std::uint64_t number, Stage stage);
  // Makes `number` a connection reading a body; when those hold every place they may have,
  // the slowest other one goes.
  void enterBody(std::uint64_t number);
  void bodyProgress(std::uint64_t number, std::size_t bytes);
  void leavePlace(std::uint64_t number);
  // Under placesLock_: the slowest body other than `except`, or the connection idle longest
  // when `idleToo`; its socket is shut down (its thread then ends it). False when none.
  bool evict(std::uint64_t except, bool idleToo);

  ShareBackend& backend_;
  const std::string webRoot_;
  const int maxConnections_;
  const std::chrono::milliseconds idle_;
  const Deadlines deadlines_;
  const int bodyPlaces_;   // at most this many connections read bodies at once
  std::mutex placesLock_;  // guards places_ and nextPlace_
  std::map<std::uint64_t, Place> places_;
  std::uint64_t nextPlace_ = 0;
  LoopbackListener listener_;
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace drive
