// The QML face of the contact-address sheet: what its two pages show (`view`) and its
// actions, forwarded to the port. Requests the model finishes later call refresh(). Main
// thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace drive {
struct Account;
}

namespace brevanto {

class ContactSheetPort;

class ContactSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // `port` must outlive the adapter.
  explicit ContactSheetAdapter(ContactSheetPort& port, QObject* parent = nullptr);

  QVariantMap view() const;

  Q_INVOKABLE void setEmail(const QString& text);
  Q_INVOKABLE void send();
  Q_INVOKABLE void typeCode(const QString& text);
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void remove();
  Q_INVOKABLE void back();
  Q_INVOKABLE void focus();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  ContactSheetPort& port_;
};

// The contact row's properties for ContactRow.qml: its line, its button and the button's kind.
QVariantMap contactRowProperties(const drive::Account& account);

}  // namespace brevanto
