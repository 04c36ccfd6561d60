#include "Brevanto/manager/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "DriveCore/platform/UniqueFd.h"

extern char** environ;

namespace brevanto {
namespace {

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Invalid UTF-8 sequences become U+FFFD, one per byte that starts no valid sequence.
std::string replacingInvalidUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    bool valid = length > 0 && at + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(bytes[at + k]) & 0xC0) == 0x80;
    if (valid && length > 1) {
      std::uint32_t code = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
      static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }
    if (valid) {
      text.append(bytes, at, length);
      at += length;
    } else {
      text += "\xEF\xBF\xBD";
      at += 1;
    }
  }
  return text;
}

// Appends what the pipe holds now; false once it reports its end.
bool drain(int fd, std::string& output) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

}  // namespace

CommandResult SystemProcesses::run(const std::string& path,
                                   const std::vector<std::string>& arguments) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return CommandResult{-1, std::string("cannot make a pipe: ") + std::strerror(errno)};
  drive::UniqueFd readEnd(fds[0]);
  drive::UniqueFd writeEnd(fds[1]);
  // The child's end must block: a program that writes much would fail with EAGAIN otherwise.
  ::fcntl(writeEnd.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd = drive::UniqueFd();
  if (failed != 0) return CommandResult{-1, std::strerror(failed)};

  std::string output;
  bool open = true;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (open) {
      pollfd poller{readEnd.get(), POLLIN, 0};
      ::poll(&poller, 1, 50);
      open = drain(readEnd.get(), output);
    } else {
      // The pipe is closed but the program runs on: wait for it alone.
      if (::waitpid(pid, &status, 0) == pid) break;
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  if (open) drain(readEnd.get(), output);

  int code = -1;
  if (status != -1 && WIFEXITED(status))
    code = WEXITSTATUS(status);
  else if (status != -1 && WIFSIGNALED(status))
    code = 128 + WTERMSIG(status);
  return CommandResult{code, trimmed(replacingInvalidUtf8(output))};
}

}  // namespace brevanto
