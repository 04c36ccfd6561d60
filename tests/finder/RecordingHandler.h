// The desktop's handler of the app's scheme, played by a script that writes down every URL it
// is given: set up as the user's default in `home` (a desktop file and mimeapps.list under the
// XDG folders this process and its children then use), so that GIO hands URLs to it as it
// would to the app.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace finder_test {

class RecordingHandler {
 public:
  explicit RecordingHandler(const std::string& home) : log_(home + "/opened-urls") {
    namespace fs = std::filesystem;
    const std::string data = home + "/data", config = home + "/config";
    fs::create_directories(data + "/applications");
    fs::create_directories(config);
    const std::string script = home + "/record-url";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_ << "'\n";
    chmod(script.c_str(), 0755);
    std::ofstream(data + "/applications/glimmark-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script
        << " %u\nNoDisplay=true\nMimeType=x-scheme-handler/dodadoruder;\n";
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/dodadoruder=glimmark-recorder.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }

  // The URLs written down so far, waiting up to `wait` for at least `count`.
  std::vector<std::string> urls(std::size_t count,
                                std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      std::vector<std::string> lines;
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The "path" query value of a URL, percent-decoded; "?" when the URL holds a byte that has
  // no place in a URL, or no such value.
  static std::string pathOf(const std::string& url) {
    const std::size_t at = url.find("?path=");
    if (at == std::string::npos) return "?";
    std::string out;
    for (std::size_t i = at + 6; i < url.size(); ++i) {
      const char c = url[i];
      if (c == '%' && i + 2 < url.size()) {
        out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                 c == '~') {
        out += c;
      } else {
        return "?";
      }
    }
    return out;
  }

 private:
  std::string log_;
};

}  // namespace finder_test
