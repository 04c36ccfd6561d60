// The on-device language model, as the app asks it: whether it can be used (five outcomes),
// a prewarm, and one structured answer to instructions and a prompt under a reading's schema
// at a temperature. Debian ships no such model, so the app's only implementation is NoModel;
// tests use a scripted one. Implementations may be called from any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevanto {

enum class ModelAvailability {
  available,
  deviceNotEligible,
  notEnabled,     // the user has not turned the model on
  modelNotReady,  // still getting ready
  other,          // any other reason, including ones a later system adds
};

// The shape of one reading, told to the model in the prompt.
struct ReadingSchema {
  enum class Type { string, integer, stringList };
  struct Property {
    std::string name;
    Type type = Type::string;
    std::string description;
    std::vector<std::string> oneOf;       // a string among these
    std::optional<std::size_t> maxCount;  // a list of at most this many
    std::optional<std::size_t> exactCount;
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

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  // Asked afresh on every call; never stored.
  virtual ModelAvailability availability() = 0;
  virtual void prewarm() = 0;
  // The model's structured answer as JSON text, from a fresh session with these
  // instructions. Throws what the model throws.
  virtual std::string respond(const std::string& instructions, const std::string& prompt,
                              const ReadingSchema& schema, double temperature) = 0;
};

// The sentence for an availability; none when the model can be used.
inline std::optional<std::string> unavailableSentence(ModelAvailability availability) {
  switch (availability) {
    case ModelAvailability::available:
      return std::nullopt;
    case ModelAvailability::deviceNotEligible:
      return "This computer cannot run the on-device model.";
    case ModelAvailability::notEnabled:
      return "Turn on the on-device model in system settings first.";
    case ModelAvailability::modelNotReady:
      return "The on-device model is still getting ready on this computer. Try again in a while.";
    case ModelAvailability::other:
      break;
  }
  return "The on-device model is not available on this computer.";
}

inline std::optional<std::string> modelUnavailableReason(LanguageModel& model) {
  return unavailableSentence(model.availability());
}

// What this computer has: no model. Every question answers that it cannot run one, and an
// ask that reaches it is refused with that sentence.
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
