// The on-device language model, as the app asks it: whether it can be used now, a prewarm, and
// one structured answer to instructions and a prompt under a reading's schema at a temperature.
// The app's model is DeviceModel (Brevanto/model/), llama.cpp over a GGUF file the user puts
// in place; NoModel stands for a computer without one; tests script one. Implementations may
// be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevanto {

enum class ModelAvailability {
  available,
  deviceNotEligible,  // no usable runtime, or a computer that cannot run it
  notEnabled,         // no model file in place
  modelNotReady,      // the model is loading
  other,              // any other reason, such as a file that is not a usable model
};

// The shape of one reading, told to the model in the prompt and enforced while it answers.
struct ReadingSchema {
  enum class Type { string, integer, stringList };
  struct Property {
    std::string name;
    Type type = Type::string;
    std::string description;
    std::vector<std::string> oneOf;       // a string among these
    std::optional<std::size_t> maxCount;  // a list of at most this many
    std::optional<std::size_t> exactCount;
    // The longest a string (or each string of a list) may be, in characters; none: a bound
    // the model's layer chooses. Every answer ends within its bounds.
    std::optional<std::size_t> maxLength = std::nullopt;
  };
  std::string name;
  std::string description;
  std::vector<Property> properties;
};

// An ask refused because the model cannot be used; what() is the sentence shown.
class SuggestUnavailable : public std::runtime_error {
 public:
  explicit SuggestUnavailable(const std::string& why) : std::runtime_error(why) {}
  std::string why() const { return what(); }
};

// What the app shows of the model file in place: its file, size and what its header says.
struct ModelFacts {
  std::string file;      // the path
  std::uint64_t bytes = 0;
  std::string name;      // the model's own name; may be empty
  std::uint64_t parameters = 0;
  std::string quantization;  // "Q4_K_M", "F16", ...
  bool chatTemplate = false;  // false: read as ChatML
  bool loaded = false;        // in memory now
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  // Asked afresh on every call; never stored. Cheap enough for the main thread.
  virtual ModelAvailability availability() = 0;
  // The sentence shown while the model cannot be used, asked with the availability; none when
  // it can. By default the one table's sentence for the availability.
  virtual std::optional<std::string> unavailableReason();
  // Gets the model ready for an ask soon; returns at once.
  virtual void prewarm() = 0;
  // The model's structured answer as JSON text (valid UTF-8), from a fresh session with these
  // instructions. Blocks until it is whole. Throws what the model throws.
  virtual std::string respond(const std::string& instructions, const std::string& prompt,
                              const ReadingSchema& schema, double temperature) = 0;
  // Where the user puts a model file, for the sentence that asks for one; empty when the model
  // has no such place.
  virtual std::string modelPlace() const { return {}; }
  // The model file in place, read from its header; none when there is none to tell of.
  virtual std::optional<ModelFacts> facts() { return std::nullopt; }
  // Who is told, on any thread, when the availability may have changed without anyone asking:
  // a load began or ended, the model was unloaded. A listener only hands the news on (it may
  // call nothing of the model); once stopListening returns it is never called again.
  virtual int listen(std::function<void()> changed) { return 0; }
  virtual void stopListening(int token) {}
  // Ends every ask under way and refuses the next ones, within a second: the app quits.
  virtual void stop() {}
};

// The sentence for an availability (the one table of them); none when the model can be used.
// `place` is where a model file goes.
inline std::optional<std::string> unavailableSentence(ModelAvailability availability,
                                                      const std::string& place = {}) {
  switch (availability) {
    case ModelAvailability::available:
      return std::nullopt;
    case ModelAvailability::deviceNotEligible:
      return "This computer cannot run the on-device model.";
    case ModelAvailability::notEnabled:
      if (place.empty()) return "Put an on-device model (a GGUF file) in place first.";
      return "Put an on-device model (a GGUF file) at " + place + " first.";
    case ModelAvailability::modelNotReady:
      return "The on-device model is still getting ready on this computer. Try again in a while.";
    case ModelAvailability::other:
      break;
  }
  return "The on-device model is not available on this computer.";
}

inline std::optional<std::string> LanguageModel::unavailableReason() {
  return unavailableSentence(availability(), modelPlace());
}

inline std::optional<std::string> modelUnavailableReason(LanguageModel& model) {
  return model.unavailableReason();
}

// A computer without the model: every question answers that it cannot run one, and an ask that
// reaches it is refused with that sentence.
class NoModel : public LanguageModel {
 public:
  ModelAvailability availability() override { return ModelAvailability::deviceNotEligible; }
  void prewarm() override {}
  std::string respond(const std::string&, const std::string&, const ReadingSchema&,
                      double) override {
    throw SuggestUnavailable(*unavailableSentence(ModelAvailability::deviceNotEligible));
  }
};

}  // namespace brevanto
