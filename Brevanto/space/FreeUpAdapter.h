// The free-up section's QML face: `view` is FreeUpView's face as QML values, and each
// invokable is one action of the section's views. `refresh()` re-reads the face; the app calls
// it after every change the model's background work hands back. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <memory>

#include "Brevanto/space/FreeUpView.h"

namespace brevanto {

class FreeUpAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  explicit FreeUpAdapter(std::unique_ptr<FreeUpView> view, QObject* parent = nullptr);

  QVariantMap view() const { return view_; }
  FreeUpView& section() { return *section_; }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void open(const QString& category);
  Q_INVOKABLE void openTwins();
  Q_INVOKABLE void back();
  Q_INVOKABLE void headerButton();
  Q_INVOKABLE void review();
  Q_INVOKABLE void freeCategory();
  Q_INVOKABLE void freeDuplicates();
  Q_INVOKABLE void freeSuggestions();
  Q_INVOKABLE void cancelConfirm();
  Q_INVOKABLE void confirmFree();
  Q_INVOKABLE void chooseItem(const QString& path, bool on);
  Q_INVOKABLE void chooseGroup(const QString& id, bool on);
  Q_INVOKABLE void showAll(const QString& id);
  Q_INVOKABLE void showMoreTwins();
  Q_INVOKABLE void reveal(const QString& path);
  Q_INVOKABLE void tickApp(const QString& path, bool on);
  Q_INVOKABLE void pressOffload();
  Q_INVOKABLE void cancelOffload();
  Q_INVOKABLE void confirmOffload();
  Q_INVOKABLE void bringBack(const QString& path);
  Q_INVOKABLE void openBackupSettings();
  Q_INVOKABLE void allowAccess();
  Q_INVOKABLE void reopen();

 signals:
  void changed();

 private:
  template <class F>
  void act(F&& action) {
    action();
    refresh();
  }

  std::unique_ptr<FreeUpView> section_;
  QVariantMap view_;
};

}  // namespace brevanto
