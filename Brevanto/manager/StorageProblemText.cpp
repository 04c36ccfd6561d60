#include "Brevanto/manager/StorageProblemText.h"

#include "DriveCore/stores/StorageProblemText.h"

namespace brevanto {

// One wording for every storage problem: the engine's status, the set-up and the commands.
std::string storageProblemText(const std::exception& error) {
  return drive::storageProblemText(error);
}

std::string storageProblemText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return storageProblemText(caught);
  } catch (...) {
    return "Something went wrong.";
  }
}

}  // namespace brevanto
