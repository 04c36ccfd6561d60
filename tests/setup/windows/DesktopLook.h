// What a person sees of the app's windows on a real desktop: the Inspector looks at one window
// at a time (its items, whether a page is blank, its pixels against the screen's) and keeps
// what it finds; its pictures go under <build>/tests/RealDesktop/<session>/. Main thread only.
#pragma once

#include <QRegion>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class QImage;
class QQuickItem;
class QQuickWindow;
class QString;
class QWindow;

namespace setup_windows::real_desktop {

bool isText(QQuickItem* item);
// Every item a person can see, with the nearest ancestor that clips it (or none).
void visibleItems(QQuickItem* item, qreal opacity, QQuickItem* clipper,
                  std::vector<std::pair<QQuickItem*, QQuickItem*>>& out);
bool within(QQuickItem* item, QQuickItem* ancestor);

struct Finding {
  std::string window;
  std::string kind;
  std::string detail;
};

// Looks at the app's windows one at a time and keeps what it finds.
class Inspector {
 public:
  Inspector(const std::string& session, bool composited);

  void look(QQuickWindow* window, const std::string& name);

  // The share of pixels that differ between two frames (1 when their sizes differ).
  static double changedShare(const QImage& a, const QImage& b);

  // Fails on every finding that is not known; notes the known ones.
  void report() const;

 private:
  void add(const std::string& window, const std::string& kind, const std::string& detail);
  void checkItems(QQuickWindow* window, const std::string& name);
  // A page that shows nothing but its background: no text, picture or control where its content
  // goes. The content is a settings tab's pane below its header, a main-window section's page,
  // or else the whole window.
  void checkBlank(QQuickWindow* window, const std::string& name);
  // The window's X bounding shape in its own coordinates (its whole rectangle when unshaped).
  static QRegion boundingShape(QWindow& window);
  void checkPixels(QQuickWindow* window, const std::string& name);

  bool composited_;
  std::filesystem::path folder_;
  int count_ = 0;
  std::vector<Finding> findings_;
};

}  // namespace setup_windows::real_desktop
