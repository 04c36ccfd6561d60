// Hands a URL to the program the desktop registered for its scheme (the app's .desktop file
// registers ours). Returns at once; false when no program took it.
#pragma once

#include <string>

namespace glimmark {

bool openWithDesktop(const std::string& url);

}  // namespace glimmark
