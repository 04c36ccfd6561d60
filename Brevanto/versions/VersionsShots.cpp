/*
 * Maps a shot name to an adapter over a model in a fixed state, ready to be given to the view as
 * its "model" property. The chosen lambda runs when the adapter is built, because the model needs
 * the adapter's links. Names outside the known set give none.
 */
#include "Brevanto/versions/VersionsShots.h"

#include "Brevanto/versions/VersionsAdapter.h"

namespace brevanto {

std::optional<VersionsShot> versionsShot(const std::string& name) {
  if (name.rfind("versions", 0) != 0) return std::nullopt;
  std::function<std::shared_ptr<VersionsModel>(VersionsModel::Links)> make;
  if (name == "versions") {
    // Index 1 is the newest earlier version; index 0, used below, is the now row.
    make = [](VersionsModel::Links links) { return VersionsModel::sample(1, true, std::move(links)); };
  } else if (name == "versions-now") {
    make = [](VersionsModel::Links links) { return VersionsModel::sample(0, true, std::move(links)); };
  } else if (name == "versions-none") {
    make = [](VersionsModel::Links links) { return VersionsModel::sample(0, false, std::move(links)); };
  } else if (name == "versions-failed") {
    make = [](VersionsModel::Links links) {
      auto model = VersionsModel::sample(2, true, std::move(links));
      // Set directly, since perform() does nothing on a sample and could not fail by itself.
      model->showFailure(
          "The file as it is now has not finished uploading, so it could not be kept as an "
          "earlier version. Try again when it has.");
      return model;
    };
  } else if (name == "versions-refused") {
    make = [](VersionsModel::Links links) {
      // Not a sample, but never loaded: the sentence set below is its whole state.
      auto model = VersionsModel::make("/Drive/Recently Deleted/2026-03-02 10.15.00/Notes.txt",
                                       "/Drive", false, std::move(links));
      model->setNothing("This is in Recently Deleted. Drag it out to put it back.");
      return model;
    };
  } else if (name == "versions-empty") {
    make = [](VersionsModel::Links links) {
      // The load of a path with neither a file nor a version, applied at once.
      links.background = [](VersionsModel::Task task) { task(); };
      // With both links running tasks inline, load() has finished when it returns, leaving loaded_
      // true and no rows.
      links.post = [](VersionsModel::Task task) { task(); };
      auto model = VersionsModel::make("/nonexistent/Drive/Projects/Gone.txt", "/nonexistent/Drive",
                                       false, std::move(links));
      model->load(std::nullopt);
      return model;
    };
  } else {
    return std::nullopt;
  }
  auto adapter = std::make_shared<VersionsAdapter>(make, VersionsModel::Links{}, nullptr);
  QObject* object = adapter.get();
  // The property holds a bare pointer, so the shot carries the shared adapter along to keep it
  // alive.
  return VersionsShot{{{"model", QVariant::fromValue(object)}}, adapter};
}

}  // namespace brevanto
