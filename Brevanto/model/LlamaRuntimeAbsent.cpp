// A build without llama.cpp's headers: the runtime is never found, so the on-device model
// reads as a computer that cannot run it.
#include "Brevanto/model/LlamaRuntime.h"

namespace brevanto::suggest {

const char* const kRuntimeLibrary = "";

std::vector<std::filesystem::path> runtimeFolders(const std::filesystem::path&) { return {}; }

std::optional<std::filesystem::path> findRuntime(const std::vector<std::filesystem::path>&) {
  return std::nullopt;
}

std::shared_ptr<LlamaRuntime> LlamaRuntime::load(const std::filesystem::path&) {
  throw RuntimeUnusable("this build has no on-device model runtime");
}

}  // namespace brevanto::suggest
