#include "Brevanto/tray/DropTray.h"

#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cmath>

#include "Brevanto/tray/TrayLog.h"
#include "DriveCore/platform/Preferences.h"

namespace fs = std::filesystem;

namespace brevanto::tray {
namespace {

constexpr double kWidth = 680;
constexpr double kBody = 560;
constexpr const char* kSharedFolderName = "Shared with Me";
constexpr const char* kTrashFolderName = "Recently Deleted";

std::string boolText(bool value) { return value ? "1" : "0"; }

TrayRect grown(TrayRect r, double dx, double dy) { return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy}; }

TrayRect united(const TrayRect& a, const TrayRect& b) {
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

// A path from a drag's address: only file:// addresses count, %-escapes decoded.
std::optional<std::string> filePath(const std::string& url) {
  const std::string scheme = "file://";
  if (url.rfind(scheme, 0) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  if (!rest.starts_with("/")) {
    // file://host/path: only this computer's own files.
    const auto slash = rest.find('/');
    if (slash == std::string::npos || (rest.substr(0, slash) != "localhost")) return std::nullopt;
    rest = rest.substr(slash);
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

DropTray::DropTray(TrayRunLoop& loop, DropStore& store, drive::Preferences& preferences,
                   TrayPlatform& platform, TrayLinks trayLinks, DropTrayLinks links)
    : loop_(loop),
      store_(store),
      preferences_(preferences),
      platform_(platform),
      links_(std::move(links)),
      model_(loop, store, preferences, std::move(trayLinks)),
      dragCount_(platform.dragChangeCount()),
      self_(std::make_shared<DropTray*>(this)) {}

DropTray::~DropTray() { *self_ = nullptr; }

void DropTray::connect() {
  if (wired_) return;
  wired_ = true;
  model_.willAppear = [this] { place(); };
  model_.didHide = [this] { panelHidden(); };
  model_.didCompact = [this] { panelCompacted(); };
  store_.onUploaded = [this](const DropRecord& record) { dropUploaded(record); };
}

void DropTray::start() {
  connect();
  if (monitors_) return;
  TrayPlatform::Events events;
  events.mouseDown = [this] { mouseDown(); };
  events.dragMoved = [this] { dragMoved(); };
  events.mouseUp = [this] { dragEnded(); };
  events.mouseMoved = [this] { mouseMoved(); };
  monitors_ = platform_.start(events);
  if (!store_.active().empty()) model_.settle();
}

std::optional<TrayPlacement> DropTray::placement(TrayStyle style,
                                                 const std::vector<TrayScreen>& screens,
                                                 std::pair<double, double> pointer,
                                                 const std::optional<TrayRect>& icon,
                                                 bool barIsDark) {
  if (screens.empty()) return std::nullopt;
  const TrayScreen* screen = &screens.front();
  for (const auto& candidate : screens)
    if (candidate.frame.contains(pointer.first, pointer.second)) {
      screen = &candidate;
      break;
    }
  // No screen here has a notch: automatic takes the tray icon's placement.
  const bool notch = style == TrayStyle::notch;
  const bool hasIcon = icon && !icon->empty();
  if (!notch && hasIcon)
    for (const auto& candidate : screens)
      if (candidate.frame.intersects(*icon)) {
        screen = &candidate;
        break;
      }
  const TrayRect& frame = screen->frame;
  const TrayRect& free = screen->available;
  const bool iconHere = hasIcon && icon->intersects(frame);
  // The tray grows out of the edge its host is on: the icon's half of the screen, else the
  // edge the desktop's bar keeps free (only a bar at the bottom alone turns it over). The top
  // of the screen is the top.
  bool bottom = false;
  if (!notch)
    bottom = iconHere ? icon->y + icon->height / 2 > frame.y + frame.height / 2
                      : free.y <= frame.y && free.maxY() < frame.maxY();
  // The band: what the desktop keeps for its bar on that edge, or the row of the tray host
  // that holds the icon when the host keeps nothing free (a panel that sets no strut).
  double bar = bottom ? frame.maxY() - free.maxY() : free.y - frame.y;
  constexpr double kNearEdge = 96;
  if (!notch && iconHere) {
    const double band = bottom ? frame.maxY() - icon->y : icon->maxY() - frame.y;
    if (band <= kNearEdge) bar = std::max(bar, band);
  }
  bar = std::max(0.0, bar);
  // The tray's body stays 12 points inside the free part of the screen.
  const double left = std::max(frame.x, free.x), right = std::min(frame.maxX(), free.maxX());
  TrayPlacement placed;
  double trayX = 0;
  if (notch) {
    trayX = std::round(frame.x + frame.width / 2 - kBody / 2);
    placed.layout = TrayLayout{bar, 340, 190};
    placed.light = false;
  } else {
    const double itemX = iconHere ? icon->x + icon->width / 2 : right - 160;
    // Whole points: the window's edge and the canvas's meet on a pixel.
    trayX = std::round(std::min(right - kBody - 12, std::max(itemX - kBody / 2, left + 12)));
    const double seed = hasIcon ? icon->width + 16 : 46;
    placed.layout = TrayLayout{bar, itemX - (trayX - 60), seed, bottom};
    placed.light = !hasIcon || !barIsDark;
  }
  placed.notch = notch;
  const double height = placed.layout.canvasHeight();
  // What the desktop keeps for its bar (its strut) stays uncovered: the tray grows from the
  // edge of the free part, just beside the bar. A host that keeps nothing free is grown out of.
  const double edge = notch ? frame.y : bottom ? std::min(frame.maxY(), free.maxY()) - height
                                               : std::max(frame.y, free.y);
  placed.panel = TrayRect{trayX - 60, edge, kWidth, height};
  const double x0 = std::max(placed.panel.x, frame.x);
  const double x1 = std::min(placed.panel.maxX(), frame.maxX());
  const double y0 = std::max(placed.panel.y, frame.y);
  const double y1 = std::min(placed.panel.maxY(), frame.maxY());
  placed.window = TrayRect{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
  return placed;
}

TrayStyle DropTray::style() const {
  return links_.style ? links_.style() : trayStyle(preferences_);
}

void DropTray::place() {
  const auto placed = placement(style(), platform_.screens(), platform_.pointer(),
                                platform_.trayIconGeometry(), platform_.barIsDark());
  if (!placed) return;
  model_.dark = placed->notch;
  model_.light = placed->light;
  model_.layout = placed->layout;
  // The menu's window shows the tray it opened: no panel beside it.
  if (fromMenu_) return;
  if (!panel_ && links_.makePanel) panel_ = links_.makePanel();
  if (!panel_) return;
  if (dragging_) {
    panel_->takeAll();
    takesAll_ = true;
  }
  panel_->place(placed->panel, placed->window, placed->notch);
  char bar[32];
  std::snprintf(bar, sizeof bar, "%f", placed->layout.bar);
  trayLog(LOG_INFO, "tray placed, dark: " + boolText(placed->notch) + ", bar: " + bar);
}

void DropTray::panelHidden() {
  // The menu's window showed the tray until now: it goes with it.
  if (fromMenu_ && menuWindow_) menuWindow_->orderOut();
  fromMenu_ = false;
  if (!panel_) return;
  panel_->orderOut();
  if (takesAll_) {
    panel_.reset();
    takesAll_ = false;
  }
}

void DropTray::panelCompacted() {
  if (fromMenu_) {
    // A compact tray belongs at the top of the screen: the menu's window hands it back.
    fromMenu_ = false;
    if (menuWindow_) menuWindow_->orderOut();
    place();
    return;
  }
  if (!takesAll_ || dragging_ || !panel_) return;
  // A panel that took the whole frame cannot give the clicks back: a fresh one replaces it.
  auto old = std::move(panel_);
  takesAll_ = false;
  place();
  old->orderOut();
  trayLog(LOG_INFO, "tray lets clicks through again, beside the notch");
}

void DropTray::dropUploaded(const DropRecord& record) {
  model_.results.push_back(record.id);
  model_.showNextResult();
}

void DropTray::mouseDown() {
  dragCount_ = platform_.dragChangeCount();
  dragging_ = false;
}

void DropTray::dragMoved() {
  if (dragging_) {
    followPointer();
    return;
  }
  const long count = platform_.dragChangeCount();
  if (count == dragCount_) return;
  dragCount_ = count;
  if (!platform_.dragHasFiles()) return;
  dragging_ = true;
  trayLog(LOG_INFO, "a drag of files began");
  if (!links_.mounted || !links_.mounted()) return;
  model_.reloadTargets();
  // The menu's window is up where the files can go: it stays open and takes them.
  model_.setStage(fromMenu_ ? TrayStage::open : TrayStage::peek);
  if (panel_ && !takesAll_ && !fromMenu_) {
    panel_->takeAll();
    takesAll_ = true;
  }
  trayLog(LOG_INFO, "tray takes the mouse everywhere: " + boolText(takesAll_) +
                        ", window: " + boolText(panel_ != nullptr));
  const bool smart = preferences_.boolValue("smartSuggestions").value_or(false);
  const bool useModel = preferences_.boolValue("aiPlaces").value_or(false) &&
                        links_.modelAvailable && links_.modelAvailable();
  if (smart || useModel) {
    std::weak_ptr<DropTray*> weak = self_;
    const long count = dragCount_;
    platform_.dragFiles([weak, smart, useModel, count](std::vector<std::string> files) {
      auto self = weak.lock();
      if (!self || !*self || files.empty()) return;
      (*self)->proposeFolder(std::move(files), smart, useModel, count);
    });
  }
  if (openOnDrag(preferences_)) {
    std::weak_ptr<DropTray*> weak = self_;
    loop_.after(0.16, [weak] {
      auto self = weak.lock();
      if (!self || !*self) return;
      DropTray& tray = **self;
      if (tray.dragging_ && tray.model_.stage == TrayStage::peek) tray.model_.setStage(TrayStage::open);
    });
  }
  followPointer();
}

void DropTray::followPointer() {
  // The menu's window follows the drag over it itself.
  if (!panel_ || fromMenu_) return;
  const TrayStage stage = model_.stage;
  if (stage != TrayStage::peek && stage != TrayStage::open) return;
  const auto [mx, my] = platform_.pointer();
  const TrayRect frame = panel_->frame();
  // Tray coordinates count from the edge the tray hangs from.
  const double x = mx - frame.x, y = model_.layout.bottom ? frame.maxY() - my : my - frame.y;
  if (stage == TrayStage::open) {
    model_.setPointer(TrayPoint{x, y});
  } else if (!openOnDrag(preferences_) && y < model_.layout.bar + 142 + 70 &&
             std::abs(x - model_.layout.anchor) < 420) {
    model_.setStage(TrayStage::open);
  }
}

void DropTray::proposeFolder(std::vector<std::string> files, bool smart, bool useModel, long count) {
  std::weak_ptr<DropTray*> weak = self_;
  TrayRunLoop* loop = &loop_;
  const fs::path mount = links_.mountPoint ? links_.mountPoint() : fs::path();
  auto suggest = links_.suggestFolder;
  auto choose = links_.choosePlace;
  loop_.task([weak, loop, files = std::move(files), smart, useModel, count, mount, suggest, choose] {
    std::optional<std::string> answer;
    if (smart && suggest) answer = suggest(files);
    if (!answer && useModel && choose) {
      const std::string prefix = mount.string() + "/";
      std::optional<std::string> file;
      for (const auto& path : files) {
        struct stat info {};
        const bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!folder && !path.starts_with(prefix)) {
          file = path;
          break;
        }
      }
      if (file) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(mount, error), end; !error && it != end; it.increment(error)) {
          const std::string name = it->path().filename().string();
          std::error_code ignored;
          if (name.starts_with(".") || !it->is_directory(ignored) || ignored) continue;
          if (name == kSharedFolderName || name == kTrashFolderName) continue;
          names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        if (names.size() >= 2) {
          try {
            answer = choose(*file, names);
          } catch (const std::exception&) {
            // An error of the model counts as no answer.
          }
        }
      }
    }
    if (!answer) return;
    loop->post([weak, count, answer] {
      auto self = weak.lock();
      if (!self || !*self) return;
      DropTray& tray = **self;
      // A late answer never marks a folder for another drag.
      if (tray.dragging_ && tray.dragCount_ == count) tray.model_.suggest(*answer);
    });
  });
}

void DropTray::dragEnded() {
  if (!dragging_) return;
  dragging_ = false;
  trayLog(LOG_INFO, "the drag ended, tray stage: " + stageName(model_.stage));
  std::weak_ptr<DropTray*> weak = self_;
  loop_.after(0.4, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    DropTray& tray = **self;
    const TrayStage stage = tray.model_.stage;
    // The menu's window stays for the next drag, until a drop settles it or it is closed.
    if (!tray.dragging_ && !tray.model_.pulsing && !tray.fromMenu_ &&
        (stage == TrayStage::peek || stage == TrayStage::open))
      tray.model_.settle();
  });
}

std::optional<TrayRect> DropTray::restZone() {
  const TrayLayout& layout = model_.layout;
  std::optional<TrayRect> base;
  if (model_.stage == TrayStage::compact) {
    if (panel_) {
      const TrayRect frame = panel_->frame();
      base = TrayRect{frame.x + layout.anchor - (92 + layout.seed) / 2,
                      layout.bottom ? frame.maxY() - layout.bar : frame.y, 92 + layout.seed,
                      layout.bar};
    }
  } else if (style() != TrayStyle::notch) {
    base = platform_.trayIconGeometry();
  }
  std::optional<TrayRect> zone = base;
  if (model_.peeking && panel_) {
    const TrayRect frame = panel_->frame();
    const double w = model_.dark ? std::max(layout.seed + 120, 330.0) : 320;
    const double h = layout.bar + 46;
    const double x = std::min(620 - w, std::max(60.0, layout.anchor - w / 2));
    const TrayRect peek{frame.x + x, layout.bottom ? frame.maxY() - h : frame.y, w, h};
    zone = base ? united(*base, peek) : peek;
  }
  if (!zone) return std::nullopt;
  return grown(*zone, 4, 2);
}

void DropTray::mouseMoved() {
  if (dragging_) {
    restingSince_.reset();
    return;
  }
  if (!model_.peeking) {
    const bool resting = model_.stage == TrayStage::compact || model_.stage == TrayStage::hidden;
    if (!resting || store_.active().empty()) {
      restingSince_.reset();
      return;
    }
  }
  const auto zone = restZone();
  const auto [mx, my] = platform_.pointer();
  const bool inside = zone && zone->contains(mx, my);
  if (model_.peeking) {
    if (!inside) model_.endPeek();
    return;
  }
  if (!inside) {
    restingSince_.reset();
    return;
  }
  if (restingSince_) return;
  restingSince_ = loop_.now();
  std::weak_ptr<DropTray*> weak = self_;
  loop_.after(0.22, [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->restCheck();
  });
}

void DropTray::restCheck() {
  if (!restingSince_) return;
  if (model_.peeking) return;
  restingSince_.reset();
  const auto zone = restZone();
  const auto [mx, my] = platform_.pointer();
  if (zone && zone->contains(mx, my)) model_.peekLast();
}

void DropTray::clicked(double x, double y) {
  const auto button = model_.askButtonAt(TrayPoint{x, y});
  if (!button) return;
  if (*button == AskButton::keep)
    model_.keepShown();
  else
    model_.removeShown();
}

bool DropTray::dragEntered(double x, double y) {
  lastAnswer_.reset();
  trayLog(LOG_INFO, "drag entered the tray");
  return dragUpdated(x, y);
}

bool DropTray::dragUpdated(double x, double y) {
  model_.setPointer(TrayPoint{x, y});
  const auto hovered = model_.hoveredTarget();
  const bool answer = hovered.has_value();
  if (lastAnswer_ != answer) {
    lastAnswer_ = answer;
    trayLog(LOG_INFO, "drag over the tray at " + std::to_string(std::lround(x)) + "," +
                          std::to_string(std::lround(y)) + ", stage " + stageName(model_.stage) +
                          ", folder: " + (hovered ? hovered->name : "none") + ", offered 1");
  }
  return answer;
}

bool DropTray::performDrop(double x, double y, const std::vector<std::string>& urls) {
  dragUpdated(x, y);
  const auto hovered = model_.hoveredTarget();
  trayLog(LOG_INFO, std::string("drop on the tray, folder: ") + (hovered ? hovered->name : "none"));
  if (!hovered) return false;
  std::vector<fs::path> files;
  for (const auto& url : urls)
    if (auto path = filePath(url)) files.emplace_back(*path);
  if (files.empty()) {
    trayLog(LOG_ERR, "a drop with no files to read");
    return false;
  }
  model_.drop(files, *hovered);
  return true;
}

void DropTray::openFromMenu() {
  connect();
  model_.reloadTargets();
  if (!menuWindow_ && links_.makeMenuWindow) menuWindow_ = links_.makeMenuWindow();
  // One window shows the tray: a panel at the top (a compact tray, a running drop) steps aside
  // until the tray settles again.
  fromMenu_ = true;
  if (panel_) {
    panel_->orderOut();
    // One that took the mouse everywhere for a drag is not kept, as when the tray hides.
    if (takesAll_) {
      panel_.reset();
      takesAll_ = false;
    }
  }
  model_.setStage(TrayStage::open);
  const TrayRect canvas{0, 0, kWidth, model_.layout.canvasHeight()};
  if (menuWindow_) menuWindow_->place(canvas, canvas, false);
}

void DropTray::menuWindowClosed() {
  if (!fromMenu_) return;
  fromMenu_ = false;
  // The tray it showed settles; a compact tray hangs at the top of the screen again.
  if (model_.stage != TrayStage::hidden && model_.stage != TrayStage::compact) model_.settle();
  if (model_.stage == TrayStage::compact) place();
}

}  // namespace brevanto::tray
