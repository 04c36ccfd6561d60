// An X server (Xvfb) of the test program's own. Xvfb picks a free display itself and names it;
// two servers starting at one moment can name the same display, and the one that loses it
// ends, so the display counts as ours only once our server's process answers on it, and a lost
// start is tried again. The server ends with the program, also when a test crashes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PrivateXServer {
 public:
  // A screen of `width` × `height` at 24 bits that never resets when its last client leaves;
  // `extra` are further Xvfb arguments. Null when Xvfb is missing or never answered, with the
  // reason in `why`.
  static std::unique_ptr<PrivateXServer> start(int width, int height, std::string* why = nullptr,
                                               const std::vector<std::string>& extra = {});
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":<n>", as DISPLAY wants it.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  PrivateXServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace testing_support
