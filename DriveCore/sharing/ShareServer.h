// The share page server: a small HTTP/1.1 server on the loopback addresses that serves the
// share page (plain files of a web root) and the share API under api/s/<id>, whose requests
// it hands to the sharing engine through ShareBackend. Links and file requests of a drive
// kept in a local folder are opened and filled in a browser on this computer.
// Concurrent: its connections run on one event loop (LoopbackListener) that holds thousands
// of them, each for a descriptor and what it sent; the engine's calls and the page files' reads
// run on a few workers, taken in turn by the local users whose connections asked. Requests of
// one connection are answered in order. Peers that hold connections cannot keep others out: a
// request must arrive whole within its deadlines (its head from its first byte, its body at a
// rate), it is routed, and its share and token checked, as soon as its head is in, a body it
// refuses is never read, and when places or memory run short the connection nearest its
// deadline of the user holding the most goes first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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
    bool continues = false;      // ready: the client waits for "100 Continue" before its body
  };

  // How long one request may take to arrive: its head from its first byte, its body from the
  // end of the head; an answer is taken by the peer at the same pace as a body.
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
  // Whether it listens now: only then may a link name it. False once a listener was lost.
  bool listening() const;
  // Connections open now.
  int connections() const;
  // The base of the links of one share: a name of this computer's own (below "localhost",
  // which browsers take to the loopback addresses, both of which this server holds) that is
  // the share's alone. The browser keeps what a site leaves (a service worker, above all) by
  // origin, and another user of this computer who served this port while it was free could
  // have left one for every origin known then, to catch the next link opened and its secret:
  // no one can know a share's origin before holding its link.
  static std::string linkBase(std::uint16_t port, std::string_view shareID);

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

  // The HTTP of each connection, on the listener's loop.
  class Exchanges;
  friend class Exchanges;

  ShareBackend& backend_;
  const std::string webRoot_;
  const Deadlines deadlines_;
  std::unique_ptr<Exchanges> exchanges_;
  LoopbackListener listener_;
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace drive
