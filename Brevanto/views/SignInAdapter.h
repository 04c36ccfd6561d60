// The QML face of the sign-in window: publishes what each page shows (`view`, one map of
// texts, visibility and enabled states, decided here) and forwards each control to the port.
// Every operation redraws from the port's fields afterwards; work the model finishes later
// (the check of a typed code) calls refresh(). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

namespace brevanto {

class SignInPort;

class SignInAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  struct Options {
    bool driveExists = false;  // "Done" instead of "Continue", no recovery note
    bool offersGoogle = false;
    std::string site;            // the product's web site, for the terms line's links
    std::function<void()> done;  // the signed-in page's finishing button
  };

  // `port` must outlive the adapter.
  SignInAdapter(SignInPort& port, Options options, QObject* parent = nullptr);

  QVariantMap view() const;

  Q_INVOKABLE void setEmail(const QString& text);
  Q_INVOKABLE void setName(const QString& text);
  Q_INVOKABLE void sendCode(bool resend);
  Q_INVOKABLE void typeCode(const QString& text);
  Q_INVOKABLE void saveName();
  Q_INVOKABLE void backToEmail();
  Q_INVOKABLE void signInWithGoogle();
  Q_INVOKABLE void cancelGoogle();
  Q_INVOKABLE void finish();
  Q_INVOKABLE void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  SignInPort& port_;
  Options options_;
};

}  // namespace brevanto
