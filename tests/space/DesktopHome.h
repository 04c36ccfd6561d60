// A home folder that looks like a Linux desktop's after a year of use (browsers, two mail
// clients, an editor, flatpaks, games, virtual machines, logs), built in a test's temporary
// folder, with an apps folder, desktop entries and a crash folder beside it. The big files
// are sparse: they keep their length but hold only a few blocks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "space/SpaceTestKit.h"

namespace space_test {

struct DesktopHome {
  std::string home;     // <root>/home
  std::string opt;      // <root>/opt, the apps folder
  std::string entries;  // <root>/applications, the desktop entries
  std::string crash;    // <root>/crash, the system's crash reports
};

// A file of `length` bytes of which only `held` bytes at its end take blocks.
inline void sparseFile(const std::string& path, off_t length, std::size_t held) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  const std::string data(held, 'v');
  (void)::pwrite(fd, data.data(), data.size(), length - static_cast<off_t>(held));
  ::close(fd);
}

inline DesktopHome makeDesktopHome(const std::string& root) {
  DesktopHome made{root + "/home", root + "/opt", root + "/applications", root + "/crash"};
  const std::string& h = made.home;
  auto file = [](const std::string& path, std::size_t bytes) {
    writeFile(path, std::string(bytes, 'd'));
  };

  // The user's own folders.
  file(h + "/Documents/report.odt", 64 * 1024);
  file(h + "/Documents/Taxes/2025.pdf", 300 * 1024);
  file(h + "/Pictures/holiday.jpg", 256 * 1024);
  sparseFile(h + "/Downloads/debian-12.iso", 4'000'000'000, 1 << 20);
  file(h + "/.bashrc", 4 * 1024);

  // Browsers, editor, games: the apps' own dot-folders.
  file(h + "/.mozilla/firefox/abc.default-esr/places.sqlite", 2 << 20);
  file(h + "/.config/google-chrome/Default/History", 1 << 20);
  file(h + "/.config/google-chrome/Local State", 4 * 1024);
  file(h + "/.config/google-chrome/Default/Code Cache/js/index", 512 * 1024);
  file(h + "/.config/Code/User/settings.json", 4 * 1024);
  file(h + "/.config/Code/Local State", 1024);
  file(h + "/.config/Code/Code Cache/js/index", 256 * 1024);
  file(h + "/.config/Code/CachedExtensionVSIXs/ms-python.python-2024.1.0", 512 * 1024);
  file(h + "/.vscode/extensions/ms-python/server.js", 1 << 20);
  file(h + "/.vscode/extensions/extensions.json", 2 * 1024);
  file(h + "/.steam/registry.vdf", 16 * 1024);
  // Steam: the saves and settings are the user's; the client, Proton, the games (one over
  // 2 GB, sparse) and their shader caches come from Steam again.
  const std::string steam = h + "/.local/share/Steam";
  file(steam + "/steamapps/common/Game/game.pak", 2 << 20);
  sparseFile(steam + "/steamapps/common/Big/big.pak", 3'000'000'000, 64 * 1024);
  file(steam + "/steamapps/shadercache/730/cache.bin", 256 * 1024);
  file(steam + "/ubuntu12_32/steamclient.so", 512 * 1024);
  file(steam + "/compatibilitytools.d/Proton/proton", 256 * 1024);
  file(steam + "/userdata/1234/730/remote/save.dat", 8 * 1024);
  file(steam + "/config/config.vdf", 4 * 1024);
  // Discord from its package, an Electron app: its caches and downloaded modules beside its
  // settings in ~/.config. The flatpak Discord keeps everything in its own folder.
  file(h + "/.config/discord/settings.json", 2 * 1024);
  file(h + "/.config/discord/Local State", 2 * 1024);
  file(h + "/.config/discord/Cache/Cache_Data/data_1", 1 << 20);
  file(h + "/.config/discord/GPUCache/data_0", 128 * 1024);
  file(h + "/.config/discord/0.0.35/modules/discord_desktop_core/core.asar", 1 << 20);
  file(h + "/.var/app/com.discordapp.Discord/config/discord/settings.json", 3 * 1024);
  file(h + "/.var/app/com.discordapp.Discord/cache/mesa_shader_cache/index", 1 << 20);
  // A Rust and a CMake project with their builds, and Maven's downloads.
  file(h + "/Documents/rustapp/Cargo.toml", 1024);
  file(h + "/Documents/rustapp/src/main.rs", 2 * 1024);
  file(h + "/Documents/rustapp/target/debug/rustapp", 1 << 20);
  file(h + "/Documents/cproject/CMakeLists.txt", 1024);
  file(h + "/Documents/cproject/build-debug/CMakeCache.txt", 8 * 1024);
  file(h + "/Documents/cproject/build-debug/cproject", 1 << 20);
  file(h + "/.m2/repository/org/example/lib/1.0/lib-1.0.jar", 512 * 1024);
  ageTree(h + "/Documents/rustapp", 60);
  ageTree(h + "/Documents/cproject", 60);
  file(h + "/.var/app/org.mozilla.firefox/.mozilla/firefox/x.default/places.sqlite", 1 << 20);
  file(h + "/.var/app/org.mozilla.firefox/cache/fontconfig/cache-7", 64 * 1024);
  // A Snap's data, in the folder Snap keeps for each app.
  file(h + "/snap/firefox/common/.mozilla/firefox/x.default/places.sqlite", 1 << 20);
  // A flatpak removed long ago left its data behind.
  file(h + "/.var/app/org.example.Gone/data/library.db", 2 << 20);
  ageTree(h + "/.var/app/org.example.Gone", 120);

  // Mail of Thunderbird and Evolution.
  // Thunderbird: the IMAP server's mail and the search database made from it come back from
  // the server; the address book, the filters and the local folders are the user's.
  const std::string profile = h + "/.thunderbird/xyz.default-esr";
  file(profile + "/ImapMail/imap.example.com/INBOX", 3 << 20);
  file(profile + "/ImapMail/imap.example.com/INBOX.msf", 64 * 1024);
  file(profile + "/ImapMail/imap.example.com/msgFilterRules.dat", 2 * 1024);
  file(profile + "/global-messages-db.sqlite", 512 * 1024);
  file(profile + "/prefs.js", 8 * 1024);
  file(profile + "/abook.sqlite", 64 * 1024);
  file(profile + "/Mail/Local Folders/Archive", 128 * 1024);
  file(h + "/.local/share/evolution/mail/local/cur/1700000000.M1", 1 << 20);
  file(h + "/.config/evolution/sources/system.source", 4 * 1024);

  // Virtual machines of VirtualBox, GNOME Boxes and libvirt, not started for months.
  file(h + "/VirtualBox VMs/Debian/Debian.vbox", 8 * 1024);
  sparseFile(h + "/VirtualBox VMs/Debian/Debian.vdi", 20'000'000'000, 512 * 1024);
  ageTree(h + "/VirtualBox VMs/Debian", 200);
  sparseFile(h + "/.local/share/gnome-boxes/images/debian12", 10'000'000'000, 256 * 1024);
  age(h + "/.local/share/gnome-boxes/images/debian12", 200);
  sparseFile(h + "/.local/share/libvirt/images/win11.qcow2", 60'000'000'000, 256 * 1024);
  age(h + "/.local/share/libvirt/images/win11.qcow2", 200);

  // Logs: rotated and compressed ones are old, the live one is not; state is not a log.
  file(h + "/.local/state/syncapp/syncapp.log.1.gz", 600 * 1024);
  age(h + "/.local/state/syncapp/syncapp.log.1.gz", 45);
  file(h + "/.local/state/syncapp/syncapp.log", 8 * 1024);
  file(h + "/.local/state/wireplumber/stream-properties", 300 * 1024);
  age(h + "/.local/state/wireplumber/stream-properties", 45);
  file(h + "/.cache/someapp/logs/2025-10-01.txt", 500 * 1024);
  age(h + "/.cache/someapp/logs/2025-10-01.txt", 45);
  file(h + "/.cache/mesa_shader_cache/index", 1 << 20);
  file(h + "/.local/share/Trash/files/old.txt", 64 * 1024);

  // Crash reports: this user's and another's.
  file(made.crash + "/_usr_bin_syncapp.0.crash", 300 * 1024);
  age(made.crash + "/_usr_bin_syncapp.0.crash", 45);
  file(made.crash + "/_usr_bin_other.1000.crash", 300 * 1024);
  age(made.crash + "/_usr_bin_other.1000.crash", 45);
  struct stat status;
  ::stat(h.c_str(), &status);
  (void)::chown((made.crash + "/_usr_bin_other.1000.crash").c_str(), status.st_uid + 4242,
                status.st_gid);

  // The apps folder: Chrome runs from it through a link in a bin folder; a tool has no entry.
  file(made.opt + "/google/chrome/google-chrome", 2 << 20);
  file(made.opt + "/containerd/bin/containerd", 1 << 20);
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_symlink(made.opt + "/google/chrome/google-chrome",
                                  root + "/bin/google-chrome-stable");
  writeFile(made.entries + "/google-chrome.desktop",
            "[Desktop Entry]\nName=Google Chrome\nExec=" + root + "/bin/google-chrome-stable %U\n");
  writeFile(made.entries + "/org.mozilla.firefox.desktop",
            "[Desktop Entry]\nName=Firefox\nExec=/usr/bin/flatpak run org.mozilla.firefox\n");
  // Apps of Debian's packages, named as their packages name them.
  writeFile(made.entries + "/firefox-esr.desktop",
            "[Desktop Entry]\nType=Application\nName=Firefox ESR\n"
            "Exec=/usr/lib/firefox-esr/firefox-esr %u\nStartupWMClass=firefox-esr\n");
  writeFile(made.entries + "/org.gnome.Evolution.desktop",
            "[Desktop Entry]\nType=Application\nName=Evolution\nExec=evolution %U\n"
            "StartupWMClass=org.gnome.Evolution\n");
  writeFile(made.entries + "/code.desktop",
            "[Desktop Entry]\nType=Application\nName=Visual Studio Code\n"
            "Exec=/usr/share/code/code %F\nStartupWMClass=Code\n");
  writeFile(made.entries + "/steam.desktop",
            "[Desktop Entry]\nType=Application\nName=Steam\nExec=/usr/games/steam %U\n"
            "StartupWMClass=Steam\n");
  writeFile(made.entries + "/discord.desktop",
            "[Desktop Entry]\nType=Application\nName=Discord\nExec=/usr/share/discord/Discord\n"
            "StartupWMClass=discord\n");
  writeFile(made.entries + "/com.discordapp.Discord.desktop",
            "[Desktop Entry]\nType=Application\nName=Discord\n"
            "Exec=/usr/bin/flatpak run --branch=stable --command=com.discordapp.Discord "
            "com.discordapp.Discord\nStartupWMClass=discord\nX-Flatpak=com.discordapp.Discord\n");
  writeFile(made.entries + "/thunderbird.desktop",
            "[Desktop Entry]\nType=Application\nName=Thunderbird\nExec=thunderbird %u\n"
            "StartupWMClass=thunderbird\n");
  return made;
}

}  // namespace space_test
