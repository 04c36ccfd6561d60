// A language model for tests: it plays whichever availability the test sets, records every
// ask (instructions, prompt, schema name, temperature) and answers each with the next
// scripted JSON text, or throws the scripted error; it tells its listeners when the test changes
// its availability. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Brevanto/platform/LanguageModel.h"

namespace testing_support {

class ScriptedModel : public brevanto::LanguageModel {
 public:
  struct Ask {
    std::string instructions;
    std::string prompt;
    std::string schema;
    double temperature = 0;
  };

  brevanto::ModelAvailability availability() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++availabilityCalls;
    return playing;
  }
  void prewarm() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++prewarms;
  }
  std::string respond(const std::string& instructions, const std::string& prompt,
                      const brevanto::ReadingSchema& schema, double temperature) override {
    std::lock_guard<std::mutex> guard(lock_);
    asks.push_back({instructions, prompt, schema.name, temperature});
    if (answers.empty()) throw std::runtime_error("no scripted answer");
    std::string answer = answers.front();
    answers.pop_front();
    if (answer.rfind("throw:", 0) == 0) throw std::runtime_error(answer.substr(6));
    return answer;
  }

  int listen(std::function<void()> changed) override {
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.emplace_back(++nextListener_, std::move(changed));
    return nextListener_;
  }
  void stopListening(int token) override {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(listeners_, [token](const auto& listener) { return listener.first == token; });
  }

  void play(brevanto::ModelAvailability availability) {
    std::lock_guard<std::mutex> guard(lock_);
    playing = availability;
  }
  // Plays the availability and tells the listeners, as a model does when a load ends.
  void change(brevanto::ModelAvailability availability) {
    std::vector<std::function<void()>> told;
    {
      std::lock_guard<std::mutex> guard(lock_);
      playing = availability;
      for (const auto& [token, changed] : listeners_) told.push_back(changed);
    }
    for (const auto& changed : told) changed();
  }
  std::size_t listeners() {
    std::lock_guard<std::mutex> guard(lock_);
    return listeners_.size();
  }
  // JSON text to answer with; "throw:<message>" throws instead.
  void script(std::string answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answers.push_back(std::move(answer));
  }
  std::vector<Ask> recorded() {
    std::lock_guard<std::mutex> guard(lock_);
    return asks;
  }

  int availabilityCalls = 0;
  int prewarms = 0;

 private:
  std::mutex lock_;
  brevanto::ModelAvailability playing = brevanto::ModelAvailability::available;
  std::deque<std::string> answers;
  std::vector<Ask> asks;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int nextListener_ = 0;
};

}  // namespace testing_support
