/*
 * Builds the rows for link and request lifetimes, trusted people and the requests folder, and
 * carries out what their controls ask. Lifetimes are held in the tab and written to the
 * preferences when chosen, while people and the code switch are read through the links at each
 * draw. Removing a person takes two steps: press() opens a confirmation, and confirmForget() or
 * cancelForget() closes it.
 */
#include "Brevanto/settings/SharingTab.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "DriveCore/platform/Preferences.h"

namespace brevanto::settings {

namespace {

// The day and the full month name in the user's locale, without the year ("3 March").
std::string dayAndFullMonth(std::chrono::system_clock::time_point date) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // The skeleton names the wanted fields, and ICU returns the order and punctuation of the locale:
  // "3 March" in one, "March 3" in another.
  const icu::UnicodeString pattern = generator->getBestPattern(u"dMMMM", status);
  icu::SimpleDateFormat format(pattern, locale, status);
  // One check covers both calls above, since ICU functions leave a failing status as it is and do
  // no work under it.
  if (U_FAILURE(status)) return {};
  // UDate counts milliseconds since 1970, whatever the tick of the system clock is.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format.format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// The stored lifetimes are read once, here. Without preferences the members' initial 30 and 14
// days stand, the same values as the fallbacks below.
SharingTab::SharingTab(const TabBasics& basics, Links links)
    : basics_(basics), links_(std::move(links)) {
  if (drive::Preferences* p = basics_.preferences) {
    linkDays_ = static_cast<int>(p->getInt("shareLinkDays", 30));
    requestDays_ = static_cast<int>(p->getInt("shareRequestDays", 14));
  }
}

// 0 stands for no end. page() fills the popups in this order and choose() reads an index back
// through it, so both must use this list. What gets stored is the number of days, so a new order
// does not disturb saved choices.
const std::vector<int>& SharingTab::lifetimes() {
  static const std::vector<int> days = {7, 14, 30, 90, 0};
  return days;
}

std::string SharingTab::lifetimeLabel(int days, bool link) {
  if (days == 0) return link ? "Never" : "No end";
  return std::to_string(days) + " days";
}

std::vector<Section> SharingTab::page() const {
  std::vector<Section> out;
  // A stored number that is not in the list, say 21, still shows as "21 days", but chosen stays -1
  // and no item is marked.
  auto lifetimePopup = [](Row r, int days, bool link) {
    std::vector<std::string> items;
    int chosen = -1;
    for (std::size_t i = 0; i < lifetimes().size(); ++i) {
      items.push_back(lifetimeLabel(lifetimes()[i], link));
      if (lifetimes()[i] == days) chosen = static_cast<int>(i);
    }
    return popup(std::move(r), lifetimeLabel(days, link), items, chosen);
  };
  // A missing link counts as on; the section is hidden just when the link answers false.
  if (!links_.passwordLinksOn || links_.passwordLinksOn()) {
    Section links;
    links.title = "New Links";
    links.note =
        "7, 14, 30 or 90 days, or never. You can still change it for each link as you make it. "
        "Every link has a password.";
    links.rows.push_back(lifetimePopup(row("linkDays", "Expire after", "link", TileColour::violet),
                                       linkDays_, true));
    out.push_back(links);
  }
  Section people;
  people.title = "People";
  people.note =
      "The first time you share with somebody you tell them a code, and they type it once. "
      "After that they are trusted: sharing with them needs no code.";
  people.rows.push_back(
      toggle(row("alwaysAsk", "Ask for a code every time", "key.fill", TileColour::violet,
                 "Also for people you have shared with before."),
             links_.alwaysAsk ? links_.alwaysAsk() : false));
  out.push_back(people);

  Section trusted;
  trusted.title = "Trusted People";
  const auto list = links_.people ? links_.people() : std::vector<drive::Person>{};
  if (list.empty()) {
    trusted.rows.push_back(row("nobody", "Nobody yet", "person.fill", TileColour::grey,
                               "People appear here once they have typed your share code, or you "
                               "theirs."));
  } else {
    trusted.note =
        "Removing somebody stops everything you share with them and takes what they shared out "
        "of your drive.";
    bool first = true;
    for (const drive::Person& person : list) {
      // The id carries the address, which press() uses to find the person again, so it stays right
      // when the list changes its order or two people share a name.
      Row r = button(row("person:" + person.email, person.name.value_or(person.email), "",
                         TileColour::violet, trustedSince(person)),
                     "Remove\u2026");
      r.initials = person.name.value_or(person.email);
      r.line = !first;
      first = false;
      trusted.rows.push_back(r);
    }
  }
  out.push_back(trusted);

  Section requests;
  requests.title = "File Requests";
  requests.rows.push_back(
      lifetimePopup(row("requestDays", "Stay open for", "clock", TileColour::pink,
                        "You can still change it for each request as you make it."),
                    requestDays_, false));
  const std::string mount =
      links_.mountPoint ? links_.mountPoint().filename().string() : std::string();
  Row arrive = text(row("arrive", "Files arrive in", "folder", TileColour::cyan,
                        "Each request gets its own folder inside Requests."),
                    mount + " / Requests");
  arrive.line = true;
  requests.rows.push_back(arrive);
  out.push_back(requests);
  return out;
}

std::string SharingTab::trustedSince(const drive::Person& person) {
  const std::string date = dayAndFullMonth(person.since);
  if (!person.name) return "Since " + date;
  return person.email + ", since " + date;
}

bool SharingTab::setSwitch(const std::string& id, bool on) {
  if (id != "alwaysAsk") return false;
  if (links_.setAlwaysAsk) links_.setAlwaysAsk(on);
  return true;
}

// Index 3 for "linkDays" means 90 days: it goes into linkDays_ for the next draw and into
// "shareLinkDays" for the next start. An index outside the list, -1 included, changes nothing.
bool SharingTab::choose(const std::string& id, int index) {
  if (id != "linkDays" && id != "requestDays") return false;
  if (index < 0 || index >= static_cast<int>(lifetimes().size())) return false;
  const int days = lifetimes()[static_cast<std::size_t>(index)];
  (id == "linkDays" ? linkDays_ : requestDays_) = days;
  if (basics_.preferences)
    basics_.preferences->setInt(id == "linkDays" ? "shareLinkDays" : "shareRequestDays", days);
  return true;
}

bool SharingTab::press(const std::string& id) {
  if (id.rfind("person:", 0) != 0) return false;
  const std::string email = id.substr(7);
  // The list is asked for again, because the person may have left it since the page was drawn; the
  // press is then refused.
  const auto list = links_.people ? links_.people() : std::vector<drive::Person>{};
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const drive::Person& p) { return p.email == email; });
  if (found == list.end()) return false;
  const std::string shown = found->name.value_or(found->email);
  // Keeps its own copy of the person, so the question stays answerable if the list changes
  // meanwhile. Pressing another person's button replaces an open question.
  forgetting_ = Forgetting{*found, "Remove " + shown + "?",
                           "Everything you share with " + found->shortName() +
                               " stops at once, and what they shared goes from your Shared "
                               "with Me. Sharing with them again will need a new code."};
  return true;
}

bool SharingTab::confirmForget() {
  if (!forgetting_) return false;
  const drive::Person person = std::move(forgetting_->person);
  // Closed before the link is called, so code that runs from forget already finds no open
  // question, and a second confirm answers false.
  forgetting_.reset();
  if (links_.forget) links_.forget(person);
  return true;
}

bool SharingTab::cancelForget() {
  if (!forgetting_) return false;
  forgetting_.reset();
  return true;
}

}  // namespace brevanto::settings
