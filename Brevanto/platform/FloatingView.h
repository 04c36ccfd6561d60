// A frameless panel of the app kept above other windows and clear around the shape its QML
// draws: `source` shown over `model` (the chrome's QML takes `model` and `fill`).
#pragma once

#include <QQmlEngine>
#include <QQuickView>
#include <QString>
#include <QSurfaceFormat>
#include <QUrl>
#include <QVariant>
#include <memory>

namespace brevanto {

inline std::unique_ptr<QQuickView> floatingView(QQmlEngine& engine, QObject* model,
                                                const QString& source) {
  auto view = std::make_unique<QQuickView>(&engine, nullptr);
  view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  QSurfaceFormat format = view->format();
  format.setAlphaBufferSize(8);
  view->setFormat(format);
  view->setColor(Qt::transparent);
  view->setInitialProperties({{"model", QVariant::fromValue(model)}, {"fill", true}});
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setSource(QUrl(source));
  return view;
}

}  // namespace brevanto
