/*
 * Builds the people services for a running app and ties them to its other parts. startPeople fills
 * the links, creates and starts the services, then gives the request panel its way to ask people
 * and registers a watcher that refreshes home, settings and activity. The callbacks hold a
 * reference to the parts and look up the services when called, so the parts must outlive them.
 */
#include "Brevanto/people/views/PeopleInApp.h"

#include <QDBusConnection>
#include <algorithm>
#include <cctype>
#include <tuple>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareWiring.h"

namespace brevanto {

void startPeople(AppParts& p) {
  // A second name for the same object: what is set through r is what the callbacks later read
  // through p.
  AppParts& r = p;
  PeopleServices::Links links;
  links.manager = &p.manager;
  links.account = r.account;
  links.secrets = r.secrets.get();
  links.engine = r.engine;
  links.notifier =
      std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appDisplayName());
  links.background = p.background;
  links.site = serviceSite();
  links.appDisplayName = appDisplayName();
  if (r.share) {
    // The hooks are moved field by field because the two structs are separate types.
    sharing::SharingForPeople sharing = sharing::sharingForPeople(r.share);
    links.sharing.engine = std::move(sharing.engine);
    links.sharing.start = std::move(sharing.start);
    links.sharing.problem = std::move(sharing.problem);
    links.sharing.itemFor = std::move(sharing.itemFor);
    links.sharing.recordsChanged = std::move(sharing.recordsChanged);
  }
  // Stores a copy, so it has to come before links is moved from on the next line.
  p.wired["people"] = links;
  r.people = std::make_shared<PeopleServices>(std::move(links));
  // Set before start, so that no change made while starting is missed.
  r.people->rows().changed = [&p] { p.follow.sharedPage(); };
  r.people->start();
  // The request sheet asks people through the people controller, naming known ones short.
  if (r.requestPanel) {
    sharing::RequestPanel::People asking;
    asking.ask =
        [&p](const std::string& address, const std::string& name, const std::string& note, int days,
             std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
          // An empty note is passed on as no note at all.
          p.people->people().ask(
              address, name, note.empty() ? std::nullopt : std::optional<std::string>(note), days,
              [done = std::move(done)](const PeopleCenter::Result& result) {
                // At most one argument is filled. A success without a code gives two empty ones,
                // which means it was sent and there is nothing to tell.
                if (result.outcome)
                  done(result.outcome->code, std::nullopt);
                else
                  done(std::nullopt, result.problem);
              });
        };
    asking.shortName = [&p](const std::string& address) -> std::optional<std::string> {
      std::string key = address;
      // The unsigned char parameter matters: tolower is undefined for the negative values that
      // bytes above 127 can have as char.
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      for (const drive::Person& person : p.people->people().people)
        if (person.email == key) return person.shortName();
      // An unknown address gives no name, which leaves the wording to the panel.
      return std::nullopt;
    };
    r.requestPanel->setPeople(std::move(asking));
  }
  using Told = std::tuple<std::vector<drive::IncomingShare>, std::vector<drive::PendingCode>,
                          std::vector<drive::Person>>;
  // The activity call goes through whenChanged with a snapshot of the three lists, while home and
  // settings are called on each notice.
  r.people->people().watch([&p, timeline = whenChanged<Told>(
                                    [&p] {
                                      const PeopleCenter& people = p.people->people();
                                      return Told{people.incoming, people.pending, people.people};
                                    },
                                    [&p] { p.follow.activity(); })] {
    p.follow.home();
    // The Sharing tab's trusted people and always-ask switch follow the controller live.
    p.follow.settings();
    timeline();
  });
}

}  // namespace brevanto
