// The share page server: a small HTTP/1.1 server on the loopback addresses that serves the
// share page (plain files of a web root) and the share API under api/s/<id>, whose requests
// it hands to the sharing engine through ShareBackend. Links and file requests of a drive
// kept in a local folder are opened and filled through it in a browser on this computer.
// Concurrent: each connection runs on its own thread (LoopbackListener), at most 64 at once,
// and one idle for 30 s is closed; requests of one connection are answered in order. A request
// must arrive whole within its deadlines, and when the last place is taken the connection idle
// longest is closed, so peers that hold connections cannot keep others out.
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
#include "DriveCore/platform/LoopbackListener.h"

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
  // What the parser makes of the bytes received so far.
  struct Parsed {
    enum class Kind { bad, ready, need };
    Kind kind = Kind::need;
    int status = 0;  // bad
    Request request;  // ready
    bool keepOpen = false;
  };

  // How long one request may take to arrive, counted from its first byte.
  struct Deadlines {
    std::chrono::milliseconds head{5'000};
    // After the head: this, plus a second for every `bodyRate` bytes of body received.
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
  // Cuts one request off the front of `buffer` (removing it) or says what is wrong.
  static Parsed parse(Bytes& buffer);
  // Status line, headers, Content-Length and Connection, then the body.
  static Bytes serialize(const Reply& reply, bool keepOpen);

 private:
  Reply route(const Request& request);
  Reply api(const Request& request, const std::vector<std::string>& pieces);
  Reply file(const std::string& name);
  void serve(int socket);
  // The connections being served, for closing the one idle longest when all places are taken.
  struct Place {
    int socket = -1;
    bool idle = true;
    std::chrono::steady_clock::time_point since;
  };
  std::uint64_t takePlace(int socket);
  void markPlace(std::uint64_t number, bool idle);
  void leavePlace(std::uint64_t number);

  ShareBackend& backend_;
  const std::string webRoot_;
  const int maxConnections_;
  const std::chrono::milliseconds idle_;
  const Deadlines deadlines_;
  std::mutex placesLock_;  // guards places_ and nextPlace_
  std::map<std::uint64_t, Place> places_;
  std::uint64_t nextPlace_ = 0;
  LoopbackListener listener_;
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace drive
