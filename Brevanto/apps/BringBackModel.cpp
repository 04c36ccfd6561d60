#include "Brevanto/apps/BringBackModel.h"

#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

BringBackModel BringBackModel::of(const AppsCenter& center) {
  BringBackModel model;
  const auto& app = center.returning();
  model.hasApp = app.has_value();
  if (app) model.appPath = app->path;
  model.title = "Bringing back " + (app ? app->name : std::string("the app"));
  model.failed = center.problem().has_value();
  if (model.failed) model.problem = *center.problem();
  const std::uint64_t bytes = app ? app->bytes : 0;
  model.value = static_cast<double>(center.returned());
  model.total = bytes == 0 ? 1 : static_cast<double>(bytes);
  model.byteLine = byteCountText(center.returned()) + " of " + byteCountText(bytes) + " · it opens when it is ready";
  model.button = model.failed ? "Close" : "Cancel";
  return model;
}

}  // namespace brevanto
