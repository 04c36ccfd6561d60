// A language model for tests: it plays whichever availability the test sets, records every
// ask (instructions, prompt, schema name, temperature) and answers each with the next
// scripted JSON text, or throws the scripted error. Thread-safe.
#pragma once

#include <deque>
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

  void play(brevanto::ModelAvailability availability) {
    std::lock_guard<std::mutex> guard(lock_);
    playing = availability;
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
};

}  // namespace testing_support
