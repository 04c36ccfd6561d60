/*
 * Runs HttpClient against small servers on the loopback address and checks both ends: what arrived
 * at the server and what the caller got back or had thrown at it. PlainServer hands out queued
 * answers first and falls back to its own 200, so a test scripts failures by queueing them before
 * it sends. Tests about retries take their client from RecordingSleep, whose recorded pauses show
 * how often and after what delay a request was repeated. Connection limits are judged by the peak
 * of overlapping requests and by the distinct remote ports the server saw.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/HttpError.h"
#include "support/FakeHttpServer.h"
#include "support/RawHttpServer.h"
#include "support/RecordingSleep.h"

namespace {

using drive::HttpClient;
using drive::HttpError;
using drive::HttpRequest;
using testing_support::FakeHttpServer;
using testing_support::RecordingSleep;
using namespace std::chrono_literals;

// Answers 200 with a fixed body; while `hold` is set each request waits until released, so
// that requests overlap and the limit on connections shows.
class PlainServer : public FakeHttpServer {
 public:
  // Members are initialized before the constructor body runs, so a request arriving right after
  // start finds the lock and counters ready and reaches this class's handle.
  PlainServer() { start(); }
  ~PlainServer() override {
    // Handlers waiting on released_ must be let go before stopping, as nothing else would wake
    // them. Both calls belong in this destructor, while the members that handle uses still exist.
    release();
    stop();
  }

  void holdRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      hold_ = false;
    }
    released_.notify_all();
  }
  // Waits until `count` requests are being served at once (or 10 s pass).
  bool waitForInFlight(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    // wait_for returns the predicate's value, so a timeout shows up as false rather than as an
    // exception.
    return changed_.wait_for(lock, 10s, [&] { return inFlight_ >= count; });
  }
  int mostInFlight() const {
    std::lock_guard<std::mutex> guard(lock_);
    return mostInFlight_;
  }

 protected:
  Answer handle(const Request&) override {
    std::unique_lock<std::mutex> lock(lock_);
    // Counted before the wait below, so held requests are included. With three held, inFlight_ is
    // 3, and the peak stays 3 after they have left.
    mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
    changed_.notify_all();
    // Waiting gives up lock_, which lets further handlers enter and be counted while this one is
    // held.
    released_.wait(lock, [&] { return !hold_; });
    --inFlight_;
    return Answer{200, {{"X-Answer", "yes"}, {"Content-Type", "text/plain"}}, "hello", false};
  }

 private:
  // Guards the flag and both counters. released_ wakes held handlers, while changed_ tells
  // waitForInFlight that another request has arrived.
  mutable std::mutex lock_;
  std::condition_variable released_, changed_;
  bool hold_ = false;
  int inFlight_ = 0;
  int mostInFlight_ = 0;
};

HttpRequest requestTo(const std::string& url, std::string method = "GET") {
  HttpRequest request;
  request.method = std::move(method);
  request.url = url;
  return request;
}

TEST(HttpClient, SendsTheRequestAsWrittenAndReturnsTheAnswer) {
  PlainServer server;
  HttpClient client;
  HttpRequest request = requestTo(server.address() + "/a/../b/./c%20d?x=1&y=%2F", "PUT");
  request.headers = {{"Host", "example.com:80"}, {"X-Trace", "t"}};
  request.body = drive::Bytes(1 << 20, 7);

  const drive::HttpResponse response = client.perform(request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(drive::stringOf(response.body), "hello");
  // The server wrote X-Answer; the lookup in lower case shows that header names match regardless
  // of case.
  EXPECT_EQ(response.header("x-answer"), "yes");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  // Dot segments are not resolved, so the signed path is the path sent.
  EXPECT_EQ(seen[0].target, "/a/../b/./c%20d?x=1&y=%2F");
  // A default port given in Host survives (curl would drop it from a derived one).
  EXPECT_EQ(seen[0].header("Host"), "example.com:80");
  EXPECT_EQ(seen[0].body.size(), 1u << 20);
  // The caller gave neither header, so neither may be added. curl can put Expect on large uploads
  // by itself, and this body has 1 << 20 = 1,048,576 bytes.
  EXPECT_FALSE(seen[0].header("Expect").has_value());
  EXPECT_FALSE(seen[0].header("Content-Type").has_value());
}

TEST(HttpClient, TakesHostFromTheURLAsWrittenAndSendsEmptyBodies) {
  PlainServer server;
  HttpClient client;
  HttpRequest request = requestTo(server.address() + "/x", "PUT");
  // An empty body is set here, not left out, which is why the server must still see
  // Content-Length: 0.
  request.body = drive::Bytes();
  // The second bound is the offset of the last byte, not a length: {0, 9} asks for ten bytes. With
  // nullopt the range stays open, as in bytes=5-.
  request.range = drive::ByteRange{0, 9};
  client.perform(request);
  HttpRequest open = requestTo(server.address() + "/y", "PUT");
  open.body = drive::Bytes();
  open.range = drive::ByteRange{5, std::nullopt};
  client.perform(open);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].header("Content-Length"), "0");
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-9");
  EXPECT_EQ(seen[1].header("Range"), "bytes=5-");
}

TEST(HttpClient, SendsAHeaderWithAnEmptyValueAndSecretHeadersLast) {
  testing_support::RawHttpServer server;
  HttpClient client;
  HttpRequest request = requestTo(server.address() + "/x");
  request.headers = {{"X-Empty", ""}};
  request.secretHeaders.push_back({"Authorization", drive::SecretString("Bearer t0ken")});
  EXPECT_EQ(client.perform(request).status, 200);
  ASSERT_EQ(server.heads().size(), 1u);
  // Comparing the raw head checks the exact bytes: the empty header is sent with nothing after its
  // colon, and the secret header follows the ordinary one directly. curl needs special treatment
  // here, since it takes a plain "Name:" as a wish to remove that header.
  EXPECT_NE(server.heads()[0].find("\r\nX-Empty:\r\nAuthorization: Bearer t0ken\r\n"),
            std::string::npos)
      << server.heads()[0];
}

TEST(HttpClient, RefusesAnAnswerLongerThanTheRequestAllows) {
  const std::string body(100, 'b');
  // With a length announced, and without one (the body ends when the connection closes).
  const std::vector<std::string> replies = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + body,
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
  };
  for (const std::string& reply : replies) {
    testing_support::RawHttpServer server(reply);
    RecordingSleep sleep;
    auto client = sleep.client();
    HttpRequest request = requestTo(server.address() + "/x");
    // One byte less than the 100-byte body, so the smallest possible excess already has to be
    // refused.
    request.maxBodyBytes = 99;
    try {
      client->send(request);
      ADD_FAILURE() << "an answer beyond the limit was taken: " << reply.substr(0, 40);
    } catch (const drive::BlobError& error) {
      EXPECT_EQ(error, drive::BlobError::invalidResponse("the answer is too large"));
    }
    // An oversized answer would be just as large the next time, so it ends the send without a
    // pause or retry.
    EXPECT_TRUE(sleep.pauses().empty());
    // The limit is inclusive: the same 100 bytes pass once exactly 100 are allowed.
    request.maxBodyBytes = 100;
    EXPECT_EQ(client->send(request).body.size(), 100u);
  }
}

TEST(HttpClient, RefusesWhatCannotBeSentWithoutSendingIt) {
  PlainServer server;
  HttpClient client;
  HttpRequest injected = requestTo(server.address() + "/x");
  // Written out unchecked, the CR LF would end this header and make X-Evil a header of its own.
  // Secret headers are held to the same rule below.
  injected.headers = {{"X-Token", "a\r\nX-Evil: 1"}};
  EXPECT_THROW(client.perform(injected), drive::DriveError);
  HttpRequest secret = requestTo(server.address() + "/x");
  secret.secretHeaders.push_back({"Authorization", drive::SecretString("t\r\nX-Evil: 1")});
  EXPECT_THROW(client.perform(secret), drive::DriveError);
  // A method with spaces and a line end would bring its own target and finish the request line
  // early.
  EXPECT_THROW(client.perform(requestTo(server.address() + "/x", "GET /y HTTP/1.1\r\n")),
               drive::DriveError);
  try {
    client.send(requestTo("ftp://127.0.0.1/x"));
    FAIL() << "an ftp URL was sent";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::badAddress);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RetriesServerErrorsAndThrottlingWithDoublingPauses) {
  PlainServer server;
  RecordingSleep sleep;
  auto client = sleep.client();

  // The three 503 answers use up the first three attempts, and the fourth gets the server's usual
  // 200. The pauses lie between attempts, hence three of them: 600, 1200 and 2400 ms.
  server.queue({503, {}, "busy", false}, 3);
  EXPECT_EQ(client->send(requestTo(server.address() + "/x")).status, 200);
  EXPECT_EQ(sleep.pauses(), (std::vector<std::chrono::milliseconds>{600ms, 1200ms, 2400ms}));

  server.clearRequests();
  // One 429 and three 500s make four failures, as many as there are attempts. The last answer is
  // then returned with its body instead of being thrown.
  server.queue({429, {}, "slow down", false}, 1);
  server.queue({500, {}, "oops", false}, 3);
  const drive::HttpResponse last = client->send(requestTo(server.address() + "/x"));
  EXPECT_EQ(last.status, 500);
  EXPECT_EQ(drive::stringOf(last.body), "oops");
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClient, DoesNotRetryOtherStatusesOrWhatThePolicyExcludes) {
  PlainServer server;
  RecordingSleep sleep;
  auto client = sleep.client();
  server.queue({403, {}, "no", false});
  EXPECT_EQ(client->send(requestTo(server.address() + "/x")).status, 403);
  server.queue({507, {}, "full", false});
  drive::RetryPolicy policy;
  // The policy's function decides alone: 507 is a server error, yet it is returned after a single
  // request because the function says no.
  policy.retryStatus = [](int status) { return status >= 500 && status != 507; };
  EXPECT_EQ(client->send(requestTo(server.address() + "/x"), policy).status, 507);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(sleep.pauses().empty());
}

TEST(HttpClient, RetriesDroppedConnectionsAndThrowsTheLastFailure) {
  PlainServer server;
  RecordingSleep sleep;
  auto client = sleep.client();
  // The true in the last field makes the server drop the connection instead of answering. Two
  // drops cost two pauses before the third attempt succeeds.
  server.queue({200, {}, "", true}, 2);
  EXPECT_EQ(client->send(requestTo(server.address() + "/x")).status, 200);

  server.queue({200, {}, "", true}, 4);
  try {
    client->send(requestTo(server.address() + "/x"));
    FAIL() << "four dropped connections succeeded";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::connectionLost);
  }
  // Two pauses from the first send and three from the second, whose fourth failure is thrown
  // without another pause.
  EXPECT_EQ(sleep.pauses().size(), 2u + 3u);
}

TEST(HttpClient, RetriesARefusedConnection) {
  RecordingSleep sleep;
  auto client = sleep.client();
  int port;
  {
    PlainServer closed;  // a port that was just free and is closed again
    port = closed.port();
  }
  try {
    client->send(requestTo("http://127.0.0.1:" + std::to_string(port) + "/x"));
    FAIL() << "a closed port answered";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::cannotConnect);
    // The error still calls itself retryable although the attempts are used up: the flag describes
    // the kind of failure, not what is left to try.
    EXPECT_TRUE(error.isRetryable());
  }
  EXPECT_EQ(sleep.pauses().size(), 3u);
}

TEST(HttpClient, AnAnswerThatIsNotHTTPFailsAtOnce) {
  testing_support::RawHttpServer server("SSH-2.0-OpenSSH\r\nnothing of HTTP here\r\n\r\n");
  RecordingSleep sleep;
  auto client = sleep.client();
  try {
    client->send(requestTo(server.address() + "/x"));
    FAIL() << "garbage was taken for an answer";
  } catch (const drive::BlobError& error) {
    EXPECT_EQ(error, drive::BlobError::invalidResponse("not an HTTP response"));
  }
  EXPECT_TRUE(sleep.pauses().empty());
  // Exactly one request head arrived, so nothing was sent again after the unreadable answer.
  EXPECT_EQ(server.heads().size(), 1u);
}

TEST(HttpClient, CancellationStopsBeforeSendingAndDuringPauses) {
  PlainServer server;
  RecordingSleep sleep;
  auto client = sleep.client();

  auto cancelled = std::make_shared<drive::CancellationToken>();
  cancelled->cancel();
  HttpRequest request = requestTo(server.address() + "/x");
  request.cancellation = cancelled;
  EXPECT_THROW(client->send(request), drive::CancelledError);
  EXPECT_TRUE(server.requests().empty());

  // The thread's current token reaches requests that name none; here it is cancelled while
  // the first pause runs.
  auto token = std::make_shared<drive::CancellationToken>();
  drive::HttpClient::Options options;
  // Stands in for the real pause: it cancels the token in the middle of the wait and returns
  // false, as an interrupted sleep does.
  options.sleep = [&](std::chrono::milliseconds, drive::CancellationToken* current) {
    EXPECT_EQ(current, token.get());
    token->cancel();
    return false;
  };
  HttpClient cancelling(options);
  server.queue({503, {}, "busy", false});
  // Makes the token current for this thread until the end of the test; the request below sets no
  // cancellation itself.
  drive::CancellationToken::Scope scope(token);
  EXPECT_THROW(cancelling.send(requestTo(server.address() + "/x")), drive::CancelledError);
  // The 503 called for a retry, but the cancelled pause must prevent the second request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, CancellationEndsARealPauseAtOnce) {
  auto token = std::make_shared<drive::CancellationToken>();
  // The cancel may come before or after sleepFor starts waiting. Both orders have to give false; a
  // missed wake-up would hold the test for an hour.
  std::thread canceller([&] { token->cancel(); });
  EXPECT_FALSE(token->sleepFor(std::chrono::hours(1)));
  canceller.join();
}

TEST(HttpClient, ReusesAtMostTheAllowedConnectionsPerHost) {
  PlainServer server;
  drive::HttpClient::Options options;
  options.maxConnectionsPerHost = 3;
  HttpClient client(options);
  // Must be set before the callers start, or early requests could finish without ever overlapping.
  server.holdRequests();
  std::vector<std::thread> callers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 12; ++i)
    callers.emplace_back([&] {
      if (client.perform(requestTo(server.address() + "/x")).status == 200) ++succeeded;
    });
  // Once three requests are held at the server, the other nine callers have no free connection to
  // use. Releasing only now makes the peak of 3 certain to be reached, so it can be compared
  // exactly.
  EXPECT_TRUE(server.waitForInFlight(3));
  server.release();
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(succeeded, 12);
  EXPECT_EQ(server.mostInFlight(), 3);
  // Each open connection has its own remote port, so at most three distinct ports for twelve
  // requests means that connections were reused.
  std::set<int> connections;
  for (const auto& request : server.requests()) connections.insert(request.remotePort);
  EXPECT_LE(connections.size(), 3u);
}

TEST(HttpClient, DefaultLimitIsEightConnectionsPerHost) {
  PlainServer server;
  HttpClient client;
  EXPECT_EQ(client.options().maxConnectionsPerHost, 8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&] {
      for (int k = 0; k < 4; ++k) client.perform(requestTo(server.address() + "/x"));
    });
  for (auto& caller : callers) caller.join();
  std::set<int> connections;
  for (const auto& request : server.requests()) connections.insert(request.remotePort);
  // 16 threads with 4 requests each make 64. Nothing is held here, so how many connections overlap
  // is left to timing and only the upper bound is checked.
  EXPECT_EQ(server.requests().size(), 64u);
  EXPECT_LE(connections.size(), 8u);
}

// Answers the first request of each connection with 503 and keeps the connection open, then
// closes it when the next request arrives there, without an answer: a reused connection that
// turns out dead once the request is on it, which curl meets by sending again on a new one.
class DeadOnReuseServer {
 public:
  DeadOnReuseServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname reads the choice
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 fails once the destructor has shut the listener down, and that ends this thread.
        if (client < 0) return;
        std::lock_guard<std::mutex> guard(lock_);
        connections_.emplace_back([this, client] { serve(client); });
      }
    });
  }
  // shutdown wakes the blocked accept4. The acceptor is joined before the list is walked, so no
  // connection can be added meanwhile. A serve thread may sit in recv until its peer closes, so
  // the client has to be destroyed before this server; declaring it later in the test ensures
  // that.
  ~DeadOnReuseServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& connection : connections_) connection.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  int requests() const { return requests_; }

 private:
  void serve(int client) {
    std::string received;
    char buffer[4096];
    // served counts per connection, while requests_ counts across all of them.
    for (int served = 0;;) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = received.find("\r\n\r\n");
      // A head may come in several reads, so bytes are collected until the blank line that ends
      // it.
      if (end == std::string::npos) continue;
      received.erase(0, end + 4);
      ++requests_;
      // The second request is counted above and then dropped unanswered, which is what makes the
      // reused connection look dead.
      if (++served > 1) break;
      const std::string answer = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test program.
      if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> connections_;
};

TEST(HttpClient, EverySendCountsAsAnAttemptTheResendOnADeadConnectionToo) {
  DeadOnReuseServer server;
  RecordingSleep sleep;
  auto client = sleep.client();
  const drive::HttpResponse response = client->send(requestTo(server.address()));
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.attempts, 4);
  // One send on a new connection, then one reuse that curl repeats on a new connection, then
  // the last attempt on a new connection of its own.
  EXPECT_EQ(server.requests(), 4);
  // The resend took the third attempt, so the 1200 ms step that would follow the second is
  // skipped: 600 ms after attempt 1, then 2400 ms after attempt 3.
  EXPECT_EQ(sleep.pauses(), (std::vector<std::chrono::milliseconds>{600ms, 2400ms}));
}

TEST(HttpResponse, BodyTextCutsAndReplacesInvalidUTF8) {
  drive::HttpResponse response;
  // The literals are split because a hex escape takes in every hex digit after it: "\xA9c" would
  // be read as one escape.
  response.body = drive::bytesOf(
      "ab\xC3\xA9"
      "c\xFF"
      "d\xE2\x82");
  // The lone FF becomes one replacement character, and so do the two bytes E2 82 of an unfinished
  // character together. The limit counts bytes of the body: 3 covers a, b and C3, the first half
  // of the next character.
  EXPECT_EQ(response.bodyText(100),
            "ab\xC3\xA9"
            "c\xEF\xBF\xBD"
            "d\xEF\xBF\xBD");
  // A character cut at the limit is replaced, not passed on half.
  EXPECT_EQ(response.bodyText(3), "ab\xEF\xBF\xBD");
}

}  // namespace
