// Whether the desktop asks for less motion (the Mac's Reduce Motion): GNOME's
// "enable-animations" switched off. False where that setting does not exist. Any thread.
#pragma once

namespace brevanto {

bool systemReducesMotion();

}  // namespace brevanto
