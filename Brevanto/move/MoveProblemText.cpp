/*
 * Picks the sentence by the error's dynamic type, from the most specific to the most general, and
 * hands what it does not recognise to storageProblemText. The exception_ptr form rethrows to
 * recover the type and then uses the same choice.
 */
#include "Brevanto/move/MoveProblemText.h"

#include "Brevanto/manager/StorageProblemText.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/move/StoreMove.h"

namespace brevanto {

std::string moveProblemText(const std::exception& error) {
  if (auto* refusal = dynamic_cast<const drive::AccountRefusal*>(&error)) return refusal->message();
  if (auto* problem = dynamic_cast<const drive::StoreMove::Problem*>(&error)) {
    switch (problem->kind()) {
      case drive::StoreMove::Problem::Kind::notEmpty:
        return "That storage already holds a drive. Use an empty bucket, or open that drive with "
               "its recovery code.";
      case drive::StoreMove::Problem::Kind::differs:
      // Both kinds share one sentence: a piece that is absent and one that is different are cured
      // alike, by copying again.
      case drive::StoreMove::Problem::Kind::missing:
        return "A piece did not arrive the same as it left. It is copied again on the next try.";
      case drive::StoreMove::Problem::Kind::noCatalog:
        return "The drive's list of files is not in the storage it is moving from, so nothing "
               "was moved.";
      case drive::StoreMove::Problem::Kind::notThisMove:
        // No sentence of its own: the move's own text says what happened.
        return problem->what();
    }
  }
  return storageProblemText(error);
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined.
std::string moveProblemText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return moveProblemText(caught);
  } catch (...) {
    // Something thrown that is not a std::exception has no type to choose by, so the pointer
    // itself is passed on.
    return storageProblemText(error);
  }
}

}  // namespace brevanto
