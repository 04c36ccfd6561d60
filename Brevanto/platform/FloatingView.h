// A frameless panel of the app kept above other windows: `source` shown over `model` (the
// chrome's QML takes `model`, `fill` and `opaque`). Made and shown on the main thread; the
// caller owns the window.
#pragma once

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickView>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>

#include "Brevanto/look/Compositing.h"

namespace brevanto {

// While a compositing manager runs, the window is `composited` in size (when given) and clear
// around the card its QML draws, shadow and round corners included. Without one those clear
// pixels would reach the screen black: the chrome is told `opaque` and the window keeps the
// size of its square, unshadowed card.
inline std::unique_ptr<QQuickView> floatingView(QQmlEngine& engine, QObject* model,
                                                const QString& source, QSize composited = {}) {
  auto view = std::make_unique<QQuickView>(&engine, nullptr);
  view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  const bool clear = clearWhereComposited(*view, QGuiApplication::palette().window().color());
  view->setInitialProperties(
      {{"model", QVariant::fromValue(model)}, {"fill", true}, {"opaque", !clear}});
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setSource(QUrl(source));
  if (!clear)
    sizeToContent(*view);
  else if (composited.isValid())
    view->resize(composited);
  return view;
}

}  // namespace brevanto
