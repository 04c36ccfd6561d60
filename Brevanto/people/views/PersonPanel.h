// The share-with-a-person panel: a frameless, transparent 520 x 520 window on top, under the
// pointer, that hosts the person sheet (PersonChrome.qml) for one item of the drive; and the
// sheet's QML face. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Brevanto/platform/OpenPanel.h"

class QQmlEngine;
class QQuickView;

namespace brevanto {

class PeopleCenter;
class PersonSheetModel;

class PersonSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  struct Around {
    std::function<void()> close;
    // Puts text on the clipboard.
    std::function<void(const std::string&)> copy;
    std::string appDisplayName = "Brevanto";
  };
  // `model` is kept; its `changed` is taken over.
  PersonSheetAdapter(std::shared_ptr<PersonSheetModel> model, Around around,
                     QObject* parent = nullptr);
  ~PersonSheetAdapter() override;

  QVariantMap view() const;
  PersonSheetModel& model() { return *model_; }
  void setVisible(bool visible);

  Q_INVOKABLE void setEmail(const QString& text);
  Q_INVOKABLE void pick(const QString& email);
  Q_INVOKABLE void submit();
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  std::shared_ptr<PersonSheetModel> model_;
  Around around_;
};

class PersonPanel : public QObject {
  Q_OBJECT

 public:
  struct Links {
    std::function<std::filesystem::path()> mountPoint;
    std::function<bool()> mounted;
    std::function<bool()> isSignedIn;
    // Starts sharing and the people controller when they are not yet.
    std::function<void()> startServices;
    std::function<void(const std::string&)> copy;
    // The open panel of `choose`; none: Qt's.
    ChooseItems choose;
    std::string appDisplayName = "Brevanto";
  };
  // `engine` and `center` must outlive the panel.
  PersonPanel(QQmlEngine& engine, PeopleCenter& center, Links links, QObject* parent = nullptr);
  ~PersonPanel() override;

  // Opens the sheet for the item; an earlier panel goes at once.
  void show(const std::filesystem::path& item);
  // Lets the user pick an item of the mounted drive first.
  void choose();
  void close();
  PersonSheetAdapter* adapter() const { return adapter_.get(); }

 private:
  QQmlEngine& engine_;
  PeopleCenter& center_;
  Links links_;
  std::unique_ptr<QQuickView> window_;
  std::unique_ptr<PersonSheetAdapter> adapter_;
};

}  // namespace brevanto
