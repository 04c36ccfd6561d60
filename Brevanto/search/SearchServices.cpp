#include "Brevanto/search/SearchServices.h"

#include <filesystem>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/QtPictureReader.h"
#include "Brevanto/search/RulesCenter.h"

namespace brevanto::search {

SearchServices::SearchServices(drive::Preferences& preferences, std::string stateDir,
                               std::string mountPoint, std::function<bool()> mounted)
    : preferences_(preferences),
      stateDir_(std::move(stateDir)),
      mountPoint_(std::move(mountPoint)),
      model_(std::make_unique<NoModel>()) {
  ContentIndex::Services inside;
  inside.preferences = &preferences_;
  content_ = std::make_unique<ContentIndex>(std::move(inside));
  PictureIndex::Services pictures;
  pictures.preferences = &preferences_;
  pictures.reader = std::make_shared<QtPictureReader>();
  pictures_ = std::make_unique<PictureIndex>(std::move(pictures));
  RulesCenter::Services rules;
  rules.preferences = &preferences_;
  rules.mounted = std::move(mounted);
  rules.mountPoint = mountPoint_;
  rules.stateDir = stateDir_;
  rules_ = std::make_unique<RulesCenter>(std::move(rules));
}

SearchServices::~SearchServices() = default;

void SearchServices::start() {
  const std::filesystem::path state(stateDir_);
  content_->configure({(state.parent_path() / "inside.sqlite").string(),
                       (state / "catalog.sqlite").string(), mountPoint_, std::nullopt});
  content_->update();
  pictures_->start(stateDir_, std::nullopt, mountPoint_);
  rules_->load();
}

}  // namespace brevanto::search
