// The tiny models the tests of the on-device model run on, written once per test program into
// a folder that goes with it: a random one whose vocabulary holds the asks' words (so prompts
// take a few hundred tokens), ones rigged to say byte 0xFB or "k" wherever their grammar lets
// them, one without a chat template and one of an architecture the runtime does not run.
// Also the options of a model over one of them with the runtime the build puts beside the app.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/model/ReadingGrammar.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/search/Understanding.h"
#include "support/GgufWriter.h"
#include "support/TempDir.h"

namespace tiny_models {

struct Files {
  testing_support::TempDir dir;
  std::string random = dir.file("random.gguf");
  std::string rigged = dir.file("rigged.gguf");
  // Says "k" wherever its grammar lets it: an answer tells it apart from the random one.
  std::string talker = dir.file("talker.gguf");
  // Without a chat template of its own, and of an architecture the runtime does not run.
  std::string plain = dir.file("plain.gguf");
  std::string foreign = dir.file("foreign.gguf");
  Files() {
    using namespace brevanto;
    testing_support::GgufShape shape;
    shape.seed = 7;
    std::vector<std::string> texts = {
        search::kFileNameInstructions, search::kFolderNameInstructions, search::kTidyInstructions,
        search::kRuleInstructions,     search::kSummaryInstructions,    search::kPlaceInstructions};
    for (const ReadingSchema* schema :
         {&search::nameReadingSchema(), &search::folderIdeasSchema(), &search::ruleReadingSchema(),
          &search::summaryReadingSchema(), &search::placeReadingSchema(),
          &search::Understanding::schema()})
      texts.push_back(suggest::schemaText(*schema));
    shape.words = testing_support::wordsOf(texts);
    // More tokens than the sampler asks the grammar about first, so both of its rounds run.
    shape.vocabulary = 3072;
    testing_support::writeGguf(random, shape);
    testing_support::GgufShape rig;
    rig.favouredByte = 0xFB;
    testing_support::writeGguf(rigged, rig);
    testing_support::GgufShape talks;
    talks.favouredByte = 'k';
    testing_support::writeGguf(talker, talks);
    testing_support::GgufShape bare;
    bare.chatTemplate.clear();
    testing_support::writeGguf(plain, bare);
    testing_support::GgufShape other;
    other.architecture = "mamba9";
    testing_support::writeGguf(foreign, other);
  }
};

inline const Files& files() {
  static const Files made;
  return made;
}

// A model over `modelFile` on one thread, with the build's runtime (after a folder without it).
inline brevanto::suggest::DeviceModel::Options options(const std::string& modelFile,
                                                       const std::string& scratch) {
  brevanto::suggest::DeviceModel::Options o;
  o.modelFile = modelFile;
  o.runtimeFolders = {scratch + "/no runtime here", BREVANTO_LLAMA_DIR};
  o.threads = [] { return 1; };
  return o;
}

inline bool builtWithRuntime() { return BREVANTO_HAVE_LLAMA; }

}  // namespace tiny_models
