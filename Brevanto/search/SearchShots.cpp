/*
 * Builds shots for the screen renderer by running a search model without a window. A shot name
 * selects one of three set-ups: fixed sample hits with painted thumbnails, a search over the
 * catalog in the given state folder, or the same search backed by a content index built on the
 * spot. Each set-up fills one LiveSearch, whose make() joins the model to its services and
 * adapter, then presets or runs the query. The finished shot carries a bare adapter pointer for
 * QML together with the shared owner that keeps it valid.
 */
#include "Brevanto/search/SearchShots.h"

#include <QBuffer>
#include <array>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdlib>
#include <filesystem>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchAdapter.h"
#include "Brevanto/search/SearchModel.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

// Both factors are long long, so the product, 1.78e18, is computed in 64 bits and stays below the
// limit of about 9.2e18.
constexpr std::int64_t kSampleTime = 1'780'000'000LL * 1'000'000'000LL;

// A thumbnail painted from three colours: sky, sea and sand, as JPEG bytes.
drive::Bytes paintedThumb(QColor sky, QColor sea, QColor sand) {
  QImage image(216, 160, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, 160);
  gradient.setColorAt(0, sky.lighter(115));
  gradient.setColorAt(0.45, sky);
  // The stops at 0.45 and 0.46 lie so close that the blend takes under two of the 160 rows (72 to
  // 73.6), which gives a sharp horizon. The shore between 0.68 and 0.70 is about three rows wide.
  gradient.setColorAt(0.46, sea);
  gradient.setColorAt(0.68, sea.darker(110));
  gradient.setColorAt(0.70, sand.lighter(105));
  gradient.setColorAt(1, sand);
  painter.fillRect(image.rect(), gradient);
  // Ends painting before the image is read for encoding, because the painter would otherwise still
  // be active on it during the save.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 80);
  return drive::Bytes(bytes.begin(), bytes.end());
}

// A folder of its own under the system's temporary folder, removed with what it holds.
struct ScratchFolder {
  ScratchFolder() {
    // An unset TMPDIR and an empty one are treated alike: both fall back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevanto-inside-XXXXXX";
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable buffer with a
    // closing zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // On failure path stays empty. searchShot tests for that, and the destructor then removes
    // nothing.
    if (::mkdtemp(name.data()) != nullptr) path = name.data();
  }
  ~ScratchFolder() {
    // The overload taking an error code reports a failed removal through it instead of throwing
    // out of the destructor.
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
  std::string path;
};

// The model of one shot and all it reads, alive as long as the shot.
struct LiveSearch {
  // Only for search-inside: the throw-away index and the preference that lets it answer.
  std::unique_ptr<ScratchFolder> scratch;
  // Members are destroyed in reverse order: adapter, model, kinds, index, preferences, and the
  // scratch folder last. Keep this order, since the later members hold pointers or references to
  // earlier ones and the folder holds their files.
  std::unique_ptr<drive::Preferences> preferences;
  std::unique_ptr<ContentIndex> index;
  MimeKinds kinds;
  std::unique_ptr<SearchModel> model;
  std::unique_ptr<SearchAdapter> adapter;

  // Call this after preferences and index are set, because their pointers are taken here once.
  // Shots that leave them unset pass null for both.
  void make(SearchModel::Services services) {
    services.kinds = &kinds;
    services.preferences = preferences.get();
    services.content = index.get();
    model = std::make_unique<SearchModel>(std::move(services));
    adapter = std::make_unique<SearchAdapter>(*model, kinds, appDisplayName(),
                                              SearchAdapter::Actions{});
  }
};

// Leaves kinds, preferences and content for make() to fill, since these belong to the LiveSearch.
SearchModel::Services servicesFor(const std::string& stateDir) {
  SearchModel::Services services;
  services.stateDir = stateDir;
  // A render publishes only what it searched itself; what a queued search posts is dropped.
  services.post = [](SearchModel::Task) {};
  return services;
}

// The variant holds a plain pointer that owns nothing, so the properties may be used only while
// the shot's keep is held. Converting to shared_ptr<void> still deletes a whole LiveSearch at the
// end.
SearchShot shotOf(std::shared_ptr<LiveSearch> live) {
  QObject* adapter = live->adapter.get();
  return {{{"model", QVariant::fromValue(adapter)}}, live};
}

}  // namespace

// Tags and colours are matched to the pictures by position, so both tables need five entries. The
// first picture gets id 100 and IMG_2041.heic, the fifth id 104 and IMG_2045.heic; the booking and
// the film continue with 105 and 106 and set neither tags nor a thumbnail.
std::vector<SearchHit> samplePictureHits() {
  const std::vector<std::vector<std::string>> tags = {
      {"beach"}, {"beach", "sea"}, {"beach", "sunset"}, {"beach"}, {"sand"}};
  const std::vector<std::array<QColor, 3>> colours = {
      {QColor(126, 192, 238), QColor(38, 132, 190), QColor(236, 214, 170)},
      {QColor(164, 210, 240), QColor(24, 110, 170), QColor(228, 200, 150)},
      {QColor(250, 176, 120), QColor(120, 96, 160), QColor(214, 170, 130)},
      {QColor(140, 200, 230), QColor(52, 160, 180), QColor(240, 226, 190)},
      {QColor(200, 222, 236), QColor(206, 186, 150), QColor(226, 198, 150)}};
  std::vector<SearchHit> hits;
  for (int i = 0; i < 5; ++i) {
    SearchHit hit;
    const std::string n = std::to_string(41 + i);
    hit.id = 100 + static_cast<std::uint64_t>(i);
    hit.name = "IMG_20" + n + ".heic";
    hit.path = "Photos/Algarve/IMG_20" + n + ".heic";
    hit.size = 3'400'000;
    hit.modified = kSampleTime;
    hit.tags = tags[i];
    hit.thumb = paintedThumb(colours[i][0], colours[i][1], colours[i][2]);
    hits.push_back(std::move(hit));
  }
  SearchHit booking;
  booking.id = 105;
  booking.name = "Algarve beach house booking.pdf";
  booking.path = "Travel/Algarve beach house booking.pdf";
  booking.size = 240'000;
  booking.modified = kSampleTime;
  hits.push_back(booking);
  SearchHit drone;
  drone.id = 106;
  drone.name = "Comporta drone pass.mov";
  drone.path = "Projects/Lisbon/Comporta drone pass.mov";
  drone.size = 640'000'000;
  drone.modified = kSampleTime;
  hits.push_back(drone);
  return hits;
}

// The state folder is ignored by search-pictures, while mountPoint and only matter just to
// search-inside. An unknown name, or a scratch folder that could not be made, gives no shot.
std::optional<SearchShot> searchShot(const std::string& name, const std::string& stateDir,
                                     const std::string& mountPoint, const std::string& query,
                                     const std::optional<std::string>& only) {
  auto live = std::make_shared<LiveSearch>();
  if (name == "search-pictures") {
    live->make(servicesFor(std::string()));
    live->model->preset("pictures from the beach", samplePictureHits());
    return shotOf(live);
  }
  if (name == "search") {
    live->make(servicesFor(stateDir));
    live->model->searchNow(query);
    return shotOf(live);
  }
  if (name == "search-inside") {
    // A throw-away index in a folder of its own (never a fixed name in a shared folder), read
    // with the words inside files allowed whatever the user chose: that is what it shows.
    live->scratch = std::make_unique<ScratchFolder>();
    if (live->scratch->path.empty()) return std::nullopt;
    live->preferences = std::make_unique<drive::Preferences>(live->scratch->path + "/preferences.json");
    // Set before the index is created and run, so that both the indexing and the later search find
    // the preference on.
    live->preferences->setBool("searchInsideFiles", true);
    ContentIndex::Services indexServices;
    indexServices.preferences = live->preferences.get();
    live->index = std::make_unique<ContentIndex>(indexServices);
    live->index->configure({live->scratch->path + "/inside.sqlite",
                            (std::filesystem::path(stateDir) / "catalog.sqlite").string(),
                            mountPoint, only});
    // Runs before the model searches, so that the query meets a filled index.
    live->index->runNow();
    live->make(servicesFor(stateDir));
    live->model->searchNow(query);
    // Comes after the search, which is given this index. The object itself must stay alive,
    // because the model's services still point to it.
    live->index->reset();
    return shotOf(live);
  }
  return std::nullopt;
}

}  // namespace brevanto::search
