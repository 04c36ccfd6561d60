/*
 * Makes the people services out of the app's shared objects, the account and the sharing engine,
 * and starts them. News flows outward from there: the rows' callback tells rowsChanged_, the
 * controller's watch tells changed_, and the main window adds its listener to the latter through
 * giveMainWindow(). Asks flow inward, from the request sheet to the controller and from the
 * share-with action to the services.
 */
#include "Brevanto/app/PeopleInApp.h"

#include <QDBusConnection>
#include <algorithm>
#include <cctype>

#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/app/SharingInApp.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareWiring.h"

namespace brevanto {

PeopleInApp::PeopleInApp(AppShared& shared, AccountInApp& account, SharingInApp& sharing) {
  PeopleServices::Links links;
  // The manager, the account, the secrets and the engine go in as plain pointers, so all of them
  // must outlive services_.
  links.manager = &shared.manager;
  links.account = &account.account();
  links.secrets = account.secrets().get();
  links.engine = &shared.engine;
  links.notifier =
      std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appDisplayName());
  links.background = shared.background;
  links.site = serviceSite();
  links.appDisplayName = appDisplayName();
  sharing::SharingForPeople shares = sharing::sharingForPeople(sharing.center());
  links.sharing.engine = std::move(shares.engine);
  links.sharing.start = std::move(shares.start);
  links.sharing.problem = std::move(shares.problem);
  links.sharing.itemFor = std::move(shares.itemFor);
  links.sharing.recordsChanged = std::move(shares.recordsChanged);
  services_ = std::make_unique<PeopleServices>(std::move(links));
  // Set before start(), so a change of the rows during the start is passed on too.
  services_->rows().changed = [this] { rowsChanged_.tell(); };
  services_->start();
  // The request sheet asks people through the people controller, naming known ones short.
  if (sharing::RequestPanel* requests = sharing.requestPanel()) {
    sharing::RequestPanel::People asking;
    PeopleCenter& center = services_->people();
    asking.ask =
        [&center](
            const std::string& address, const std::string& name, const std::string& note, int days,
            std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
          // An empty note is sent as no note at all. done gets either the outcome's code in its
          // first place or the problem in its second, never both.
          center.ask(address, name, note.empty() ? std::nullopt : std::optional<std::string>(note),
                     days, [done = std::move(done)](const PeopleCenter::Result& result) {
                       if (result.outcome)
                         done(result.outcome->code, std::nullopt);
                       else
                         done(std::nullopt, result.problem);
                     });
        };
    asking.shortName = [&center](const std::string& address) -> std::optional<std::string> {
      // Only the asked address is lowered, so it finds people whose email is held in lower case.
      // The cast to unsigned char matters because tolower is undefined for negative char values.
      std::string key = address;
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      for (const drive::Person& person : center.people)
        if (person.email == key) return person.shortName();
      return std::nullopt;
    };
    requests->setPeople(std::move(asking));
  }
  // Watching last loses nothing: nobody can listen to changed_ before the constructor returns.
  services_->people().watch([this] { changed_.tell(); });
}

PeopleInApp::~PeopleInApp() = default;

PeopleCenter& PeopleInApp::people() { return services_->people(); }

void PeopleInApp::giveMainWindow(MainWindowParts& parts) {
  parts.homeFollows.push_back(
      [this](std::function<void()> listener) { changed_.listen(std::move(listener)); });
}

void PeopleInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  owners.shareWith = [this](const std::filesystem::path& item) { services_->shareWith(item); };
}

}  // namespace brevanto
