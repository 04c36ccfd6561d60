/*
 * Registers the QML type from a static's initialiser, so repeated calls register it only once.
 */
#include "Brevanto/views/UsageBarLayout.h"

#include <QtQml>

namespace brevanto {

void registerViewTypes() {
  static const bool registered = [] {
    qmlRegisterType<UsageBarLayout>("Brevanto.Views", 1, 0, "UsageBarLayout");
    return true;
  }();
  (void)registered;
}

}  // namespace brevanto
