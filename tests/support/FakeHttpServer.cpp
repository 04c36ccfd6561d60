/*
 * Runs a cpp-httplib server on a thread of its own and puts one funnel in front of a subclass's
 * logic. The handler set up by start() copies each incoming request into a Request, passes it to
 * serve() and translates the Answer back. serve() waits out a hold, then picks a queued answer,
 * the standing one or, failing both, handle(). lock_ guards what the test's calls and the server
 * threads share, and changed_ signals both newly waiting requests and a release.
 */
#include "support/FakeHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {
// Sizes are compared first because std::equal reads as many characters of b as a has. The casts
// keep std::tolower defined for bytes above 127.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<std::string> FakeHttpServer::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> FakeHttpServer::Request::param(const std::string& name) const {
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

struct FakeHttpServer::Server {
  httplib::Server http;
  std::thread thread;
};

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<Server>()) {}

// Defaulted here, where Server is a complete type that unique_ptr can delete. stop() must have
// joined the thread by then: destroying a joinable std::thread ends the program.
FakeHttpServer::~FakeHttpServer() = default;

std::string FakeHttpServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::start() {
  auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.target = in.target;
    request.path = in.path;
    for (const auto& [name, value] : in.params) request.query.emplace(name, value);
    for (const auto& [name, value] : in.headers) request.headers.emplace_back(name, value);
    request.body = in.body;
    request.remotePort = in.remote_port;
    Answer answer = serve(request);
    out.status = answer.status;
    // Used when the answer names no Content-Type. A given one is kept out of set_header() because
    // set_content() takes the type as an argument.
    std::string type = "application/xml";
    for (const auto& [name, value] : answer.headers) {
      if (sameName(name, "Content-Type"))
        type = value;
      else
        out.set_header(name, value);
    }
    if (answer.drop) {
      // Announces a body, then gives up before sending any of it: the connection closes.
      out.set_content_provider(1000, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else {
      out.set_content(answer.body, type);
    }
  };
  server_->http.Get(".*", handler);
  server_->http.Put(".*", handler);
  server_->http.Post(".*", handler);
  server_->http.Delete(".*", handler);
  server_->http.Patch(".*", handler);
  // Connections stay open as long as the client keeps them, so reuse can be observed.
  server_->http.set_keep_alive_max_count(100000);
  // An answer's head and body go out as two writes: without this, each answer on a kept
  // connection waits out the client's delayed acknowledgement (some 40 ms).
  server_->http.set_tcp_nodelay(true);
  // Bound before the thread starts, so port_ is settled before a request can be served.
  port_ = server_->http.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake server cannot bind a port");
  server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
  // stop() only ends a server that is already running.
  while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeHttpServer::stop() {
  // Returns early when start() never got as far as the thread, or when it was already joined.
  // Otherwise held requests are let go first, since join() could not return while one still waits
  // in serve().
  if (!server_->thread.joinable()) return;
  release();
  server_->http.stop();
  server_->thread.join();
}

FakeHttpServer::Answer FakeHttpServer::serve(const Request& request) {
  bool loseAnswer = false;
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (records_) requests_.push_back(request);
    // A request that is not held raises and lowers waiting_ without giving up the lock in between,
    // so waitForHeld() never counts it; a held one frees the lock inside wait().
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
    if (!scripted_.empty()) {
      Answer answer = scripted_.front();
      scripted_.erase(scripted_.begin());
      return answer;
    }
    if (always_) return *always_;
    // Queued and standing answers have returned by now and use up no loss. After queue(a) and
    // loseAnswers(1), the first request gets a, and the second is carried out but loses its
    // answer.
    if (answersToLose_ > 0) {
      --answersToLose_;
      loseAnswer = true;
    }
  }
  // Runs without lock_, so a slow handle() holds up neither other requests nor the test's calls.
  Answer answer = handle(request);
  answer.drop = answer.drop || loseAnswer;
  return answer;
}

void FakeHttpServer::answerEverything(std::optional<Answer> answer) {
  std::lock_guard<std::mutex> guard(lock_);
  always_ = std::move(answer);
}

FakeHttpServer::Answer FakeHttpServer::webPage() {
  return Answer{200,
                {{"Content-Type", "text/html; charset=utf-8"}},
                "<!DOCTYPE html>\n<html><head><title>Welcome</title></head>"
                "<body><h1>It works!</h1></body></html>\n",
                false};
}

void FakeHttpServer::loseAnswers(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  answersToLose_ += count;
}

void FakeHttpServer::hold() {
  std::lock_guard<std::mutex> guard(lock_);
  held_ = true;
}

void FakeHttpServer::release() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = false;
  }
  // Wakes all, since several requests in serve() and a test in waitForHeld() may wait on the same
  // condition variable.
  changed_.notify_all();
}

bool FakeHttpServer::waitForHeld(int count) {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
}

void FakeHttpServer::queue(const Answer& answer, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int i = 0; i < count; ++i) scripted_.push_back(answer);
}

std::vector<FakeHttpServer::Request> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void FakeHttpServer::clearRequests() {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.clear();
}

void FakeHttpServer::setRecordsRequests(bool records) {
  std::lock_guard<std::mutex> guard(lock_);
  records_ = records;
}

// Works in one pass and never looks at decoded characters again: "%2541" becomes "%41", not "A".
// An escape needs both digits inside the text, so a final "%4" is copied unchanged.
std::string percentDecoded(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plusIsSpace && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace testing_support
