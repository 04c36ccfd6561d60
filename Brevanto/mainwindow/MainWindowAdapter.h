// The main window's QML face: the listed sections with their badges and pages, the chosen
// section, the search field's and folder button's tooltips, the account row, and the actions.
// `home` is the home page's adapter. Main thread only.
#pragma once

#include <QMap>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "Brevanto/mainwindow/MainWindowModel.h"

namespace brevanto::mainwindow {

class MainWindowAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
  Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
  Q_PROPERTY(QString page READ page NOTIFY sectionChanged)
  Q_PROPERTY(QVariantMap pageProperties READ pageProperties NOTIFY sectionChanged)
  Q_PROPERTY(QString searchTooltip READ searchTooltip NOTIFY changed)
  Q_PROPERTY(QString finderTooltip READ finderTooltip CONSTANT)
  Q_PROPERTY(bool finderEnabled READ finderEnabled NOTIFY changed)
  Q_PROPERTY(QVariantMap account READ account NOTIFY changed)
  Q_PROPERTY(QObject* home READ home CONSTANT)
  Q_PROPERTY(bool sample READ sample CONSTANT)

 public:
  // `home` must outlive the adapter; `facts` is read at each refresh.
  MainWindowAdapter(MainWindowModel model, std::function<MainWindowFacts()> facts, QObject* home,
                    QObject* parent = nullptr);

  QVariantList sections() const;
  QString section() const { return info(model_.section()).raw; }
  QString sectionTitle() const { return info(model_.section()).title; }
  // The page of the chosen section, when this build has it; empty otherwise.
  QString page() const;
  // What the chosen section's page is made with (its own adapters), as its owner set it.
  QVariantMap pageProperties() const;
  void setPageProperties(const QString& raw, QVariantMap properties);
  QString searchTooltip() const;
  QString finderTooltip() const { return MainWindowModel::finderTooltip(); }
  bool finderEnabled() const { return facts_.hasDrive; }
  QVariantMap account() const;
  QObject* home() const { return home_; }
  bool sample() const { return facts_.sample; }

  void refresh();
  MainWindowModel& model() { return model_; }

  Q_INVOKABLE void select(const QString& raw);
  // A section request from elsewhere in the app: a string names the section.
  Q_INVOKABLE void showSection(const QVariant& object);
  Q_INVOKABLE void showShared();
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void pressAccount();
  Q_INVOKABLE void pressSearch();
  Q_INVOKABLE void pressFinder();

 signals:
  void changed();
  void sectionChanged();

 private:
  MainWindowModel model_;
  std::function<MainWindowFacts()> factsOf_;
  MainWindowFacts facts_;
  QObject* home_;
  QMap<QString, QVariantMap> pageProperties_;
};

}  // namespace brevanto::mainwindow
