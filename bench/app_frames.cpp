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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

std::vector<std::string> homeEnvironment(const fs::path& home) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  return {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string(), "BREVANTO_SECRET_STORE=file",
          // No account server: the account's refresh ends at once.
          "BREVANTO_SERVICE_SITE=http://127.0.0.1:9", "QT_QPA_PLATFORM=xcb"};
}

std::map<std::string, std::vector<double>> figures;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_app_frames <app> <work folder> [rounds] [files]\n");
    return 2;
  }
  const std::string app = argv[1];
  const fs::path work = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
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

  std::printf("| figure | median | range | rounds |\n|---|---|---|---|\n");
  for (auto& [what, values] : figures) {
    std::sort(values.begin(), values.end());
    std::printf("| %s | %.0f ms | %.0f–%.0f ms | %zu |\n", what.c_str(), values[values.size() / 2],
                values.front(), values.back(), values.size());
  }
  return 0;
}
