// The made-up measurement the shots draw the free-up section from. Internally consistent: the
// categories add up to the used space, the system parts to System Data, and each part that names
// a group has that group's size.
#include "Brevanto/space/FreeUpView.h"

namespace brevanto {

using drive::DiskCategory;
using drive::SpaceAction;
using drive::SpaceGroup;
using drive::SpaceItem;

namespace {

constexpr const char* kHome = "/home/you/";

std::string at(const std::string& relative) { return kHome + relative; }

std::string named(const std::string& relative) {
  std::string out;
  for (char c : relative) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

drive::DiskEntry entry(const std::string& relative, std::uint64_t bytes) { return {at(relative), named(relative), bytes}; }

SpaceItem item(std::string path, std::string name, std::uint64_t bytes) {
  return SpaceItem(std::move(path), std::move(name), bytes);
}

SpaceItem noted(SpaceItem item, std::string note) {
  item.note = std::move(note);
  return item;
}

SpaceItem twin(SpaceItem item, std::string kept) {
  item.twinOf = std::move(kept);
  return item;
}

}  // namespace

std::unique_ptr<SpaceModel> sampleSpaceModel(SpaceModel::Ports ports, drive::SpaceDate now) {
  auto model = std::make_unique<SpaceModel>(std::move(ports));
  model->isSample = true;
  const auto daysAgo = [now](int days) { return now - std::chrono::seconds(std::int64_t{days} * 86'400); };

  std::vector<SpaceGroup> groups;
  groups.push_back({"offloadApps", SpaceAction::offload, "Apps You Do Not Use", "4 apps not opened for 3 months",
                    {item("/Applications/Xcode.app", "Xcode", 12'400'000'000),
                     item("/Applications/Logic Pro.app", "Logic Pro", 12'900'000'000),
                     item("/Applications/Final Cut Pro.app", "Final Cut Pro", 5'800'000'000)},
                    "apps"});
  groups[0].items[0].lastUsed = daysAgo(150);
  groups[0].items[1].lastUsed = daysAgo(240);
  groups[0].items[2].lastUsed = daysAgo(210);
  const std::string manual = at("Documents/Manuals/Camera manual.pdf");
  const std::string manualNote = "Same as Documents / Manuals / Camera manual.pdf";
  groups.push_back(
      {"duplicates", SpaceAction::bin, "Duplicate Files", "312 files saved more than once",
       {twin(noted(item(at("Desktop/Lisbon reel v3.mov"), "Lisbon reel v3.mov", 1'800'000'000),
                   "Same as Projects / Lisbon / Lisbon reel v3.mov"),
             at("Projects/Lisbon/Lisbon reel v3.mov")),
        twin(noted(item(at("Downloads/Camera manual.pdf"), "Camera manual.pdf", 48'000'000), manualNote), manual),
        twin(noted(item(at("Downloads/Camera manual (1).pdf"), "Camera manual (1).pdf", 48'000'000), manualNote),
             manual),
        twin(item(at("Desktop/Interview.mov"), "Interview.mov", 1'800'000'000), at("Movies/Interview.mov"))},
       "documents"});
  groups.push_back({"appCaches", SpaceAction::rebuild, "Caches of Your Apps", "Apps make these again as they need them",
                    {item(at("Library/Caches/com.example.music"), "com.example.music", 3'400'000'000),
                     item(at("Library/Caches/Browser"), "Browser", 2'200'000'000)},
                    "systemData"});
  groups.push_back({"leftovers", SpaceAction::bin, "Leftovers of Deleted Apps",
                    "Data of apps that are no longer on this computer",
                    {item(at("Library/Containers/com.example.design"), "com.example.design", 3'100'000'000)},
                    "systemData"});
  groups.push_back({"oldLogs", SpaceAction::rebuild, "Old Logs and Crash Reports", "Older than a month",
                    {item(at("Library/Logs/DiagnosticReports"), "DiagnosticReports", 400'000'000)},
                    "systemData"});
  groups.push_back({"derivedData", SpaceAction::rebuild, "Xcode DerivedData", "23 projects",
                    {item(at("Library/Developer/Xcode/DerivedData/Shop"), "Shop", 14'600'000'000)},
                    "developer"});
  groups.push_back({"simulators", SpaceAction::rebuild, "Unused Simulators", "9 not booted in 60 days",
                    {item(at("Library/Developer/CoreSimulator/Devices/A"), "iPhone 15 Pro", 6'800'000'000)},
                    "developer"});
  groups.push_back({"iosBackups", SpaceAction::bin, "Old iPhone and iPad Backups",
                    "2 backups older than the one kept for each device",
                    {noted(item(at("Library/Application Support/MobileSync/Backup/A1"), "Home iPhone, March 2024",
                                17'200'000'000),
                           "A newer backup of Home iPhone is kept"),
                     noted(item(at("Library/Application Support/MobileSync/Backup/B1"), "Work iPad, June 2025",
                                8'800'000'000),
                           "Work iPad has not been backed up here for over a year")},
                    "iosBackups"});
  groups.push_back({"bigAttachments", SpaceAction::bin, "Big Messages Attachments", "Over 20 MB and older than a year",
                    {noted(item(at("Library/Messages/Attachments/a/IMG_2210.MOV"), "IMG_2210.MOV", 6'300'000'000),
                           "The message stays; this attachment shows as missing")},
                    "messages"});
  groups.push_back({"installers", SpaceAction::rebuild, "Installers You Have Used",
                    "61 installers for apps you already have",
                    {noted(item(at("Downloads/Launcher.dmg"), "Launcher.dmg", 7'200'000'000),
                           "The app is in Applications (launcher)")},
                    "downloads"});

  drive::DiskReport report;
  report.total = 494'400'000'000;
  report.free = 98'900'000'000;
  report.purgeable = 18'400'000'000;
  const auto gb = [](double value) { return static_cast<std::uint64_t>(value * 1'000'000'000); };
  report.categories = {
      {DiskCategory::apps, 83'100'000'000, "212 apps \u00B7 9 not opened for 3 months",
       {{"/Applications/Logic Pro.app", "Logic Pro", 12'900'000'000},
        {"/Applications/Xcode.app", "Xcode", 12'400'000'000}}},
      {DiskCategory::photos, 61'400'000'000, "Your Photos library and Pictures folder",
       {entry("Pictures/Photos Library.photoslibrary", 58'900'000'000), entry("Pictures/Exports", 2'500'000'000)}},
      {DiskCategory::systemData, 54'200'000'000, "Snapshots, caches, swap: what each is", {}},
      {DiskCategory::developer, 48'000'000'000, "Xcode, simulators, Docker, node_modules and tools",
       {entry("Library/Developer/Xcode", 21'400'000'000), entry("Library/Developer/CoreSimulator", 12'000'000'000)}},
      {DiskCategory::documents, 40'700'000'000, "Desktop, Documents and the rest of your folders",
       {entry("Movies/Lisbon", gb(12.2)), entry("Projects/Lisbon", gb(8.1)), entry("Documents/Taxes", gb(1.2))}},
      {DiskCategory::iosBackups, 38'600'000'000, "3 backups \u00B7 the oldest from March 2024", {}},
      {DiskCategory::messages, 22'400'000'000, "Attachments since 2019", {}},
      {DiskCategory::downloads, 18'900'000'000, "61 installers for apps you already have",
       {entry("Downloads/Launcher.dmg", 200'000'000)}},
      {DiskCategory::mail, 6'200'000'000, "Mail and the attachments you opened", {}},
      {DiskCategory::macOS, 22'000'000'000, "The system itself. Nothing to do here.", {}},
  };
  report.systemParts = {
      {"caches", "Caches of your apps", "Apps make these again as they need them", 5'600'000'000, "appCaches"},
      {"leftovers", "Leftovers of deleted apps", "Data of apps that are no longer on this computer", 3'100'000'000,
       "leftovers"},
      {"logs", "Logs and crash reports", "Older than a month", 400'000'000, "oldLogs"},
      {"purgeable", "Snapshots and purgeable files", "Kept until the space is needed; they go on their own",
       18'400'000'000, std::nullopt},
      {"swap", "Swap and sleep image", "Memory written to disk while apps run", 6'000'000'000, std::nullopt},
      {"appData", "Apps\u2019 data and settings", "What your apps keep in your Library", 3'900'000'000, std::nullopt},
      {"rest", "Everything else", "Software updates waiting, shared app files, fonts and system files",
       16'800'000'000, std::nullopt},
  };
  report.groups = std::move(groups);
  report.fullAccess = true;
  report.scannedAt = now;
  report.seconds = 40;
  // The apps of the offload group meet the model for the first time: they start unticked.
  model->applyReport(std::move(report), std::nullopt);
  return model;
}

}  // namespace brevanto
