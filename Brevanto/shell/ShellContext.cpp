/*
 * Holds the display facts and palette colours that QML reads, and puts them on an engine under one
 * name. The constructor fills the colours, install() then publishes the object, and setContext()
 * later swaps the facts and notifies the bindings.
 */
#include "Brevanto/shell/ShellContext.h"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/panel/RingItem.h"
#include "Brevanto/setup/BucketGlyphItem.h"
#include "Brevanto/setup/RecoveryCodeActions.h"
#include "Brevanto/shell/CloudProgressItem.h"
#include "Brevanto/shell/MenuIconItem.h"
#include "Brevanto/shell/Theme.h"
#include "Brevanto/views/UsageBarLayout.h"

namespace brevanto {

ShellContext::ShellContext(ViewContext context, QObject* parent)
    : QObject(parent), context_(context) {
  fillTheme();
}

void ShellContext::setContext(const ViewContext& context) {
  if (context == context_) return;
  // Compared before context_ is overwritten, or the old look would be lost.
  const bool lookChanged = context.dark != context_.dark;
  context_ = context;
  // The colours are refilled before changed() goes out, so its handlers already read the new look.
  if (lookChanged) fillTheme();
  emit changed();
}

void ShellContext::fillTheme() {
  for (const auto& entry : Theme::palette()) {
    const ThemeColour& c = context_.dark ? entry.dark : entry.light;
    theme_.insert(QString::fromStdString(entry.name),
                  QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                                   static_cast<float>(c.blue), static_cast<float>(c.alpha)));
  }
}

void ShellContext::install(QQmlEngine& engine) {
  // A static's initialiser runs once per process, so a second engine only gets the context
  // property.
  static const bool registered = [] {
    qmlRegisterType<MenuIconItem>("Brevanto.Shell", 1, 0, "MenuIconImage");
    qmlRegisterType<CloudProgressItem>("Brevanto.Shell", 1, 0, "CloudProgress");
    qmlRegisterType<BucketGlyphItem>("Brevanto.Shell", 1, 0, "BucketGlyph");
    registerViewTypes();
    look::registerLookTypes();
    panel::registerPanelTypes();
    registerSetupTypes();
    return true;
  }();
  (void)registered;
  engine.rootContext()->setContextProperty("shell", this);
}

void ShellContext::copyText(const QString& text) const {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    app->clipboard()->setText(text);
}

bool systemLooksDark() {
  // Without a GUI application there is no palette to ask, and the answer is light.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  // Lightness runs from 0 to 255, so 128 splits it in the middle.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace brevanto
