// The page server over raw sockets: routing and its host check, the headers of every reply,
// the HTTP parser's limits, keep-alive and pipelining, the share API in front of a real
// engine, and what another user of this computer can do to it: hold ports, flood it with
// connections, slow bodies and work, and take places.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "DriveCore/common/Hex.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareBackend.h"
#include "DriveCore/sharing/ShareServer.h"
#include "sharing/ShareFixture.h"
#include "support/LoopbackPorts.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return "";
  }
};

class Client {
 public:
  explicit Client(std::uint16_t port, bool v6 = false)
      : fd_(testing_support::connectLoopback(v6 ? AF_INET6 : AF_INET, port)) {
    EXPECT_GE(fd_, 0);
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }
  void send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void setWait(std::chrono::milliseconds wait) {
    timeval limit{static_cast<time_t>(wait.count() / 1000),
                  static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // One answer; status 0 when the connection closed (or nothing came in time).
  Answer read() {
    Answer a;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return a;
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line = head.find("\r\n");
    a.status = std::stoi(head.substr(9, 3));
    std::size_t length = 0;
    while (line != std::string::npos) {
      const std::size_t next = head.find("\r\n", line + 2);
      const std::string h = head.substr(line + 2, next == std::string::npos ? next : next - line - 2);
      const std::size_t colon = h.find(": ");
      a.headers.emplace_back(h.substr(0, colon), h.substr(colon + 2));
      if (h.substr(0, colon) == "Content-Length") length = std::stoul(h.substr(colon + 2));
      line = next;
    }
    while (buffer_.size() < length) {
      if (!fill()) return Answer{};
    }
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }
  // Whether the server closed the connection (reads end) within the wait.
  bool closed() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
};

// Another user of this computer: a child process that drops root's ids for an unused uid and
// runs `body` with the read end of a pipe that the test closes (or its end closes) to stop it.
// `body` reports readiness by writing one byte to `ready`; it uses system calls only.
class OtherUser {
 public:
  explicit OtherUser(std::function<void(int stop, int ready)> body) {
    int stop[2], ready[2];
    EXPECT_EQ(::pipe(stop), 0);
    EXPECT_EQ(::pipe(ready), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(stop[1]);
      ::close(ready[0]);
      constexpr uid_t kStranger = 48'173;
      if (::setresgid(kStranger, kStranger, kStranger) != 0 ||
          ::setresuid(kStranger, kStranger, kStranger) != 0 || ::getuid() != kStranger) {
        ::_exit(2);
      }
      body(stop[0], ready[1]);
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    stop_ = stop[1];
    char byte = 0;
    ready_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherUser() { finish(); }
  // Tells it to stop and waits for it.
  void finish() {
    if (child_ <= 0) return;
    ::close(stop_);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(child_, &status, WNOHANG) != 0) {
        child_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child_, SIGKILL);  // stuck: never left behind
    ::waitpid(child_, &status, 0);
    child_ = 0;
  }
  bool ready() const { return ready_; }

  // Holds the loopback address of the family at the port until stopped.
  static std::function<void(int, int)> holding(int family, std::uint16_t port) {
    return [family, port](int stop, int ready) {
      const int fd = testing_support::bindLoopback(family, port);
      if (fd < 0 || ::listen(fd, 16) != 0) return;
      const char one = 1;
      [[maybe_unused]] const ssize_t n = ::write(ready, &one, 1);
      char byte;
      [[maybe_unused]] const ssize_t m = ::read(stop, &byte, 1);
    };
  }

 private:
  pid_t child_ = -1;
  int stop_ = -1;
  bool ready_ = false;
};

// A port free on both loopback addresses now.
std::uint16_t freePort() {
  const int fd = testing_support::bindLoopback(AF_INET, 0);
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string get(const std::string& path, const std::string& extra = "",
                const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:4810\r\n" + extra + "\r\n";
}

class ShareServerTest : public ShareFixture {
 protected:
  void SetUp() override {
    root_ = dir_.file("web");
    fs::create_directories(root_);
    std::ofstream(root_ + "/index.html") << "<!doctype html>";
    std::ofstream(root_ + "/app.js") << "go()";
    std::ofstream(root_ + "/.app.js") << "hidden";
    std::ofstream(root_ + "/app_1.js") << "x";
    std::ofstream(root_ + "/notes.txt") << "x";
    server_ = std::make_unique<ShareServer>(engine(), root_, options_, deadlines_);
    port_ = server_->start(0);
  }
  void TearDown() override { server_.reset(); }

  Answer ask(const std::string& request) { return askAt(port_, request); }
  static Answer askAt(std::uint16_t port, const std::string& request) {
    Client c(port);
    c.send(request);
    return c.read();
  }

  // Serves anew, over the engine the request was made in, and stages a file's meta there: the
  // request's Authorization header and the path of that file's parts.
  std::pair<std::string, std::string> serveWithAFileStaged(const ShareRecord& r) {
    server_ = std::make_unique<ShareServer>(engine(), root_, options_, deadlines_);
    port_ = server_->start(0);
    const std::string bearer =
        "Authorization: Bearer " + std::string(keysOf(r).bearer().view()) + "\r\n";
    const std::string upload = "/api/s/" + r.id + "/in/" + std::string(32, 'c') + "/";
    EXPECT_EQ(ask(get(upload + "meta", bearer + "Content-Length: 1\r\n", "PUT") + "m").status,
              200);
    return {bearer, upload};
  }

  std::string root_;
  LoopbackListener::Options options_;
  ShareServer::Deadlines deadlines_;
  std::unique_ptr<ShareServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ShareServerTest, RoutesAndTheHostCheck) {
  const struct {
    std::string request;
    int status;
    std::string body;  // the error object, or the start of the page
  } cases[] = {
      {get("/"), 200, "<!doctype html>"},
      {get("/s/abcdef"), 200, "<!doctype html>"},
      {get("/r/abcdef?x=1"), 200, "<!doctype html>"},
      {get("/s/abc%64ef"), 200, "<!doctype html>"},
      {get("/app.js"), 200, "go()"},
      {get("/s/abcde"), 404, R"({"error":"not-found"})"},
      {get("/x/abcdef"), 404, R"({"error":"not-found"})"},
      {get("/s/abcdef/more"), 404, R"({"error":"not-found"})"},
      {get("/.app.js"), 404, R"({"error":"not-found"})"},
      {get("/app_1.js"), 404, R"({"error":"not-found"})"},
      {get("/notes.txt"), 404, R"({"error":"not-found"})"},
      {get("/sub/app.js"), 404, R"({"error":"not-found"})"},
      {get("/missing.css"), 404, R"({"error":"not-found"})"},
      {get("/a%zz"), 404, R"({"error":"not-found"})"},
      {get("/", "", "POST"), 405, R"({"error":"method"})"},
      {get("/app.js", "", "POST"), 405, R"({"error":"method"})"},
      {get("/", "", "get"), 405, R"({"error":"method"})"},
      {"GET / HTTP/1.1\r\nHost: LOCALHOST:4810\r\n\r\n", 200, "<!doctype html>"},
      {"GET / HTTP/1.1\r\nHost: [::1]:4810\r\n\r\n", 200, "<!doctype html>"},
      // The names of shares' own origins, below localhost.
      {"GET / HTTP/1.1\r\nHost: abcdef12.localhost:4810\r\n\r\n", 200, "<!doctype html>"},
      {"GET / HTTP/1.1\r\nHost: ABCDEF.LOCALHOST\r\n\r\n", 200, "<!doctype html>"},
      {"GET / HTTP/1.1\r\nHost: abcde.localhost\r\n\r\n", 421, R"({"error":"wrong-host"})"},
      {"GET / HTTP/1.1\r\nHost: a.abcdef.localhost\r\n\r\n", 421, R"({"error":"wrong-host"})"},
      {"GET / HTTP/1.1\r\nHost: abcdef.localhost.evil.example\r\n\r\n", 421,
       R"({"error":"wrong-host"})"},
      {"GET / HTTP/1.1\r\n\r\n", 421, R"({"error":"wrong-host"})"},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421, R"({"error":"wrong-host"})"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", 421, R"({"error":"wrong-host"})"},
      {"GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 421, R"({"error":"wrong-host"})"},
      {"GET  /app.js   HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "go()"},
  };
  for (const auto& c : cases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.status, c.status) << c.request;
    EXPECT_EQ(a.body, c.body) << c.request;
    // Every routed reply carries the four security headers, in order, before the framing; a
    // page, and a page path that is not ours, also tell the browser to clear what the origin
    // holds.
    const std::size_t at =
        c.body == R"({"error":"not-found"})" || c.body.rfind("<!doctype", 0) == 0 ? 2 : 1;
    ASSERT_EQ(a.headers.size(), 6u + at) << c.request;
    if (at == 2) {
      EXPECT_EQ(a.headers[1].first, "Clear-Site-Data");
    }
    EXPECT_EQ(a.headers[at].first, "X-Content-Type-Options");
    EXPECT_EQ(a.headers[at + 1],
              (std::pair<std::string, std::string>{"Referrer-Policy", "no-referrer"}));
    EXPECT_EQ(a.headers[at + 2],
              (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_EQ(a.headers[at + 3].second, ShareServer::contentSecurityPolicy);
    EXPECT_EQ(a.headers[at + 5].first, "Connection");
  }
  const Answer page = ask(get("/"));
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  const Answer head = ask(get("/", "", "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "0");
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ShareServerTest, TheParserRefusesWhatItCannotTakeAndCloses) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /" + std::string(32769, 'a'), 431},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"PUT / HTTP/1.1\r\n" + host + "Content-Length: 1114113\r\n\r\n", 413},
      {"PUT / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
      {"PUT / HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n", 400},
      {"GET /\r\n" + host + "\r\n", 400},
      {"GET / HTTP/2\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X: \xff\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.request);
    const Answer a = client.read();
    EXPECT_EQ(a.status, c.status) << c.request.substr(0, 60);
    EXPECT_EQ(a.body, R"({"error":"bad-request"})");
    EXPECT_EQ(a.headers.size(), 3u);  // Content-Type and the framing: no security headers
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_TRUE(client.closed());
  }
  // Exactly 32768 bytes before the blank line are taken.
  std::string head = "GET / HTTP/1.1\r\n" + host + "X: ";
  head += std::string(32768 - head.size(), 'x');
  EXPECT_EQ(ask(head + "\r\n\r\n").status, 200);
  // A body of the largest size passes the parser. The route refuses it on its head and leaves
  // it unread, so the head goes alone: a body sent after it would meet the reset of a
  // connection closed with bytes unread. A signed length is read.
  EXPECT_EQ(ask("PUT / HTTP/1.1\r\n" + host + "Content-Length: 1114112\r\n\r\n").status, 405);
  Client plus(port_);
  plus.send("PUT / HTTP/1.1\r\n" + host + "Content-Length: +5\r\n\r\n12345" + get("/app.js"));
  EXPECT_EQ(plus.read().status, 405);
  EXPECT_EQ(plus.read().body, "go()");
}

TEST_F(ShareServerTest, KeepAlivePipeliningAndClosing) {
  {
    Client c(port_);
    c.send(get("/app.js") + get("/"));  // two requests in one write
    const Answer first = c.read();
    const Answer second = c.read();
    EXPECT_EQ(first.body, "go()");
    EXPECT_EQ(first.header("Connection"), "keep-alive");
    EXPECT_EQ(second.body, "<!doctype html>");
    // A body split over several writes is assembled first.
    c.send("PUT /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 6\r\n\r\nabc");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send("def");
    EXPECT_EQ(c.read().status, 405);
  }
  const struct {
    std::string request;
  } closing[] = {{"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n"},
                 {"GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"},
                 {"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: ClOsE\r\n\r\n"}};
  for (const auto& c : closing) {
    Client client(port_);
    client.send(c.request);
    const Answer a = client.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_TRUE(client.closed());
  }
  // A peer that stops sending after a whole request still gets its answer.
  Client half(port_);
  half.send(get("/app.js"));
  half.shutdownWrite();
  EXPECT_EQ(half.read().body, "go()");
  EXPECT_TRUE(half.closed());
  // The IPv6 loopback listener answers on the same port.
  Client v6(port_, true);
  v6.send(get("/app.js"));
  EXPECT_EQ(v6.read().body, "go()");
}

TEST_F(ShareServerTest, TheShareApiInFrontOfTheEngine) {
  const ItemRecord f = file(Catalog::rootID, "a.txt", pattern(70));
  const ShareRecord l = link(f.id);
  server_ = std::make_unique<ShareServer>(engine(), root_);  // the fixture reopened the engine
  port_ = server_->start(0);
  const std::string bearer = "Authorization: Bearer " + std::string(keysOf(l).bearer().view()) + "\r\n";
  const std::string api = "/api/s/" + l.id;

  const Answer info = ask(get(api));
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"iterations":3,"kind":"link","password":true,"salt":")" +
                           base64URL(l.salt) + R"("})");
  EXPECT_EQ(ask(get(api, "", "HEAD")).body, "");
  EXPECT_EQ(ask(get(api, "", "POST")).status, 405);

  const Answer manifest = ask(get(api + "/manifest", bearer));
  ASSERT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.header("Content-Type"), "application/octet-stream");
  const ShareManifest m = decodeManifest(keysOf(l).openManifest(bytesOf(manifest.body), l.id));
  const std::string object = *m.files.at(0).id;
  const Answer chunk = ask(get(api + "/c/" + object + "/0", bearer));
  EXPECT_EQ(chunk.status, 200);
  EXPECT_EQ(bytesOf(chunk.body), store_->get("c/" + object + "/0"));

  // Tokens: missing, wrong prefix, wrong length are refused before the route; padding is fine.
  const std::string padded =
      "Authorization: Bearer " + std::string(keysOf(l).bearer().view()) + "=\r\n";
  const std::string shortToken = "Authorization: Bearer " + base64URL(Bytes(31, 1)) + "\r\n";
  const std::string longToken = "Authorization: Bearer " + base64URL(Bytes(33, 1)) + "\r\n";
  const std::string lower = "Authorization: bearer " + std::string(keysOf(l).bearer().view()) + "\r\n";
  const struct {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {get(api + "/manifest"), 401, R"({"error":"denied"})"},
      {get(api + "/manifest", lower), 401, R"({"error":"denied"})"},
      {get(api + "/manifest", shortToken), 401, R"({"error":"denied"})"},
      {get(api + "/manifest", longToken), 401, R"({"error":"denied"})"},
      {get(api + "/nothing"), 401, R"({"error":"denied"})"},
      {get(api + "/manifest", padded), 200, ""},
      {get(api + "/manifest", bearer, "POST"), 404, R"({"error":"not-found"})"},
      {get(api + "/c/" + object + "/-1", bearer), 400,
       R"({"error":"refused","message":"bad chunk"})"},
      {get(api + "/in/" + object + "/meta", bearer, "PUT"), 400,
       R"({"error":"refused","message":"not a file request"})"},
      {get(api + "/in/" + object + "/done", bearer, "PUT"), 405, R"({"error":"method"})"},
      {get(api + "/in/" + object + "/3", bearer, "POST"), 405, R"({"error":"method"})"},
      {get("/api/s/abcde"), 404, R"({"error":"not-found"})"},
      {get("/api/s/abc_def"), 404, R"({"error":"not-found"})"},
      {get("/api/s/nosuchshare"), 404, R"({"error":"gone"})"},
      {get("/api/s/nosuchshare/manifest", bearer), 404, R"({"error":"gone"})"},
  };
  for (const auto& c : cases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.status, c.status) << c.request;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.request;
    }
  }
}

TEST_F(ShareServerTest, UploadsThroughTheApiLandInTheRequestsFolder) {
  const ShareRecord r = request("Inbox/2026");
  server_ = std::make_unique<ShareServer>(engine(), root_);
  port_ = server_->start(0);
  const std::string bearer = "Authorization: Bearer " + std::string(keysOf(r).bearer().view()) + "\r\n";
  const SealedUpload up = sealUpload(keysOf(r), "n/a.txt", pattern(1'048'576 + 9));
  const std::string base = "/api/s/" + r.id + "/in/" + up.hexID + "/";
  const auto put = [&](const std::string& path, const Bytes& body, const std::string& method) {
    return ask(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + bearer +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               std::string(body.begin(), body.end()));
  };
  EXPECT_EQ(put(base + "meta", up.meta, "PUT").body, R"({"ok":true})");
  // A client that waits to be told to send its body is told once the head is taken; one of
  // HTTP/1.0 is not (it cannot read an interim answer).
  {
    Client c(port_);
    c.send("PUT " + base + "+1 HTTP/1.1\r\nHost: localhost\r\n" + bearer +
           "Expect: 100-Continue\r\nContent-Length: " + std::to_string(up.pieces[1].size()) +
           "\r\n\r\n");
    const Answer interim = c.read();
    EXPECT_EQ(interim.status, 100);
    EXPECT_TRUE(interim.headers.empty());
    c.send(std::string(up.pieces[1].begin(), up.pieces[1].end()));
    const Answer answer = c.read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
  }
  {
    Client c(port_);
    c.setWait(std::chrono::milliseconds(300));
    c.send("PUT " + base + "+1 HTTP/1.0\r\nHost: localhost\r\n" + bearer +
           "Expect: 100-continue\r\nContent-Length: 1\r\n\r\n");
    EXPECT_EQ(c.read().status, 0) << "an interim answer to HTTP/1.0";
  }
  EXPECT_EQ(put(base + "0", up.pieces[0], "PUT").status, 200);
  EXPECT_EQ(put(base + "done", bytesOf("{}"), "POST").status, 200);
  for (int i = 0; i < 500 && engine().record(r.id)->received == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(treeOf(requests()), std::vector<std::string>{"Inbox-2026/n-a.txt=1048585"});
}

// The requests of one file sent into a request: meta, its pieces, done; each on a connection
// of its own.
std::vector<std::string> uploadRequests(const ShareRecord& r, const ShareKeys& keys,
                                        const SealedUpload& up) {
  const std::string bearer = "Authorization: Bearer " + std::string(keys.bearer().view()) + "\r\n";
  const std::string base = "/api/s/" + r.id + "/in/" + up.hexID + "/";
  std::vector<std::tuple<std::string, Bytes, std::string>> parts{{base + "meta", up.meta, "PUT"}};
  for (std::size_t i = 0; i < up.pieces.size(); ++i) {
    parts.emplace_back(base + std::to_string(i), up.pieces[i], "PUT");
  }
  parts.emplace_back(base + "done", bytesOf("{}"), "POST");
  std::vector<std::string> requests;
  for (const auto& [path, body, method] : parts) {
    requests.push_back(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer +
                       "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + std::string(body.begin(), body.end()));
  }
  return requests;
}

// Sends each request from another user of this computer; the status of each answer (0: none).
std::vector<int> sentByStranger(std::uint16_t port, const std::vector<std::string>& requests) {
  int answers[2];
  EXPECT_EQ(::pipe(answers), 0);
  OtherUser sender([&requests, port, out = answers[1]](int, int ready) {
    for (const std::string& request : requests) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      const timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string answer;
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, n);
      }
      ::close(fd);
      const std::uint16_t status =
          answer.size() >= 12 ? static_cast<std::uint16_t>(std::atoi(answer.c_str() + 9)) : 0;
      [[maybe_unused]] const ssize_t m = ::write(out, &status, sizeof status);
    }
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(ready, &one, 1);
  });
  ::close(answers[1]);
  EXPECT_TRUE(sender.ready());
  std::vector<int> statuses;
  std::uint16_t status = 0;
  while (statuses.size() < requests.size() && ::read(answers[0], &status, sizeof status) == 2) {
    statuses.push_back(status);
  }
  ::close(answers[0]);
  return statuses;
}

// Another user of this computer who holds a request's link sends files into folders that
// symbolic links hold, the request's own folder among them: nothing is written where a link
// points, nothing waits in the inbox, and "done" is answered only once the file is filed (in
// the free folder beside the link). A file that cannot be filed is refused with the reason.
TEST_F(ShareServerTest, ASenderIsToldWhetherItsFileWasFiledAndNeverThroughALink) {
  const ShareRecord r = request("Drop");
  const ShareRecord linked = request("Linked");
  server_ = std::make_unique<ShareServer>(engine(), root_);  // over the engine reopened
  port_ = server_->start(0);
  const std::string outside = dir_.file("outside");
  fs::create_directories(outside);
  fs::create_directories(requests() + "/Drop");
  fs::create_directory_symlink(outside, requests() + "/Drop/Escape");
  fs::create_directory_symlink(outside, requests() + "/Linked");

  const std::vector<int> ok{200, 200, 200};
  const std::vector<std::string> escape{"Escape"};
  EXPECT_EQ(sentByStranger(port_, uploadRequests(r, keysOf(r),
                                                 sealUpload(keysOf(r), "a.txt", pattern(9), escape))),
            ok);
  EXPECT_EQ(sentByStranger(port_, uploadRequests(linked, keysOf(linked),
                                                 sealUpload(keysOf(linked), "b.txt", pattern(7)))),
            ok);
  // Filed when "done" is answered, not some time later.
  EXPECT_EQ(treeOf(requests() + "/Drop"), std::vector<std::string>{"Escape 2/a.txt=9"});
  EXPECT_EQ(treeOf(requests() + "/Linked 2"), std::vector<std::string>{"b.txt=7"});
  EXPECT_TRUE(treeOf(outside).empty()) << treeOf(outside).front();
  EXPECT_EQ(engine().record(r.id)->received, 1);

  // A piece left out: "done" is refused with what went wrong, and nothing of it stays.
  std::vector<std::string> lacking =
      uploadRequests(r, keysOf(r), sealUpload(keysOf(r), "c.txt", pattern(1'048'576 + 1)));
  lacking.erase(lacking.begin() + 1);
  const Answer done = [&] {
    const std::vector<std::string> first(lacking.begin(), lacking.end() - 1);
    EXPECT_EQ(sentByStranger(port_, first), (std::vector<int>{200, 200}));
    return ask(lacking.back());
  }();
  EXPECT_EQ(done.status, 400);
  EXPECT_EQ(done.body, R"({"error":"refused","message":"part 0 is missing"})");
  EXPECT_TRUE(namesIn(inbox() + "/" + r.id).empty());
  EXPECT_TRUE(namesIn(inbox() + "/" + linked.id).empty());
  EXPECT_EQ(engine().record(r.id)->received, 1);
}

// A body the server would refuse is never read: the refusal comes as soon as the head is in,
// and the connection closes, before the peer has sent a byte of the body.
TEST_F(ShareServerTest, ABodyThatWouldBeRefusedIsNeverRead) {
  const ShareRecord r = request("In");
  const ShareRecord l = link(file(Catalog::rootID, "a.txt", pattern(3)).id);
  server_ = std::make_unique<ShareServer>(engine(), root_);  // over the engine reopened
  port_ = server_->start(0);
  const auto bearer = [this](const ShareRecord& share) {
    return "Authorization: Bearer " + std::string(keysOf(share).bearer().view()) + "\r\n";
  };
  const std::string wrong = "Authorization: Bearer " + base64URL(Bytes(32, 7)) + "\r\n";
  const std::string staged = std::string(32, 'a');
  const std::string fresh = std::string(32, 'b');
  ASSERT_EQ(ask("PUT /api/s/" + r.id + "/in/" + staged + "/meta HTTP/1.1\r\nHost: localhost\r\n" +
                bearer(r) + "Content-Length: 1\r\n\r\nm")
                .status,
            200);
  const std::string in = "/api/s/" + r.id + "/in/";
  const std::string piece = "Content-Length: 1048592\r\n";
  const struct {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {get(in + staged + "/0", piece, "PUT"), 401, R"({"error":"denied"})"},
      {get(in + staged + "/0", wrong + piece, "PUT"), 401, R"({"error":"denied"})"},
      {get("/api/s/nosuchshare/in/" + staged + "/0", bearer(r) + piece, "PUT"), 404,
       R"({"error":"gone"})"},
      {get("/api/s/" + l.id + "/in/" + staged + "/0", bearer(l) + piece, "PUT"), 400,
       R"({"error":"refused","message":"not a file request"})"},
      {get(in + fresh + "/0", bearer(r) + piece, "PUT"), 400,
       R"({"error":"refused","message":"no such file"})"},
      {get(in + staged + "/0", bearer(r) + "Content-Length: 1048593\r\n", "PUT"), 400,
       R"({"error":"refused","message":"bad chunk"})"},
      {get(in + fresh + "/meta", bearer(r) + "Content-Length: 8193\r\n", "PUT"), 400,
       R"({"error":"refused","message":"too long"})"},
      {get("/", piece, "POST"), 405, R"({"error":"method"})"},
      {get("/x/y", piece), 404, R"({"error":"not-found"})"},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.request);  // the head alone
    const Answer a = client.read();
    EXPECT_EQ(a.status, c.status) << c.request;
    EXPECT_EQ(a.body, c.body) << c.request;
    EXPECT_EQ(a.header("Connection"), "close") << c.request;
    EXPECT_TRUE(client.closed()) << c.request;
  }
  // What the head lets through has its body read.
  EXPECT_EQ(ask(get(in + staged + "/0", bearer(r) + "Content-Length: 1\r\n", "PUT") + "p").status,
            200);
}

// A connection to the loopback address of the family at the port (-1: none).
int connectTo(std::uint16_t port, int family = AF_INET) {
  return testing_support::connectLoopback(family, port);
}

// Opens `count` connections that each send `bytes` (the other user's children use it).
void openSending(std::uint16_t port, const std::string& bytes, int* sockets, int count) {
  for (int i = 0; i < count; ++i) {
    sockets[i] = connectTo(port);
    if (sockets[i] >= 0) ::send(sockets[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

// An other user's child says it is ready and waits to be told to stop.
void readyUntilStopped(int stop, int ready) {
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(ready, &one, 1);
  char byte;
  [[maybe_unused]] const ssize_t m = ::read(stop, &byte, 1);
}

// Whether the server closed the connection (without waiting).
bool closedByServer(int fd) {
  char byte;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// One request on a connection of its own, and how long its answer took.
std::pair<Answer, std::chrono::milliseconds> timed(std::uint16_t port, const std::string& request) {
  const auto begun = std::chrono::steady_clock::now();
  Client c(port);
  c.setWait(std::chrono::seconds(30));
  c.send(request);
  Answer answer = c.read();
  return {std::move(answer), std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - begun)};
}

// Another user of this computer who holds a request's link floods the page server as it runs in
// the app: 2,000 connections that send the first byte of a head, and 500 that send the head of
// a part and then trickle its body, a byte every half second, each reopened as soon as the
// server closes it (heads are given a second here, so that they do). Meanwhile a GET and a
// 3 MiB upload through the link from someone else are each answered at once.
class ShareServerFloodTest : public ShareServerTest {
 protected:
  ShareServerFloodTest() { deadlines_.head = std::chrono::seconds(1); }
};

TEST_F(ShareServerFloodTest, HalfOpenHeadsAndSlowBodiesOfAnotherUserKeepNoOneWaiting) {
  constexpr int kHeads = 2000, kBodies = 500;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 4096) GTEST_SKIP() << "this process may open only " << limit.rlim_max;
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  const ShareRecord r = request("In");
  const auto [bearer, upload] = serveWithAFileStaged(r);
  const std::string head = get(upload + "0", bearer + "Content-Length: 1048592\r\n", "PUT");
  const std::uint16_t port = port_;
  int reports[2];
  ASSERT_EQ(::pipe(reports), 0);
  OtherUser stranger([&head, port, out = reports[1]](int stop, int ready) {
    static int heads[kHeads], bodies[kBodies];
    const auto openHead = [port] {
      const int fd = connectTo(port);
      if (fd >= 0 && ::send(fd, "G", 1, MSG_NOSIGNAL) != 1) {
        ::close(fd);
        return -1;
      }
      return fd;
    };
    const auto openBody = [port, &head] {
      const int fd = connectTo(port);
      if (fd >= 0 && ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) !=
                         static_cast<ssize_t>(head.size())) {
        ::close(fd);
        return -1;
      }
      return fd;
    };
    for (int& fd : heads) fd = openHead();
    for (int& fd : bodies) fd = openBody();
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(ready, &one, 1);
    // Every 100 ms: a fifth of the bodies get a byte, and what the server closed is opened
    // again, at most 200 a round (the server then evicts as many).
    pollfd wait{stop, POLLIN, 0};
    long total = 0;
    for (int round = 0; ::poll(&wait, 1, 100) == 0; ++round) {
      int reopened = 0;
      for (int& fd : heads) {
        if ((fd < 0 || closedByServer(fd)) && reopened < 200) {
          if (fd >= 0) ::close(fd);
          fd = openHead();
          ++reopened;
        }
      }
      for (int i = 0; i < kBodies; ++i) {
        int& fd = bodies[i];
        if ((fd < 0 || closedByServer(fd)) && reopened < 200) {
          if (fd >= 0) ::close(fd);
          fd = openBody();
          ++reopened;
        } else if (fd >= 0 && i % 5 == round % 5) {
          ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      total += reopened;
    }
    [[maybe_unused]] const ssize_t m = ::write(out, &total, sizeof total);
  });
  ::close(reports[1]);
  ASSERT_TRUE(stranger.ready());
  // All of it held (the server takes in what the backlog holds at its own pace).
  for (int i = 0; i < 3000 && server_->connections() < kHeads + kBodies; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(server_->connections(), kHeads + kBodies) << "the flood did not land";

  // What someone else asks meanwhile: at once, and once heads have been closed and reopened.
  const SealedUpload up = sealUpload(keysOf(r), "big.bin", pattern(3 * 1'048'576, 4));
  std::chrono::milliseconds slowest{0};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto [info, took] = timed(port_, get("/api/s/" + r.id));
    EXPECT_EQ(info.status, 200);
    slowest = std::max(slowest, took);
    if (pass == 1) break;
    for (const std::string& request : uploadRequests(r, keysOf(r), up)) {
      const auto [answer, partTook] = timed(port_, request);
      EXPECT_EQ(answer.status, 200) << request.substr(0, request.find('\r'));
      slowest = std::max(slowest, partTook);
    }
  }
  EXPECT_GE(server_->connections(), kBodies + kHeads / 2) << "the flood stopped";
  stranger.finish();
  long reopened = 0;
  EXPECT_EQ(::read(reports[0], &reopened, sizeof reopened), static_cast<ssize_t>(sizeof reopened));
  ::close(reports[0]);
  EXPECT_GT(reopened, 0) << "nothing of the flood was closed and opened again";
  std::cout << "connections of the flood opened again: " << reopened << "\n";
  // Answered at once: well within a second on an idle machine. The bound leaves room for a
  // loaded machine running this under the address checker.
  EXPECT_LT(slowest, std::chrono::seconds(3));
  RecordProperty("slowestMilliseconds", static_cast<int>(slowest.count()));
  std::cout << "slowest answer during the flood: " << slowest.count() << " ms\n";
  for (int i = 0; i < 500 && engine().record(r.id)->received == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(treeOf(requests()), std::vector<std::string>{"In/big.bin=3145728"});
}

// When places run short the connection that goes is the one nearest its deadline of the user
// who holds the most: another user's oldest idle connection, not an older one of someone else.
class ShareServerPlacesTest : public ShareServerTest {
 protected:
  ShareServerPlacesTest() { options_.maxConnections = 8; }
};

TEST_F(ShareServerPlacesTest, TheHeaviestUsersOldestConnectionMakesRoom) {
  Client mine(port_);  // the oldest of all
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int outcome[2];
  ASSERT_EQ(::pipe(outcome), 0);
  const std::uint16_t port = port_;
  OtherUser stranger([port, out = outcome[1]](int stop, int ready) {
    int sockets[7];
    for (int& fd : sockets) {
      fd = connectTo(port);
      ::usleep(20'000);  // an order of arrival
    }
    readyUntilStopped(stop, ready);
    // Which were closed, a bit each.
    char closed = 0;
    for (int i = 0; i < 7; ++i)
      if (sockets[i] < 0 || closedByServer(sockets[i])) closed |= static_cast<char>(1 << i);
    [[maybe_unused]] const ssize_t k = ::write(out, &closed, 1);
  });
  ::close(outcome[1]);
  ASSERT_TRUE(stranger.ready());
  for (int i = 0; i < 500 && server_->connections() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->connections(), 8);
  // Taking the last place closes one: the stranger's first.
  Client next(port_);
  next.send(get("/app.js"));
  EXPECT_EQ(next.read().body, "go()");
  mine.send(get("/app.js"));
  EXPECT_EQ(mine.read().body, "go()") << "the other user's connections were kept over this one";
  stranger.finish();  // it says which of its connections were closed
  char closed = 0;
  ASSERT_EQ(::read(outcome[0], &closed, 1), 1);
  ::close(outcome[0]);
  EXPECT_EQ(closed, 1) << "closed: " << static_cast<int>(closed);
}

// Memory runs short the same way: another user's bodies, sent nearly whole and then held,
// are what goes when someone else's upload needs the room, not that upload.
class ShareServerMemoryTest : public ShareServerTest {
 protected:
  ShareServerMemoryTest() { options_.memory = std::size_t{3} << 20; }
};

TEST_F(ShareServerMemoryTest, TheHeaviestUsersBodiesMakeRoomForAnotherUpload) {
  const ShareRecord r = request("In");
  const auto [bearer, upload] = serveWithAFileStaged(r);
  // Each body 900 KB of its 1 MiB: four of them hold more than the server may.
  const std::string held = get(upload + "0", bearer + "Content-Length: 1048576\r\n", "PUT") +
                           std::string(900'000, 'x');
  const std::uint16_t port = port_;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  OtherUser stranger([&held, port, out = report[1]](int stop, int ready) {
    int sockets[4];
    openSending(port, held, sockets, 4);
    readyUntilStopped(stop, ready);
    char closed = 0;
    for (const int fd : sockets) closed += fd < 0 || closedByServer(fd) ? 1 : 0;
    [[maybe_unused]] const ssize_t k = ::write(out, &closed, 1);
  });
  ::close(report[1]);
  ASSERT_TRUE(stranger.ready());
  // All four bodies in (or made room for).
  for (int i = 0; i < 500 && server_->connections() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const SealedUpload up = sealUpload(keysOf(r), "one.bin", pattern(1'000'000, 6));
  for (const std::string& request : uploadRequests(r, keysOf(r), up)) {
    const auto [answer, took] = timed(port_, request);
    EXPECT_EQ(answer.status, 200) << request.substr(0, request.find('\r'));
  }
  stranger.finish();
  char closed = 0;
  ASSERT_EQ(::read(report[0], &closed, 1), 1);
  ::close(report[0]);
  // 3.6 MB of theirs and then 1 MB of the upload, in 3 MiB: two of theirs went.
  EXPECT_GE(closed, 2) << "the server held more than it may";
}

class ShareServerIdleTest : public ShareServerTest {
 protected:
  ShareServerIdleTest() { options_.idle = std::chrono::milliseconds(300); }
};

TEST_F(ShareServerIdleTest, AConnectionIdleTooLongIsClosed) {
  Client silent(port_);
  Client halfway(port_);
  halfway.send("GET / HTTP/1.1\r\nHost: localhost\r\n");
  Client answered(port_);
  answered.send(get("/app.js"));
  EXPECT_EQ(answered.read().body, "go()");
  EXPECT_TRUE(silent.closed());
  EXPECT_TRUE(halfway.closed());
  EXPECT_TRUE(answered.closed());
}

TEST_F(ShareServerTest, AStartOnATakenPortSaysWhyAndAStopEndsConnections) {
  ShareServer second(engine(), root_);
  try {
    second.start(port_);
    ADD_FAILURE() << "started on a taken port";
  } catch (const ShareProblem& problem) {
    EXPECT_EQ(problem.message().rfind("The page server could not use port " + std::to_string(port_) + ": ", 0), 0u)
        << problem.message();
  }
  EXPECT_FALSE(second.listening());
  Client open(port_);
  open.send(get("/app.js"));
  EXPECT_EQ(open.read().status, 200);
  server_->stop();
  EXPECT_TRUE(open.closed());
  EXPECT_FALSE(server_->listening());
  EXPECT_EQ(server_->port(), port_);
  EXPECT_EQ(server_->start(port_), port_);  // again, on the same port
}

// A port another user of this computer holds on either loopback address is never taken: a
// link's name reaches both, and the half held by someone else would hand them the link, its
// secret included. A port the system chooses is one held on both; links name it with an origin
// of their share's own, below localhost.
TEST_F(ShareServerTest, APortHeldByAnotherUserOnEitherAddressIsNeverTaken) {
  for (const int family : {AF_INET6, AF_INET}) {
    const std::uint16_t port = freePort();
    OtherUser holder(OtherUser::holding(family, port));
    ASSERT_TRUE(holder.ready()) << "another user could not take port " << port;
    ShareServer ours(engine(), root_);
    try {
      ours.start(port);
      ADD_FAILURE() << "started on a port another user holds (family " << family << ")";
    } catch (const ShareProblem& problem) {
      EXPECT_EQ(problem.message(), "The page server could not use port " + std::to_string(port) +
                                       ": " + std::strerror(EADDRINUSE));
    }
    EXPECT_FALSE(ours.listening());
    EXPECT_EQ(connectTo(port, family == AF_INET ? AF_INET6 : AF_INET), -1)
        << "a half of the port stayed open";
  }
  ShareServer ours(engine(), root_);
  const std::uint16_t chosen = ours.start(0);
  EXPECT_EQ(ShareServer::linkBase(chosen, "AbCdEf12"),
            "http://abcdef12.localhost:" + std::to_string(chosen));
  for (const int family : {AF_INET, AF_INET6}) {
    const int fd = connectTo(chosen, family);
    ASSERT_GE(fd, 0) << family;
    ::close(fd);
  }
  Client v6(chosen, true);
  v6.send("GET / HTTP/1.1\r\nHost: abcdef12.localhost:" + std::to_string(chosen) + "\r\n\r\n");
  EXPECT_EQ(v6.read().body, "<!doctype html>");
}

// Work that blocks (the engine's) runs on a few workers, which take the users in turn: another
// user's 200 requests, each keeping a worker for 50 ms, keep someone else's waiting no longer
// than the jobs already running (in arrival order it would wait for all of them, 2.5 s).
class SlowInfo : public ShareBackend {
 public:
  explicit SlowInfo(ShareBackend& engine) : engine_(engine) {}
  ShareAnswer<ShareInfo> info(std::string_view id) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return engine_.info(id);
  }
  ShareAnswer<Bytes> manifest(std::string_view id, const SecretBytes& auth) override {
    return engine_.manifest(id, auth);
  }
  ShareAnswer<Bytes> chunk(std::string_view id, const SecretBytes& auth, std::string_view object,
                           std::int64_t index) override {
    return engine_.chunk(id, auth, object, index);
  }
  ShareAnswer<Bytes> admit(std::string_view id, const SecretBytes& auth, std::string_view file,
                           SharePart part, std::uint64_t length) override {
    return engine_.admit(id, auth, file, part, length);
  }
  ShareAnswer<Bytes> receive(std::string_view id, const SecretBytes& auth, std::string_view file,
                             SharePart part, const Bytes& body) override {
    return engine_.receive(id, auth, file, part, body);
  }

 private:
  ShareBackend& engine_;
};

TEST_F(ShareServerTest, AnotherUsersFloodOfSlowWorkKeepsNoOneElseWaiting) {
  const ShareRecord l = link(file(Catalog::rootID, "a.txt", pattern(3)).id);
  SlowInfo slow(engine());
  server_ = std::make_unique<ShareServer>(slow, root_);  // 4 workers
  port_ = server_->start(0);
  const std::string info = get("/api/s/" + l.id);
  const std::uint16_t port = port_;
  OtherUser stranger([&info, port](int stop, int ready) {
    static int sockets[200];
    openSending(port, info, sockets, 200);
    readyUntilStopped(stop, ready);
  });
  ASSERT_TRUE(stranger.ready());
  // Their requests are all in before ours.
  for (int i = 0; i < 500 && server_->connections() < 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto [answer, took] = timed(port_, info);
  EXPECT_EQ(answer.status, 200);
  EXPECT_LT(took, std::chrono::milliseconds(1500)) << "waited behind the other user's work";
  std::cout << "answered behind another user's 200 jobs in " << took.count() << " ms\n";
  server_.reset();  // before the backend it answers from goes
}

// Whoever held this address before (another user, while the server was down) may have left a
// service worker or long-cached scripts for the origin in the browser. Every page we serve,
// every path we never serve, and every fetch of a worker's script under any path (the browser's
// update check of a worker it holds, or a new registration) tell the browser to drop what the
// origin holds; our scripts and the API, fetched by our own page, clear nothing.
TEST_F(ShareServerTest, WhatAnotherLeftForTheOriginIsClearedAtTheFirstChance) {
  const std::string clear = "\"cache\", \"storage\"";
  const std::string worker = "Service-Worker: script\r\n";
  const struct {
    std::string request;
    int status;
    bool clears;
  } cases[] = {
      {get("/"), 200, true},
      {get("/s/abcdef"), 200, true},
      {get("/r/abcdef"), 200, true},
      {get("/index.html"), 200, true},
      {get("/sw.js"), 404, true},
      {get("/x/y"), 404, true},
      {get("/app.js"), 200, false},
      {get("/api/s/abcdefghij/manifest"), 401, false},
      {get("/api/s/abcdefghij"), 404, false},
      {get("/app.js", worker), 404, true},
      {get("/", worker), 404, true},
      {get("/s/abcdef", worker), 404, true},
      {get("/api/s/abcdefghij", worker), 404, true},
  };
  for (const auto& c : cases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.status, c.status) << c.request;
    EXPECT_EQ(a.header("Clear-Site-Data"), c.clears ? clear : "") << c.request;
    if (c.request.find(worker) != std::string::npos) {
      EXPECT_EQ(a.body, R"({"error":"not-found"})") << c.request;
    }
  }
}

// Another user's connections cannot keep the page server from others: a request must arrive
// whole within its deadline however slowly its bytes trickle in, and when every place is taken
// the connection idle longest goes.
class ShareServerSlowPeersTest : public ShareServerTest {
 protected:
  ShareServerSlowPeersTest() {
    options_.maxConnections = 8;
    deadlines_.head = std::chrono::milliseconds(1000);
    deadlines_.body = std::chrono::milliseconds(1000);
  }
};

TEST_F(ShareServerSlowPeersTest, PeersThatHoldEveryPlaceDoNotKeepOthersOut) {
  for (const bool trickle : {false, true}) {
    const std::uint16_t port = port_;
    OtherUser stranger([port, trickle](int stop, int ready) {
      int sockets[8];
      for (int& fd : sockets) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        if (trickle) ::send(fd, "G", 1, MSG_NOSIGNAL);  // busy from the start
        ::usleep(20'000);
      }
      const char one = 1;
      [[maybe_unused]] const ssize_t n = ::write(ready, &one, 1);
      // One byte of a request's head on each, every 300 ms, until told to stop.
      pollfd wait{stop, POLLIN, 0};
      while (::poll(&wait, 1, 300) == 0) {
        if (!trickle) continue;
        for (const int fd : sockets) ::send(fd, "G", 1, MSG_NOSIGNAL);
      }
    });
    ASSERT_TRUE(stranger.ready());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Client next(port_);
    next.setWait(std::chrono::seconds(4));  // the idle limit is 30 s
    next.send(get("/app.js"));
    EXPECT_EQ(next.read().body, "go()") << (trickle ? "trickling" : "idle") << " peers held it";
  }
}

}  // namespace
}  // namespace drive::share_test
