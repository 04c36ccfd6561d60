// A frameless panel of the app kept above other windows: `source` shown over `model` (the
// chrome's QML takes `model`, `fill` and `opaque`). Made and shown on the main thread; the
// caller owns the window.
#pragma once

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickView>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>

#include "Brevanto/look/Compositing.h"

namespace brevanto {

// While a compositing manager runs, the window is clear around the card its QML draws, shadow
// and round corners included, and as large as the card with the shadow's margin. Without one
// those clear pixels would reach the screen black: the chrome is told `opaque` and the window
// takes the size of its square, unshadowed card. Either way the window follows its card as it
// grows, and the look follows a compositing manager that starts or stops later.
inline std::unique_ptr<QQuickView> floatingView(QQmlEngine& engine, QObject* model,
                                                const QString& source) {
  auto view = std::make_unique<QQuickView>(&engine, nullptr);
  view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  const bool clear = followCompositing(*view, QGuiApplication::palette().window().color());
  view->setInitialProperties(
      {{"model", QVariant::fromValue(model)}, {"fill", true}, {"opaque", !clear}});
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setSource(QUrl(source));
  sizeToContent(*view);
  return view;
}

}  // namespace brevanto
