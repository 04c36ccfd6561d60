// The made-up measurement the shots draw the free-up section from. Internally consistent: the
// categories add up to the used space, the system parts to their category, and each part that names
// a group has that group's size.
#include "Brevanto/space/FreeUpView.h"

namespace brevanto {

using drive::DiskCategory;
using drive::SpaceAction;
using drive::SpaceGroup;
using drive::SpaceItem;

namespace {

constexpr const char* kHome = "/home/you/";

// The path must have no leading slash, because kHome ends in one: Videos/Interview.mov becomes
// /home/you/Videos/Interview.mov.
std::string at(const std::string& relative) { return kHome + relative; }

// Spaces out the separators for display: Documents/Taxes becomes Documents / Taxes.
std::string named(const std::string& relative) {
  std::string out;
  for (char c : relative) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

// Derives path and name from the same relative path, so it suits the home folder alone; the
// entries under /opt are written out in full.
drive::DiskEntry entry(const std::string& relative, std::uint64_t bytes) { return {at(relative), named(relative), bytes}; }

SpaceItem item(std::string path, std::string name, std::uint64_t bytes) {
  return SpaceItem(std::move(path), std::move(name), bytes);
}

SpaceItem noted(SpaceItem item, std::string note) {
  item.note = std::move(note);
  return item;
}

// Records the path of the other copy in twinOf. The note is separate text and has to name the same
// file by hand.
SpaceItem twin(SpaceItem item, std::string kept) {
  item.twinOf = std::move(kept);
  return item;
}

}  // namespace

// Builds a model that is ready at once: the made-up report goes straight to applyReport, so none
// of the ports is called here and nothing is scanned. Dates are set relative to `now`, so the same
// argument gives the same report.
std::unique_ptr<SpaceModel> sampleSpaceModel(SpaceModel::Ports ports, drive::SpaceDate now) {
  auto model = std::make_unique<SpaceModel>(std::move(ports));
  model->isSample = true;
  const auto daysAgo = [now](int days) { return now - std::chrono::seconds(std::int64_t{days} * 86'400); };

  std::vector<SpaceGroup> groups;
  groups.push_back({"offloadApps",
                    SpaceAction::offload,
                    "Apps You Do Not Use",
                    "3 apps not opened for 3 months",
                    {item("/opt/android-studio", "Android Studio", 12'400'000'000),
                     item("/opt/resolve", "DaVinci Resolve", 12'900'000'000),
                     item("/opt/freecad", "FreeCAD", 5'800'000'000)},
                    "apps"});
  // The dates are set by position, so this group has to stay first and its items in this order.
  // 150, 240 and 210 days all lie beyond the three months in the group's text.
  groups[0].items[0].lastUsed = daysAgo(150);
  groups[0].items[1].lastUsed = daysAgo(240);
  groups[0].items[2].lastUsed = daysAgo(210);
  const std::string manual = at("Documents/Manuals/Camera manual.pdf");
  const std::string manualNote = "Same as Documents / Manuals / Camera manual.pdf";
  // The 312 in the text is plain wording, not a count of the four items listed. The chosen size
  // comes from the items: 1.8 + 0.048 + 0.048 + 1.8 GB make 3.696 GB.
  groups.push_back(
      {"duplicates",
       SpaceAction::bin,
       "Duplicate Files",
       "312 files saved more than once",
       {twin(noted(item(at("Desktop/Lisbon reel v3.mov"), "Lisbon reel v3.mov", 1'800'000'000),
                   "Same as Projects / Lisbon / Lisbon reel v3.mov"),
             at("Projects/Lisbon/Lisbon reel v3.mov")),
        twin(noted(item(at("Downloads/Camera manual.pdf"), "Camera manual.pdf", 48'000'000),
                   manualNote),
             manual),
        twin(noted(item(at("Downloads/Camera manual (1).pdf"), "Camera manual (1).pdf", 48'000'000),
                   manualNote),
             manual),
        twin(item(at("Desktop/Interview.mov"), "Interview.mov", 1'800'000'000),
             at("Videos/Interview.mov"))},
       "documents"});
  // 3.4 + 2.2 GB make 5.6 GB, the size of the caches part below; change one and the other has to
  // follow.
  groups.push_back({"appCaches",
                    SpaceAction::rebuild,
                    "Caches of Your Apps",
                    "Apps make these again as they need them",
                    {item(at(".cache/com.example.music"), "com.example.music", 3'400'000'000),
                     item(at(".cache/browser"), "browser", 2'200'000'000)},
                    "systemData"});
  groups.push_back({"leftovers",
                    SpaceAction::bin,
                    "Leftovers of Deleted Apps",
                    "Data of apps that are no longer on this computer",
                    {item(at(".var/app/com.example.Design"), "com.example.Design", 3'100'000'000)},
                    "systemData"});
  groups.push_back({"oldLogs",
                    SpaceAction::rebuild,
                    "Old Logs and Crash Reports",
                    "Older than a month",
                    {item("/var/crash", "crash", 400'000'000)},
                    "systemData"});
  groups.push_back({"packageCaches",
                    SpaceAction::rebuild,
                    "Package Caches",
                    "Downloaded again when a build needs them",
                    {item(at(".npm/_cacache"), "npm", 9'600'000'000),
                     item(at(".cargo/registry"), "Cargo", 5'000'000'000)},
                    "developer"});
  groups.push_back({"emulators",
                    SpaceAction::rebuild,
                    "Unused Android Emulators",
                    "2 not started in 60 days",
                    {item(at(".android/avd/Pixel_7.avd"), "Pixel 7", 6'800'000'000)},
                    "developer"});
  groups.push_back(
      {"installers",
       SpaceAction::rebuild,
       "Installers You Have Used",
       "61 installers for apps you already have",
       {noted(item(at("Downloads/launcher_2.4_amd64.deb"), "launcher_2.4_amd64.deb", 200'000'000),
              "The app is among your apps (launcher)")},
       "downloads"});

  drive::DiskReport report;
  // 494.4 less 211.9 GB leaves 282.5 GB used, which the categories below have to reach: 76.2 +
  // 61.4 + 48.0 + 40.7 + 31.1 + 18.9 + 6.2.
  report.total = 494'400'000'000;
  report.free = 211'900'000'000;
  // The cast drops any fraction of a byte; gb(12.2) gives 12'200'000'000.
  const auto gb = [](double value) { return static_cast<std::uint64_t>(value * 1'000'000'000); };
  // Entries need not fill their category: documents lists 21.5 of its 40.7 GB, while the two photo
  // folders make up the whole 61.4 GB.
  report.categories = {
      {DiskCategory::systemData, 76'200'000'000, "Caches, app data, swap: what each is", {}},
      {DiskCategory::photos,
       61'400'000'000,
       "Your Pictures folder",
       {entry("Pictures/Camera", 58'900'000'000), entry("Pictures/Exports", 2'500'000'000)}},
      {DiskCategory::developer,
       48'000'000'000,
       "Compilers, SDKs, containers, node_modules and package caches",
       {entry(".local/share/containers", 21'400'000'000), entry("Android/Sdk", 12'000'000'000)}},
      {DiskCategory::documents,
       40'700'000'000,
       "Desktop, Documents and the rest of your folders",
       {entry("Videos/Lisbon", gb(12.2)), entry("Projects/Lisbon", gb(8.1)),
        entry("Documents/Taxes", gb(1.2))}},
      {DiskCategory::apps,
       31'100'000'000,
       "4 apps \u00B7 3 not opened for 3 months",
       {{"/opt/resolve", "DaVinci Resolve", 12'900'000'000},
        {"/opt/android-studio", "Android Studio", 12'400'000'000}}},
      {DiskCategory::downloads,
       18'900'000'000,
       "61 installers for apps you already have",
       {entry("Downloads/launcher_2.4_amd64.deb", 200'000'000)}},
      {DiskCategory::mail, 6'200'000'000, "Thunderbird and Evolution mail", {}},
  };
  // The last field is the id of the group the part belongs to, or nullopt where there is none. 5.6
  // + 3.1 + 0.4 + 6.0 + 3.9 + 57.2 GB give the 76.2 GB of systemData.
  report.systemParts = {
      {"caches", "Caches of your apps", "Apps make these again as they need them", 5'600'000'000,
       "appCaches"},
      {"leftovers", "Leftovers of deleted apps", "Data of apps that are no longer on this computer",
       3'100'000'000, "leftovers"},
      {"logs", "Logs and crash reports", "Older than a month", 400'000'000, "oldLogs"},
      {"swap", "Swap files", "Memory written to disk while apps run", 6'000'000'000, std::nullopt},
      {"appData", "Apps\u2019 data and settings",
       "What your apps keep in ~/.config, ~/.local/share, ~/.var/app and ~/snap", 3'900'000'000,
       std::nullopt},
      {"rest", "Everything else",
       "The system\u2019s own files, other users\u2019 files and what no folder shows",
       57'200'000'000, std::nullopt},
  };
  // Moved only now, after the dates were filled in; `groups` is not to be read past this point.
  report.groups = std::move(groups);
  report.fullAccess = true;
  // The age starts at zero, so scanIfStale leaves the sample in place while its clock agrees with
  // `now`.
  report.scannedAt = now;
  report.seconds = 40;
  // The apps of the offload group meet the model for the first time: they start unticked.
  model->applyReport(std::move(report), std::nullopt);
  // The three apps are unticked and the rest ticked, so chosenBytes() answers 34'396'000'000, and
  // 0 for the offload action.
  return model;
}

}  // namespace brevanto
