// The common ground of the fake servers: an HTTP server on a free loopback port (cpp-httplib,
// kept out of this header) that records every request and can be told to answer the next
// requests with scripted answers (a status, or a connection dropped mid-answer) before its
// own logic runs. Requests are served on the server's threads; every member is thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FakeHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;                             // as sent: encoded path and query
    std::string path;                               // decoded
    std::multimap<std::string, std::string> query;  // decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int remotePort = 0;  // tells the client's connections apart

    // The first header of that name (compared without case).
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> param(const std::string& name) const;
  };

  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Send the status line and headers announcing a body, then close the connection.
    bool drop = false;
  };

  FakeHttpServer();
  virtual ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string address() const;

  // The next `count` requests get `answer` instead of the server's own.
  void queue(const Answer& answer, int count = 1);
  // From now on every request gets `answer` (after any queued ones), as a plain web server
  // that answers everything alike would; none: the server's own logic again.
  void answerEverything(std::optional<Answer> answer);
  // A web page answered with status 200, what such a server sends.
  static Answer webPage();
  // The next `count` requests are carried out by the server's own logic, but their answers
  // are lost: the connection closes mid-answer. A client then cannot tell that they happened.
  void loseAnswers(int count = 1);
  // While held, every request waits before it is served (after it was recorded).
  void hold();
  void release();
  // Waits until `count` requests are waiting in hold (or 10 s pass).
  bool waitForHeld(int count);
  std::vector<Request> requests() const;
  void clearRequests();
  // Off: requests are no longer kept for requests(), for a benchmark that sends ten thousand.
  void setRecordsRequests(bool records);

 protected:
  // Starts serving; subclasses call it at the end of their constructor.
  void start();
  // Stops serving; subclasses call it first in their destructor.
  void stop();
  virtual Answer handle(const Request& request) = 0;

 private:
  struct Server;
  Answer serve(const Request& request);

  std::unique_ptr<Server> server_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  bool records_ = true;
  std::vector<Answer> scripted_;
  int answersToLose_ = 0;
  std::optional<Answer> always_;
  bool held_ = false;
  int waiting_ = 0;
};

// %XX escapes of a URL part decoded (a malformed escape stays as it is); in a form body a
// '+' is a space too.
std::string percentDecoded(const std::string& text, bool plusIsSpace = false);

}  // namespace testing_support
