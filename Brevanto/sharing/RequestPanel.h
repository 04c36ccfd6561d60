// The new-file-request sheet as a window: one frameless floating window at a time, placed a
// little above the middle of the screen under the pointer, like the share sheet. A new sheet
// replaces an open one; a closed sheet's request still being made lands in its hidden model.
// Main thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/sharing/NewRequestModel.h"

class QQmlEngine;
class QQuickView;

namespace drive {
class Preferences;
}

namespace brevanto::sharing {

class ShareCenter;
class NewRequestAdapter;

class RequestPanel : public QObject {
  Q_OBJECT

 public:
  // What the people controller lends the sheet: asking a person and the names it knows.
  // Empty while there is none; the sheet then offers no person to ask.
  struct People {
    decltype(NewRequestModel::Seams::ask) ask;
    decltype(NewRequestModel::Seams::shortName) shortName;
  };

  // `engine`, `center` and `preferences` must outlive the panel.
  RequestPanel(QQmlEngine& engine, std::shared_ptr<ShareCenter> center,
               drive::Preferences& preferences, std::string appName);
  ~RequestPanel() override;

  void setPeople(People people) { people_ = std::move(people); }
  // `signedIn`: a person may be asked, and the sheet starts on asking one. `sender`: the
  // signed-in account's name, or its address when it has none (empty signed out), which the
  // sheet's "From" starts with while no name of the user's own is stored.
  void present(bool signedIn, const std::string& sender);
  void close();
  bool showing() const;
  NewRequestAdapter* adapter() const { return adapter_.get(); }

 signals:
  // The sheet closed ("Cancel", "Done", Escape).
  void closed();

 private:
  QQmlEngine& engine_;
  std::shared_ptr<ShareCenter> center_;
  drive::Preferences& preferences_;
  std::string appName_;
  People people_;
  std::unique_ptr<NewRequestAdapter> adapter_;
  std::unique_ptr<QQuickView> window_;
};

}  // namespace brevanto::sharing
