#include "Brevanto/apps/BringBackModel.h"

#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

BringBackModel BringBackModel::of(const AppsCenter& center) {
  BringBackModel model;
  const auto& app = center.returning();
  model.hasApp = app.has_value();
  if (app) model.appPath = app->path;
  model.failed = center.problem().has_value();
  // After a failure nothing is coming back any more: the line says so, the problem says why.
  const std::string name = app ? app->name : std::string("the app");
  model.title = (model.failed ? "Could not bring back " : "Bringing back ") + name;
  if (model.failed) model.problem = *center.problem();
  const std::uint64_t bytes = app ? app->bytes : 0;
  model.value = static_cast<double>(center.returned());
  model.total = bytes == 0 ? 1 : static_cast<double>(bytes);
  model.byteLine = byteCountText(center.returned()) + " of " + byteCountText(bytes) + " · it opens when it is ready";
  model.button = model.failed ? "Close" : "Cancel";
  return model;
}

}  // namespace brevanto
