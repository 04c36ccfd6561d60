// The QML face of the account pane: what it shows (`view`: the layout, the header, the storage
// card's properties, the status row, the action rows, the open dialog and its texts) and its
// controls forwarded to the port. While the model has the contact sheet open the adapter holds
// one sheet made by `makeContactSheet` (`contactSheet`), and drops it when the sheet closes.
// Work the model finishes later calls refresh(). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace brevanto {

class AccountCenter;
class AccountPanePort;

class AccountPaneAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
  Q_PROPERTY(QObject* contactSheet READ contactSheet NOTIFY changed)

 public:
  // Makes the contact sheet's adapter for one presentation (the sheet's "done" must reach
  // the pane's contactDone); empty: no sheet is shown. The pointer may own more than the
  // adapter (its model).
  using SheetMaker = std::function<std::shared_ptr<QObject>()>;

  // The live maker: a fresh ContactSheetModel over `center` for each presentation, whose
  // closing runs `closed` (the pane's contactDone, then a redraw); the sheet redraws itself
  // when the server answers.
  static SheetMaker contactSheets(AccountCenter& center, std::function<void()> closed);

  // `port` must outlive the adapter.
  AccountPaneAdapter(AccountPanePort& port, SheetMaker makeContactSheet = nullptr,
                     QObject* parent = nullptr);
  ~AccountPaneAdapter() override;

  QVariantMap view() const;
  QObject* contactSheet() const { return contactSheet_.get(); }

  Q_INVOKABLE void signIn();
  Q_INVOKABLE void editName();
  Q_INVOKABLE void setNewName(const QString& text);
  Q_INVOKABLE void saveName();
  Q_INVOKABLE void cancelName();
  Q_INVOKABLE void openContact();
  Q_INVOKABLE void signOutTapped();
  Q_INVOKABLE void confirmSignOut();
  Q_INVOKABLE void cancelSignOut();
  Q_INVOKABLE void deleteTapped();
  Q_INVOKABLE void confirmDelete();
  Q_INVOKABLE void cancelDelete();
  Q_INVOKABLE void statusRowPressed();
  Q_INVOKABLE void emptyRecentlyDeleted();
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 private:
  // Makes or drops the contact sheet to match the model, then redraws.
  void update();

  AccountPanePort& port_;
  SheetMaker makeContactSheet_;
  std::shared_ptr<QObject> contactSheet_;
};

}  // namespace brevanto
