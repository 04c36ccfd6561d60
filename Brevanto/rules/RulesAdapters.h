// The QML faces of the rules' views: the Rules section over a rules centre (the live one or
// the sample), the new-rule sheet it opens, and the offer to make rules after a tidy. Each
// publishes what its view shows as one `view` map and forwards the controls. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "Brevanto/rules/RulesViews.h"

namespace brevanto {
class LanguageModel;
}

namespace brevanto::search {

class NewRuleSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // Takes the sheet's services; the adapter hears of its changes.
  NewRuleSheetAdapter(NewRuleSheet::Services services, const std::string& sentence,
                      QObject* parent = nullptr);
  NewRuleSheet& sheet() { return *sheet_; }
  QVariantMap view() const;

  Q_INVOKABLE void appeared() { sheet_->appeared(); }
  Q_INVOKABLE void setSentence(const QString& text) { sheet_->setSentence(text.toStdString()); }
  Q_INVOKABLE void understand() { sheet_->understand(); }
  Q_INVOKABLE void showFiles() { sheet_->showFiles(); }
  Q_INVOKABLE void setAutomatic(bool on) { sheet_->setAutomatic(on); }
  Q_INVOKABLE void save() { sheet_->saveRule(); }
  Q_INVOKABLE void cancel() { sheet_->cancel(); }

 signals:
  void changed();

 private:
  std::unique_ptr<NewRuleSheet> sheet_;
};

class RulesSectionAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
  Q_PROPERTY(QObject* sheet READ sheet NOTIFY changed)

 public:
  // `center` and `model` must outlive the adapter.
  RulesSectionAdapter(RulesCenter& center, LanguageModel& model, bool commandRun,
                      QObject* parent = nullptr);
  ~RulesSectionAdapter() override;
  QVariantMap view() const;
  QObject* sheet() const { return sheet_.get(); }

  Q_INVOKABLE void setTyped(const QString& text);
  // Return in the describe field, and "Add Rule".
  Q_INVOKABLE void submit();
  Q_INVOKABLE void addRule();
  Q_INVOKABLE void setOn(const QString& id, bool on);
  Q_INVOKABLE void toggleAutomatic(const QString& id);
  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void approve(const QString& moveId);
  Q_INVOKABLE void approveAll(const QString& id);
  Q_INVOKABLE void leave(const QString& moveId);
  // The sheet was dismissed without Cancel: the typed text stays.
  Q_INVOKABLE void dismissSheet();

 signals:
  void changed();

 private:
  void open(const std::string& sentence);
  std::optional<RuleMove> moveOf(const QString& id) const;

  RulesCenter& center_;
  LanguageModel& model_;
  bool commandRun_;
  std::string typed_;
  std::unique_ptr<NewRuleSheetAdapter> sheet_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TidyRulesOfferAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  TidyRulesOfferAdapter(std::string folder, std::vector<std::string> groups, RulesCenter& center,
                        QObject* parent = nullptr);
  QVariantMap view() const;
  Q_INVOKABLE void make();

 signals:
  void changed();

 private:
  TidyRulesOffer offer_;
};

}  // namespace brevanto::search
