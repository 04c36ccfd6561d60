// bench_app_frames <app> <work folder> [rounds] [files]: the built app on the X display of
// $DISPLAY, where a tray host runs (bench/app_frames.sh sets it up). Each round, as a person
// meets it:
// - the set-up window of a first start (a home with no drive): from the start to the window on
//   screen, to its first frame, and to its last change (its picture then stays for 1 s, but
//   for a text cursor's blink);
// - over a test drive in a local folder store, in a home of `files` small files (default
//   50,000), which the panel's free-up figures walk: the panel's first frame from a click on
//   the tray icon (the first click after the start), the main window's first frame from "Open
//   Home", and Quit from the click on "Quit" to the end of the process.
// - the app's CPU while each window stands open and nobody touches it, drawn in software
//   (QT_QUICK_BACKEND=software): with no window, the panel, the main window on Home, settings,
//   search and the earlier-versions window, each opened as a person opens it: over the 15 s
//   in which what plays when a window comes to the front plays out, then over 10 s at rest,
//   from the process's own CPU time, in % of one core.
// A frame counts once the window's picture, read from the X server every 2 ms, is no longer one
// flat colour. Clicks go through xdotool, whose own start (measured here, printed) is inside
// each figure; the figures do not wait for it to end. Prints a Markdown table of each figure's
// median and range. Never run as a test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- processes

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& set : environment) {
    const std::string name = set.substr(0, set.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(set);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 1, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
  const pid_t pid = spawn(argv, environment);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// xdotool lingers about 100 ms after it has clicked: the click is not waited for, so the
// figures start counting at once. Its process is reaped later.
std::vector<pid_t> clickers;

void reapClickers();

void click(int x, int y) {
  reapClickers();
  const pid_t pid =
      spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {});
  if (pid > 0) clickers.push_back(pid);
}

void reapClickers() {
  for (const pid_t pid : clickers) waitpid(pid, nullptr, 0);
  clickers.clear();
}

// ---- the X server

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

class Display {
 public:
  Display() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) {
      std::fprintf(stderr, "bench_app_frames: no X display\n");
      std::exit(1);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Display() { xcb_disconnect(c_); }

  // A viewable window of that name (WM_NAME) or class among the root's children and theirs.
  std::optional<xcb_window_t> find(const std::string& name, bool byClass = false,
                                   const std::function<bool(const Box&)>& wanted = {}) {
    return search(root_, name, byClass, wanted, 0);
  }

  // The viewable windows straight under the root (no window manager frames them here), the
  // unmanaged ones (the panel, as a menu is) too.
  std::set<xcb_window_t> topLevel() {
    std::set<xcb_window_t> shown;
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr) return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) shown.insert(children[i]);
      std::free(attributes);
    }
    std::free(tree);
    return shown;
  }

  // Asks the window to close, as a window manager's close button does.
  void close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

  Box box(xcb_window_t window) {
    Box b;
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    auto* place = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
    if (geometry && place) b = {place->dst_x, place->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(place);
    return b;
  }

  // The window's picture as the screen shows it; empty when it cannot be read.
  std::vector<std::uint32_t> picture(const Box& b) {
    std::vector<std::uint32_t> pixels;
    if (b.width <= 0 || b.height <= 0) return pixels;
    auto* image = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(b.x),
                      static_cast<std::int16_t>(b.y), static_cast<std::uint16_t>(b.width),
                      static_cast<std::uint16_t>(b.height), ~0u),
        nullptr);
    if (image == nullptr) return pixels;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    pixels.assign(data, data + xcb_get_image_data_length(image) / 4);
    std::free(image);
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }

  std::string text(xcb_window_t window, xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string value;
    if (reply != nullptr)
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
  }

  std::optional<xcb_window_t> search(xcb_window_t from, const std::string& name, bool byClass,
                                     const std::function<bool(const Box&)>& wanted, int depth) {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, from), nullptr);
    if (tree == nullptr) return std::nullopt;
    std::vector<xcb_window_t> children(
        xcb_query_tree_children(tree),
        xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
    std::free(tree);
    for (xcb_window_t child : children) {
      auto* attributes =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, child), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!viewable) continue;
      std::string value = text(child, byClass ? XCB_ATOM_WM_CLASS : XCB_ATOM_WM_NAME);
      // WM_CLASS holds the instance, then the class, each ended by a zero.
      if (byClass) value = value.substr(value.find('\0') + 1).c_str();
      if (value == name && (!wanted || wanted(box(child)))) return child;
      if (depth < 3)
        if (auto found = search(child, name, byClass, wanted, depth + 1)) return found;
    }
    return std::nullopt;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
};

// A text field's blinking cursor changes fewer pixels than this; anything more is drawing.
constexpr std::size_t kBlink = 200;

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
  return count;
}

bool flat(const std::vector<std::uint32_t>& pixels) {
  return pixels.empty() ||
         std::all_of(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return p == pixels[0]; });
}

// Polls every 2 ms until `done` holds or `limit` passes; the moment it held.
std::optional<Clock::time_point> until(const std::function<bool()>& done,
                                       std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// ---- the app

std::vector<std::string> homeEnvironment(const fs::path& home, bool software = false) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::vector<std::string> environment{
      "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
      "BREVANTO_SECRET_STORE=file",
      // No account server: the account's refresh ends at once.
      "BREVANTO_SERVICE_SITE=http://127.0.0.1:9", "QT_QPA_PLATFORM=xcb"};
  if (software) environment.push_back("QT_QUICK_BACKEND=software");
  return environment;
}

std::map<std::string, std::vector<double>> figures;

// Pixels a point: QT_SCALE_FACTOR, which the app reads too (app_frames.sh sets it from
// BENCH_SCALE).
int scale() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  return factor != nullptr ? std::max(1, std::atoi(factor)) : 1;
}

void note(const std::string& what, std::optional<double> value) {
  if (value) figures[what].push_back(*value);
}

// The set-up window of a first start.
void setUpWindow(Display& x, const std::string& app, const fs::path& home) {
  const auto start = Clock::now();
  const pid_t pid = spawn({app}, homeEnvironment(home));
  std::optional<xcb_window_t> window;
  const auto mapped = until([&] { return (window = x.find("Set Up Brevanto")).has_value(); },
                            std::chrono::seconds(20));
  if (mapped) {
    const Box box = x.box(*window);
    std::vector<std::uint32_t> last;
    const auto first =
        until([&] { return !flat(last = x.picture(box)); }, std::chrono::seconds(10));
    // The last change: the picture then stays for a second (at most 10 s in all).
    auto changed = first.value_or(*mapped);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && Clock::now() - changed < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto now = x.picture(box);
      if (differing(now, last) > kBlink) {
        last = std::move(now);
        changed = Clock::now();
      }
    }
    note("set-up window: start to on screen", millis(start, *mapped));
    if (first) note("set-up window: on screen to first frame", millis(*mapped, *first));
    if (first) note("set-up window: on screen to last change", millis(*mapped, changed));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The panel, the main window and Quit over the test drive.
void panelMainAndQuit(Display& x, const std::string& app, const fs::path& home) {
  const pid_t pid = spawn({app}, homeEnvironment(home));
  std::optional<xcb_window_t> icon;
  until(
      [&] {
        return (icon = x.find("trayer", true,
                              [](const Box& b) { return b.height == 32 && b.width >= 16; }))
            .has_value();
      },
      std::chrono::seconds(30));
  if (!icon) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return;
  }
  // The start settles (mount, services, what it readies for the first click).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Box tray = x.box(*icon);
  const auto opened = [&](const std::string& name, Clock::time_point from,
                          const std::function<bool(const Box&)>& wanted,
                          const std::string& figure) -> std::optional<Box> {
    std::optional<xcb_window_t> window;
    std::optional<Box> box;
    const auto drawn = until(
        [&] {
          if (!window) window = x.find(name, false, wanted);
          if (!window) return false;
          box = x.box(*window);
          return !flat(x.picture(*box));
        },
        std::chrono::seconds(10));
    if (!drawn) return std::nullopt;
    note(figure, millis(from, *drawn));
    return box;
  };
  const auto panelWanted = [](const Box& b) { return b.width == 340 && b.height > 200; };

  auto clicked = Clock::now();
  click(tray.x + tray.width / 2, tray.y + tray.height / 2);
  auto panel = opened("Panel", clicked, panelWanted, "panel: the first click to its frame");
  if (panel) {
    // "Open Home", under the storage card, once the panel's bars have grown as a person sees.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    clicked = Clock::now();
    click(panel->x + panel->width / 2, panel->y + 170);
    opened(
        "Brevanto", clicked, [](const Box& b) { return b.width >= 1000; },
        "main window: \"Open Home\" to its first frame");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clicked = Clock::now();
    click(tray.x + tray.width / 2, tray.y + tray.height / 2);
    if (auto again = opened("Panel", clicked, panelWanted, "panel: a later click to its frame")) {
      const Box p = *again;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      click(p.x + p.width - 12 - 15, p.y + p.height - 12 - 15);  // More
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Quit: the menu's last item, 40 points high, over the footer's 46.
      const int quitY = p.y + p.height - 46 - 5 - 20;
      clicked = Clock::now();
      click(p.x + p.width - 12 - 100, quitY);
      const auto ended =
          until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(20));
      reapClickers();
      if (ended) {
        note("Quit: click to the end of the process", millis(clicked, *ended));
        return;
      }
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  reapClickers();
}

// ---- an open window at rest

// The process's CPU time so far (all its threads), in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  // The command's name, in parentheses, may hold spaces: the fields are counted after it.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// In the order measured.
std::vector<std::pair<std::string, std::vector<double>>> cpu;
std::map<std::string, std::vector<double>> restSeconds;

void noteCpu(const std::string& what, double share) {
  const auto known =
      std::find_if(cpu.begin(), cpu.end(), [&](const auto& f) { return f.first == what; });
  if (known != cpu.end())
    known->second.push_back(share);
  else
    cpu.push_back({what, {share}});
}

// The % of a core the app used while `what` came up and its motion played (`settle` s: 15,
// the longest ambient motion's span; the drop tray's link plays its 16-s demo of a drop), then
// over 10 s at rest.
void noteIdle(pid_t pid, const std::string& what, int settle = 15) {
  const auto share = [pid](std::chrono::seconds span) {
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return 100 * (cpuSeconds(pid) - before) / seconds;
  };
  noteCpu(what + ": its first " + std::to_string(settle) + " s",
          share(std::chrono::seconds(settle)));
  noteCpu(what + ": 10 s at rest", share(std::chrono::seconds(10)));
}

// The window that `open` brings up: a new top-level window with a picture (the empty search
// window is a bar 62 points high), within 20 s.
std::optional<xcb_window_t> windowOpenedBy(Display& x, const std::function<void()>& open) {
  const std::set<xcb_window_t> before = x.topLevel();
  open();
  std::optional<xcb_window_t> found;
  until(
      [&] {
        for (const xcb_window_t window : x.topLevel()) {
          if (before.count(window)) continue;
          const Box box = x.box(window);
          if (box.width > 100 && box.height > 40 && !flat(x.picture(box))) found = window;
        }
        return found.has_value();
      },
      std::chrono::seconds(20));
  return found;
}

// A URL query's value: all but the unreserved characters and '/' as %XX.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// ---- work that goes on beside the app

// Other work on the computer while the windows rest, on a thread of its own, until it goes.
class Beside {
 public:
  explicit Beside(std::function<void(const std::atomic<bool>&)> work)
      : thread_([this, work = std::move(work)] { work(stop_); }) {}
  ~Beside() {
    stop_ = true;
    thread_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits up to `span` in short steps; false when told to stop.
bool pause(const std::atomic<bool>& stop, std::chrono::milliseconds span) {
  for (auto end = Clock::now() + span; Clock::now() < end;) {
    if (stop) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !stop;
}

// A download or a build beside the app: a file of 50 MB written in `folder` over each second,
// flushed to the disk and removed, so the disk's free space moves by 50 MB back and forth.
void churnTheDisk(const fs::path& folder, const std::atomic<bool>& stop) {
  const std::string block(1 << 20, 'd');
  const fs::path file = folder / "download.part";
  while (!stop) {
    const auto second = Clock::now();
    std::FILE* out = std::fopen(file.c_str(), "w");
    for (int mb = 0; out != nullptr && mb < 50 && !stop; ++mb) {
      std::fwrite(block.data(), 1, block.size(), out);
      if (mb % 10 == 9) {
        std::fflush(out);
        fdatasync(fileno(out));
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
      }
    }
    if (out != nullptr) std::fclose(out);
    std::error_code ignored;
    fs::remove(file, ignored);
    std::this_thread::sleep_until(second + std::chrono::seconds(1));
  }
}

// Uploads that never end: with the drive's uploads held to 1 MB a second, a new file of 4 MB
// goes into the drive every 4 s and the one two before it is removed.
void keepUploading(const fs::path& mountPoint, const std::atomic<bool>& stop) {
  std::string bytes(4 << 20, '\0');
  std::uint64_t seed = 88172645463325252ull;
  for (int i = 0; !stop; ++i) {
    for (char& c : bytes) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      c = static_cast<char>(seed);
    }
    const fs::path file = mountPoint / ("upload-" + std::to_string(i) + ".bin");
    if (std::FILE* out = std::fopen(file.c_str(), "w")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    std::error_code ignored;
    fs::remove(mountPoint / ("upload-" + std::to_string(i - 2) + ".bin"), ignored);
    if (!pause(stop, std::chrono::seconds(4))) break;
  }
}

// The drive's upload limit in bytes a second (0: none), in the settings file the engine reads.
void limitUploads(const fs::path& home, std::uint64_t bytesPerSecond) {
  const fs::path settings = home / "data/com.orvane.drive/drive/settings.json";
  std::ofstream(settings) << "{\"uploadGentle\": false, \"uploadLimit\": " << bytesPerSecond
                          << "}\n";
}

// Each window opened on its own over the test drive, measured at rest, closed again. `load`
// names the work beside the app (none: a still disk); under load the window's first 15 s are
// let pass and 20 s at rest are measured.
void idleWindows(Display& x, const std::string& app, const fs::path& home, const fs::path& file,
                 const std::string& load = "") {
  const std::vector<std::string> environment = homeEnvironment(home, true);
  const auto noteIdle = [&](pid_t pid, const std::string& what, int settle = 15) {
    if (load.empty()) return ::noteIdle(pid, what, settle);
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    noteCpu(what + ", " + load + ": 20 s at rest", 100 * (cpuSeconds(pid) - before) / seconds);
  };
  const pid_t pid = spawn({app}, environment);
  std::optional<xcb_window_t> icon;
  until(
      [&] {
        return (icon = x.find("trayer", true,
                              [](const Box& b) { return b.height == 32 && b.width >= 16; }))
            .has_value();
      },
      std::chrono::seconds(30));
  if (!icon) {
    std::fprintf(stderr, "bench_app_frames: the app showed no tray icon\n");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // A window the start opened (the set-up's, signed out) is closed first.
  for (const xcb_window_t window : x.topLevel())
    if (x.box(window).width > 100) x.close(window);
  noteIdle(pid, "no window open");

  const Box tray = x.box(*icon);
  const auto clickTray = [&] { click(tray.x + tray.width / 2, tray.y + tray.height / 2); };
  // The panel never takes the window manager's close: a click outside closes it.
  if (const auto panel = windowOpenedBy(x, clickTray)) {
    const Box p = x.box(*panel);
    noteIdle(pid, "the panel");
    // "Open Home", under the storage card, opens the main window on Home.
    if (const auto main = windowOpenedBy(x, [&] { click(p.x + p.width / 2, p.y + 170 * scale()); })) {
      noteIdle(pid, "the main window (Home)");
      x.close(*main);
    }
  }
  // A later launch hands its URL to the running app, as a link clicked elsewhere does.
  const auto handed = [&](const std::string& url) {
    return [&app, &environment, url] { run({app, url}, environment); };
  };
  const std::vector<std::pair<std::string, std::string>> byUrl = {
      {"settings (General)", "dodadoruder://settings"},
      {"search", "dodadoruder://search"},
      {"earlier versions", "dodadoruder://versions?path=" + percentEncoded(file.string())},
      {"drop tray", "dodadoruder://tray"}};
  if (load.empty()) {
    // Settings, from the link to the moment the app rests (under 2 % of a core for 2 s).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = cpuSeconds(pid);
    if (const auto window = windowOpenedBy(x, handed("dodadoruder://settings"))) {
      std::vector<double> samples{cpuSeconds(pid)};
      for (int i = 0; i < 240; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        samples.push_back(cpuSeconds(pid));
        if (samples.size() > 8 && samples.back() - samples[samples.size() - 9] < 0.02 * 2) break;
      }
      restSeconds["settings (General): CPU seconds from the link to rest"].push_back(
          samples.back() - before);
      x.close(*window);
    }
  }
  for (const auto& [what, url] : byUrl) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (const auto window = windowOpenedBy(x, handed(url))) {
      noteIdle(pid, what, what == "drop tray" ? 20 : 15);
      x.close(*window);
    } else {
      std::fprintf(stderr, "bench_app_frames: %s opened no window\n", url.c_str());
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  reapClickers();
}

// The test drive's mount point, read from the mount table: the first FUSE mount under `home`.
std::optional<fs::path> mountUnder(const fs::path& home) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field, point;
    for (int i = 0; i < 5 && fields >> field; ++i)
      if (i == 4) point = field;
    if (line.find(" - fuse") == std::string::npos) continue;
    if (point.rfind(home.string() + "/", 0) == 0) return fs::path(point);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_app_frames <app> <work folder> [rounds] [files]\n");
    return 2;
  }
  const std::string app = argv[1];
  const fs::path work = argv[2];
  const int rounds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5;
  const int homeFiles = argc > 4 ? std::max(0, std::atoi(argv[4])) : 50'000;
  Display x;

  // xdotool's own start, which each click includes.
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    run({"xdotool", "getmouselocation"});
    note("xdotool alone", millis(start, Clock::now()));
  }
  // The test drive, made and mounted once; Quit leaves it mounted for the next round. Its home
  // holds files as a person's does, which the free-up figures the panel asks for walk through.
  const fs::path driveHome = work / "drive";
  for (int i = 0; i < homeFiles; ++i) {
    const fs::path folder = driveHome / "Documents" / ("folder-" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(folder);
    std::FILE* file = std::fopen((folder / ("note-" + std::to_string(i) + ".txt")).c_str(), "w");
    if (file != nullptr) {
      std::fputs("a note\n", file);
      std::fclose(file);
    }
  }
  if (run({app, "--create-test-drive", "--exit-after-mount"}, homeEnvironment(driveHome)) != 0) {
    std::fprintf(stderr, "bench_app_frames: the test drive could not be made\n");
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    setUpWindow(x, app, work / ("first-start-" + std::to_string(round)));
    panelMainAndQuit(x, app, driveHome);
  }
  // At rest: once, each window 16 s (BENCH_IDLE_ROUNDS for more).
  const char* idleRounds = std::getenv("BENCH_IDLE_ROUNDS");
  const std::optional<fs::path> mounted = mountUnder(driveHome);
  if (mounted) {
    const fs::path file = *mounted / "letter.txt";
    if (std::FILE* out = std::fopen(file.c_str(), "w")) {
      std::fputs("Dear Ann, the plans are in the blue folder.\n", out);
      std::fclose(out);
    }
    for (int round = 0; round < (idleRounds ? std::max(1, std::atoi(idleRounds)) : 1); ++round) {
      idleWindows(x, app, driveHome, file);
      // BENCH_LOADS=0: a still disk only.
      const char* loads = std::getenv("BENCH_LOADS");
      if (loads != nullptr && std::string(loads) == "0") continue;
      {
        const Beside download([&](const std::atomic<bool>& stop) { churnTheDisk(work, stop); });
        idleWindows(x, app, driveHome, file, "50 MB a second written and removed beside it");
      }
      {
        limitUploads(driveHome, 1 << 20);
        const Beside uploads(
            [&](const std::atomic<bool>& stop) { keepUploading(*mounted, stop); });
        idleWindows(x, app, driveHome, file, "the drive uploading");
      }
      limitUploads(driveHome, 0);
    }
  } else {
    std::fprintf(stderr, "bench_app_frames: the test drive is not mounted\n");
  }

  std::printf("| figure | median | range | rounds |\n|---|---|---|---|\n");
  for (auto& [what, values] : figures) {
    std::sort(values.begin(), values.end());
    std::printf("| %s | %.0f ms | %.0f–%.0f ms | %zu |\n", what.c_str(), values[values.size() / 2],
                values.front(), values.back(), values.size());
  }
  std::printf(
      "\n| window open, at rest (software rendering) | CPU, median | range | rounds |\n"
      "|---|---|---|---|\n");
  for (auto& [what, values] : cpu) {
    std::sort(values.begin(), values.end());
    std::printf("| %s | %.1f%% of a core | %.1f–%.1f%% | %zu |\n", what.c_str(),
                values[values.size() / 2], values.front(), values.back(), values.size());
  }
  for (auto& [what, values] : restSeconds) {
    std::sort(values.begin(), values.end());
    std::printf("\n%s: %.2f s (%.2f–%.2f s, %zu rounds)\n", what.c_str(), values[values.size() / 2],
                values.front(), values.back(), values.size());
  }
  return 0;
}
