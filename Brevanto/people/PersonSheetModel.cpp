/*
 * Holds the state of one share-by-address sheet and turns the typed address into a call on the
 * people controller. submit passes the trimmed address to share once canShare agrees, and the
 * controller's callback then moves step to code or sent, or leaves step alone and fills problem.
 * Both outcomes lower sharing before changed is called, so a listener reads finished state.
 * openProblem stands apart: it needs no model and judges paths by their text alone.
 */
#include "Brevanto/people/PersonSheetModel.h"

#include "Brevanto/people/PeopleCenter.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/sharing/SharedList.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

// Text of nothing but spaces and tabs gives an empty string; the early return keeps npos out of
// the length sum below.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Lowers A to Z only, so the bytes of accented UTF-8 letters pass through unchanged.
std::string loweredName(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The error_code overload makes a missing or unreadable path count as no directory instead of
// throwing.
bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

// The parameter is moved into the member first, so name must read this->url; that works because
// url is declared before name.
PersonSheetModel::PersonSheetModel(fs::path url, PeopleCenter& center)
    : url(std::move(url)), name(this->url.filename().string()), center_(center) {
  isFolder = isDirectory(this->url);
}

std::shared_ptr<PersonSheetModel> PersonSheetModel::make(fs::path url, PeopleCenter& center) {
  return std::make_shared<PersonSheetModel>(std::move(url), center);
}

std::shared_ptr<PersonSheetModel> PersonSheetModel::sample(const std::string& name, Step step) {
  std::shared_ptr<PeopleCenter> center = PeopleCenter::sample();
  auto model = std::make_shared<PersonSheetModel>(fs::path("/sample") / name, *center);
  // center_ is only a reference, so the model itself has to keep the sample controller alive.
  model->keptSample_ = center;
  model->isFolder = false;
  model->visible = true;
  model->step = step;
  if (step.kind == Step::Kind::sent) model->sharedWith = "mia.koller@example.com";
  if (step.kind == Step::Kind::code) model->sharedWith = "jonas.berg@example.net";
  return model;
}

std::optional<std::string> PersonSheetModel::openProblem(const fs::path& item,
                                                         const fs::path& mountPoint,
                                                         bool signedIn) {
  // Dots are resolved in the text without touching the disk: /d/Drive/../x becomes /d/x and is
  // refused for the mount /d/Drive.
  const fs::path mount = mountPoint.lexically_normal();
  const fs::path path = item.lexically_normal();
  // Component by component, so "Drive 2" is not inside "Drive" and the drive's folder itself
  // is refused.
  auto [m, p] = std::mismatch(mount.begin(), mount.end(), path.begin(), path.end());
  // A mount written with a trailing slash ends in an empty component, which may be left over and
  // still count as reached. For the mount /d/Drive/ and the item /d/Drive/a/b, m stops at that
  // empty component and p at a.
  const bool below = m == mount.end() || (std::next(m) == mount.end() && m->empty());
  if (!below || p == path.end() || p->empty())
    return "Only files and folders in " + mount.filename().string() + " can be shared.";
  // The first component under the drive: "Shared with Me 2" of the user's own is theirs.
  if (p->string() == drive::SharedList::folderName)
    return std::string("This was shared with you, so it is not yours to share.");
  if (!signedIn) return std::string(PeopleCenter::signInFirst);
  return std::nullopt;
}

std::vector<drive::Person> PersonSheetModel::suggestions() const {
  const auto& people = center_.people;
  return std::vector<drive::Person>(
      people.begin(), people.begin() + static_cast<long>(std::min<std::size_t>(people.size(), 4)));
}

// Stored addresses are compared with the lowered key; an unknown address is returned as it stands.
std::string PersonSheetModel::sharedWithName() const {
  const std::string key = loweredName(sharedWith);
  for (const drive::Person& person : center_.people)
    if (person.email == key) return person.shortName();
  return sharedWith;
}

// The two characters may stand anywhere, so this only filters out plainly unfinished input.
bool PersonSheetModel::canShare() const {
  const std::string address = trimmed(email);
  return !sharing && address.find('@') != std::string::npos &&
         address.find('.') != std::string::npos;
}

bool PersonSheetModel::alwaysAsk() const { return center_.alwaysAsk; }

void PersonSheetModel::submit() {
  if (!canShare()) return;
  // Raised before the call, so a second submit while the share runs is turned away by canShare.
  sharing = true;
  share(trimmed(email));
}

void PersonSheetModel::share(const std::string& address) {
  // Yields an empty pointer for a model not held in a shared_ptr, and its result would then be
  // dropped too.
  std::weak_ptr<PersonSheetModel> weak = weak_from_this();
  center_.share(url, address, [weak, address](const PeopleCenter::Result& result) {
    auto self = weak.lock();
    if (!self) return;
    if (result.outcome) {
      self->sharedWith = loweredName(address);
      self->problem.reset();
      // An outcome with a code means the person must be told it; one without means the share went
      // straight through.
      self->step = result.outcome->code ? Step{Step::Kind::code, *result.outcome->code}
                                        : Step{Step::Kind::sent, {}};
    } else {
      self->problem = result.problem;
    }
    self->sharing = false;
    if (self->changed) self->changed();
  });
}

void PersonSheetModel::copyCode(const std::string& code,
                                const std::function<void(const std::string&)>& copy) {
  if (copy) copy(drive::ShareCode::format(code));
  copied = true;
}

}  // namespace brevanto
