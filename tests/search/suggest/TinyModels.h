// The tiny models the tests of the on-device model run on, written once per test program into
// a folder that goes with it: a random one whose vocabulary holds the asks' words (so prompts
// take a few hundred tokens), and one rigged to say byte 0xFB wherever its grammar lets it.
// Also the options of a model over one of them with the runtime the build puts beside the app.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/SuggestAsks.h"
#include "Brevanto/search/Understanding.h"
#include "Brevanto/suggest/DeviceModel.h"
#include "Brevanto/suggest/ReadingGrammar.h"
#include "support/GgufWriter.h"
#include "support/TempDir.h"

namespace tiny_models {

struct Files {
  testing_support::TempDir dir;
  std::string random = dir.file("random.gguf");
  std::string rigged = dir.file("rigged.gguf");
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
