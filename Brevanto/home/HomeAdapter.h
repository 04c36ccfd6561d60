// The home page's QML face: the figures of HomeModel as one map (`figures`) that the view
// binds to, and its actions. Reads its facts afresh at each refresh (the status poll calls it
// once a second). Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "Brevanto/home/HomeModel.h"

namespace brevanto::home {

class HomeAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap figures READ figures NOTIFY changed)

 public:
  struct Links {
    std::function<HomeFacts()> facts;
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    // Selects a section of the main window by its raw value, with its animation.
    std::function<void(const std::string&)> go;
    // "Make Room": the settings on their account tab.
    std::function<void()> makeRoom;
    // "Sign In": asks for sign-in.
    std::function<void()> signIn;
    // The page came on screen, before its facts are read: the free-up model measures when it
    // is idle and reads the moves recorded on disk.
    std::function<void()> appeared;
    std::string zone;
  };

  explicit HomeAdapter(Links links, QObject* parent = nullptr);

  QVariantMap figures() const { return figures_; }
  // The facts were read again.
  void refresh();

  Q_INVOKABLE void appear();
  Q_INVOKABLE void go(const QString& section);
  Q_INVOKABLE void makeRoom();
  Q_INVOKABLE void signIn();
  // The up arrow's motion at the looks' clock `seconds`: {offset, opacity}.
  Q_INVOKABLE QVariantMap arrow(double seconds, bool still) const;

  static QVariantMap toMap(const HomeFigures& figures);

 signals:
  void changed();

 private:
  Links links_;
  HomeModel model_;
  std::optional<std::int64_t> lastPending_;
  QVariantMap figures_;
};

}  // namespace brevanto::home
