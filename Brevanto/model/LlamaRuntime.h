// llama.cpp, loaded at run time from the prebuilt libraries the build puts beside the app (or
// the package under lib/ or libexec/): where they are looked for, a loaded model file, and one
// session that answers one ask under a grammar. Only this layer sees llama.cpp's types; a
// build without its headers makes a runtime that is never there. A model and its sessions are
// used by one thread at a time (the device model's worker).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevanto::suggest {

// The runtime cannot be used here: its libraries are missing or do not load, or none of its
// processor backends runs on this computer.
class RuntimeUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The file is not a model the runtime can run; what() is the runtime's own words, when it
// gave any.
class ModelUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A load or a step ended because it was asked to stop.
class RuntimeStopped : public std::runtime_error {
 public:
  RuntimeStopped() : std::runtime_error("stopped") {}
};

// The runtime's main library in a folder of the runtime ("" in a build without it).
extern const char* const kRuntimeLibrary;
// Where the runtime is looked for, in order, for the program at `program`: beside it (the build
// folder), then where a package installs it.
std::vector<std::filesystem::path> runtimeFolders(const std::filesystem::path& program);
// The first of `folders` that holds the runtime's library (a stat each); none without one.
std::optional<std::filesystem::path> findRuntime(const std::vector<std::filesystem::path>& folders);

// What one ask hands the model.
struct AskText {
  std::string instructions;  // the system message; none when empty
  std::string prompt;        // the user message, the schema told in it
  std::string grammar;       // GBNF, rule "root"
  double temperature = 0;    // 0: always the likeliest token
  std::size_t maxBytes = 0;  // the answer never grows past this
  // Tokens whose bytes would make the answer invalid UTF-8 are never chosen. Off only where a
  // test shows what the runtime's grammar alone lets through.
  bool guardUtf8 = true;
  // Asked while a step computes, on the runtime's threads: true ends the step at once
  // (RuntimeStopped). Must be cheap and thread-safe.
  std::function<bool()> stop;
};

class LlamaSession {
 public:
  virtual ~LlamaSession() = default;
  // One piece of work, on `threads` threads: a part of the prompt, or one token of the answer.
  // True once the answer is whole. Throws RuntimeStopped when the ask's `stop` said so, and
  // the runtime's failure when the model cannot go on.
  virtual bool step(int threads) = 0;
  // The answer so far; whole once step gave true.
  virtual const std::string& answer() const = 0;
};

class LlamaModelFile {
 public:
  virtual ~LlamaModelFile() = default;
  // A fresh session (its own context) over this model. Throws ModelUnusable when the prompt
  // cannot be made or does not fit.
  virtual std::unique_ptr<LlamaSession> session(const AskText& ask) = 0;
};

class LlamaRuntime {
 public:
  virtual ~LlamaRuntime() = default;
  // The runtime of `folder`, loaded once for the process (a later folder gets the first one
  // loaded). Throws RuntimeUnusable.
  static std::shared_ptr<LlamaRuntime> load(const std::filesystem::path& folder);
  // Reads a GGUF model whole into memory of the process's own (the file is closed before this
  // returns: nothing maps it, so a file changed or cut afterwards cannot touch the model).
  // `keepGoing` is asked as the weights are read: false ends the load (RuntimeStopped).
  // Throws ModelUnusable.
  virtual std::unique_ptr<LlamaModelFile> open(const std::filesystem::path& file,
                                               const std::function<bool()>& keepGoing) = 0;
  // No model is loaded now: the pages of the runtime's code go back to the system (its
  // libraries stay loaded, and are read again as the next load runs them).
  virtual void rest() {}
};

}  // namespace brevanto::suggest
