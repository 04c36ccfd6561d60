// The QML face of ViewContext and Theme: one object per engine, set as the context property
// "shell", so that every view binds to `shell.still`, `shell.sample` and `shell.theme.<name>`.
// Changing the look re-tints every bound colour. Main thread only.
#pragma once

#include <QObject>
#include <QQmlPropertyMap>

#include "Brevanto/shell/ViewContext.h"

class QQmlEngine;

namespace brevanto {

class ShellContext : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
  Q_PROPERTY(bool commandRun READ commandRun NOTIFY changed)
  Q_PROPERTY(bool sample READ sample NOTIFY changed)
  Q_PROPERTY(bool still READ still NOTIFY changed)
  Q_PROPERTY(QObject* theme READ theme CONSTANT)

 public:
  explicit ShellContext(ViewContext context, QObject* parent = nullptr);

  // Registers the shell's QML types (once per process) and sets this object as "shell" on
  // the engine's root context.
  void install(QQmlEngine& engine);

  // Puts `text` on the clipboard (the recovery code's Copy).
  Q_INVOKABLE void copyText(const QString& text) const;

  const ViewContext& context() const { return context_; }
  void setContext(const ViewContext& context);

  bool dark() const { return context_.dark; }
  bool reduceMotion() const { return context_.reduceMotion; }
  bool commandRun() const { return context_.commandRun; }
  bool sample() const { return context_.sample; }
  bool still() const { return context_.still(); }
  QObject* theme() { return &theme_; }

 signals:
  void changed();

 private:
  void fillTheme();

  ViewContext context_;
  QQmlPropertyMap theme_;
};

// The desktop's own look, from the application's palette: dark when its window colour is.
bool systemLooksDark();

}  // namespace brevanto
