/*
 * Turns the set-up model's state into one map for QML, and QML's calls back into model calls. Data
 * goes out through view, which is built anew on each read; control comes in through the invokable
 * methods, which act on the model and then, with few exceptions, signal a change. Work that
 * finishes later reaches the window through the model's `changed` callback, held from constructor
 * to destructor. Copying and saving the code are handed to a child object, which must be given the
 * current code first. In a sample window several controls, the main button among them, return
 * before touching the model.
 */
#include "Brevanto/setup/SetupAdapter.h"

#include "Brevanto/setup/RecoveryCodeActions.h"
#include "Brevanto/setup/RecoveryCodeText.h"
#include "Brevanto/setup/SetupModel.h"

namespace brevanto {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

const char* pageName(SetupModel::Page page) {
  switch (page) {
    case SetupModel::Page::removedMac:
      return "removedMac";
    case SetupModel::Page::signIn:
      return "signIn";
    case SetupModel::Page::welcome:
      return "welcome";
    case SetupModel::Page::step:
      break;
  }
  return "step";
}

}  // namespace

SetupAdapter::SetupAdapter(std::shared_ptr<SetupModel> model, Options options, QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      options_(std::move(options)),
      codeActions_(new RecoveryCodeActions(this)) {
  codeActions_->setAppName(q(options_.appName));
  codeActions_->setHooks({options_.chooseSavePath, options_.showError});
  // Work that comes back redraws the window while it lives.
  model_->changed = [this] { emit changed(); };
}

// Background work holds the model through a shared pointer, so the model may outlive this adapter;
// a callback left in place would then signal through a destroyed object.
SetupAdapter::~SetupAdapter() { model_->changed = nullptr; }

QVariantMap SetupAdapter::view() const {
  const SetupModel& m = *model_;
  const SetupModel::Card card = m.card();
  QVariantMap v;
  v["appName"] = q(options_.appName);
  v["page"] = QString::fromLatin1(pageName(m.page()));
  v["step"] = q(m.step());
  v["dotStep"] = card.step ? *card.step : -1;
  v["count"] = card.count;
  v["title"] = q(card.title);
  v["text"] = q(card.text);
  v["go"] = q(card.go);
  v["busy"] = card.busy;
  // Busy wins over canGo: while a drive is being created the name is still valid, yet the button
  // is off. goPressed makes the same two tests.
  v["canGo"] = card.canGo && !card.busy;
  v["other"] = card.other ? q(*card.other) : QString();
  v["hasOther"] = card.other.has_value();
  v["keepsRoom"] = card.keepsRoom;
  v["working"] = m.working();
  v["problem"] = m.problem() ? q(*m.problem()) : QString();
  v["hasProblem"] = m.problem().has_value();
  v["volumeName"] = q(m.volumeName);
  v["recoveryInput"] = q(m.recoveryInput);
  v["restoring"] = m.restoring;
  v["bucketFooter"] = q(m.bucketFooter());
  v["endpoint"] = q(m.bucket.endpoint);
  v["region"] = q(m.bucket.region);
  v["bucket"] = q(m.bucket.bucket);
  v["accessKey"] = q(m.bucket.accessKey);
  v["secretKey"] = q(m.bucket.secretKey);
  const std::string code = m.newCode.value_or("");
  v["code"] = q(code);
  v["shownCode"] = q(std::string(RecoveryCodeText::shown(code).view()));
  v["codeDrive"] = q(m.codeBoxDrive());
  // The mark belongs to one code: it goes out when the model's code no longer equals the one the
  // actions hold.
  v["copied"] = codeActions_->copied() && codeActions_->code() == q(code);
  const bool unavailable = m.smartUnavailable();
  v["smartUnavailable"] = unavailable;
  v["smartWarning"] = q(m.smartWarning());
  v["smartWarningButton"] =
      m.smartWarningOffersChoice() ? QStringLiteral("Choose Model File\u2026") : QString();
  v["smartSearch"] = m.smartSearch;
  // Shown as off while the model is unavailable, even if the stored choice is on; setSwitch
  // refuses to change it in that state.
  v["smartNames"] = m.smartNames && !unavailable;
  v["smartPictures"] = m.smartPictures;
  v["smartWhats"] = m.smartWhats && !unavailable;
  v["namesNote"] = unavailable ? QStringLiteral("Needs the on-device model.")
                               : QStringLiteral(
                                     "Suggests names and tidies folders, reading the "
                                     "start of a document.");
  v["whatsNote"] = unavailable ? QStringLiteral("Needs the on-device model.")
                               : QStringLiteral(
                                     "Sum up a document from the file manager, and "
                                     "rules for new files.");
  v["opensAtLogin"] = m.opensAtLogin;
  v["notificationsOn"] = m.notificationsOn;
  v["uploadChoice"] = m.gentle ? 1 : 0;
  return v;
}

void SetupAdapter::appeared() {
  model_->appeared();
  emit changed();
}

void SetupAdapter::continueFromWelcome() {
  model_->continueFromWelcome();
  emit changed();
}

void SetupAdapter::signInAgain() {
  model_->signInAgain();
  emit changed();
}

void SetupAdapter::signInDone() {
  model_->signInDone();
  emit changed();
}

void SetupAdapter::setVolumeName(const QString& text) {
  model_->volumeName = text.toStdString();
  // The name helps decide whether the card's button is enabled, so each edit is announced.
  emit changed();
}

void SetupAdapter::setRecoveryInput(const QString& text) {
  model_->recoveryInput = text.toStdString();
  emit changed();
}

void SetupAdapter::setBucketField(const QString& field, const QString& text) {
  BucketDetails& b = model_->bucket;
  const std::string value = text.toStdString();
  if (field == QLatin1String("endpoint")) b.endpoint = value;
  if (field == QLatin1String("region")) b.region = value;
  if (field == QLatin1String("bucket")) b.bucket = value;
  if (field == QLatin1String("accessKey")) b.accessKey = value;
  if (field == QLatin1String("secretKey")) b.secretKey = value;
  emit changed();
}

void SetupAdapter::setSwitch(const QString& name, bool on) {
  SetupModel& m = *model_;
  if (name == QLatin1String("smartSearch")) m.smartSearch = on;
  if (name == QLatin1String("smartNames") && !m.smartUnavailable()) m.smartNames = on;
  if (name == QLatin1String("smartPictures")) m.smartPictures = on;
  if (name == QLatin1String("smartWhats") && !m.smartUnavailable()) m.smartWhats = on;
  if (name == QLatin1String("opensAtLogin")) m.opensAtLogin = on;
  emit changed();
}

void SetupAdapter::setUploadChoice(int index) {
  // Index 1 is the gentle speed and other values mean full, the inverse of what view publishes.
  model_->gentle = index == 1;
  emit changed();
}

void SetupAdapter::goPressed() {
  SetupModel& m = *model_;
  if (options_.sample) return;
  const SetupModel::Card card = m.card();
  if (card.busy || !card.canGo) return;
  // The step is read once, before the action, because the action may move it. On "ai",
  // smartContinue makes step() return "choices"; reading it again below would also run
  // choicesContinue on the same press.
  const std::string step = m.step();
  if (step == "name") m.createDrive();
  if (step == "bucket") m.connectBucket();
  if (step == "open" || step == "ask") m.openDrive();
  if (step == "code") m.savedCode();
  if (step == "ai") m.smartContinue();
  if (step == "choices") m.choicesContinue();
  if (step == "space") m.finishInMainWindow();
  emit changed();
}

void SetupAdapter::otherPressed() {
  SetupModel& m = *model_;
  if (options_.sample || m.working()) return;
  const std::string step = m.step();
  if (step == "name") m.haveDrive();
  if (step == "bucket") m.openBucketGuide();
  if (step == "open") m.askOtherMac();
  if (step == "ai") m.turnAllOff();
  if (step == "space") m.finishInFileManager();
  emit changed();
}

void SetupAdapter::useOwnStorage() {
  if (options_.sample || model_->working()) return;
  model_->useOwnStorage();
  emit changed();
}

void SetupAdapter::bucketBack() {
  if (options_.sample) return;
  model_->bucketBack();
  emit changed();
}

void SetupAdapter::askForNotifications() {
  if (options_.sample) return;
  model_->askForNotifications();
  emit changed();
}

void SetupAdapter::stepShown() {
  if (options_.sample) return;
  // No signal here: the setting is read in the background, and the model's `changed` callback
  // redraws when the answer is in.
  if (model_->step() == "choices") model_->readNotificationSetting();
}

void SetupAdapter::copyCode() {
  boxTakesTheNewCode();
  codeActions_->copyCode();
  emit changed();
}

void SetupAdapter::saveCodeAsPdf() {
  boxTakesTheNewCode();
  codeActions_->saveAsPdf();
}

// The actions keep a code and drive name of their own, so this runs before each copy or save;
// otherwise they would work with the values of the last call, or none. A missing new code is
// passed as an empty text.
void SetupAdapter::boxTakesTheNewCode() {
  codeActions_->setCode(q(model_->newCode.value_or("")));
  codeActions_->setDrive(q(model_->codeBoxDrive()));
}

void SetupAdapter::chooseModelFile() {
  model_->chooseModelFile();
  emit changed();
}

void SetupAdapter::refresh() {
  // The signal goes out even when accountChanged finds the signed-in state as it was, because the
  // page also depends on a remote removal.
  model_->accountChanged();
  emit changed();
}

}  // namespace brevanto
