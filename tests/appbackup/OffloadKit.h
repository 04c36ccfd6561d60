// A test applications folder with desktop entries, and apps made in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DriveCore/appbackup/Offloader.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

namespace offload_test {

struct AppsFolder {
  testing_support::TempDir root;
  std::string apps = root.file("opt");
  std::string entries = root.file("entries");
  std::string drive = root.file("drive");

  AppsFolder() {
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(entries);
    std::filesystem::create_directories(drive);
  }

  // An app folder with a program, a data file and a menu entry `id` that starts the program.
  std::string app(const std::string& folder, const std::string& name, const std::string& id = "",
                  const std::string& data = "data") const {
    const std::string path = apps + "/" + folder;
    space_test::writeScript(path + "/bin/run", "echo " + folder);
    space_test::writeFile(path + "/share/data.bin", data);
    ::symlink("bin/run", (path + "/run-link").c_str());
    // Inside the quotes of Exec= these four are escaped, the backslash doubled for the file.
    std::string quoted;
    for (char c : path + "/bin/run") {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
      quoted += c;
    }
    space_test::writeFile(entries + "/" + (id.empty() ? "org.example." + folder : id) + ".desktop",
                          "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + folder + "\nExec=\"" + quoted +
                              "\" %U\n");
    return path;
  }

  drive::AppOffloadOptions options() const {
    drive::AppOffloadOptions made(apps, drive);
    made.entryFolders = {entries};
    made.packaged = [](const std::string&) { return false; };
    made.temporary = root.file("cache");
    made.freeOnMac = [] { return std::optional<std::uint64_t>(); };
    return made;
  }
};

inline drive::OffloadedApp record(const std::string& path, const std::string& name, int secondsAfter = 0) {
  drive::OffloadedApp r;
  r.path = path;
  r.name = name;
  r.archive = "/drive/Apps/" + name + ".app.zip";
  r.bytes = 1234;
  r.files = 7;
  r.offloadedAt = std::chrono::system_clock::from_time_t(1'750'000'000 + secondsAfter);
  return r;
}

}  // namespace offload_test
