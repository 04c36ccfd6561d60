// The sharing engine as the people engine sees it: links and file requests made for people,
// put online and stopped through the app's one ShareEngine, and the drive's store that holds
// the people book. Made by the app's sharing controller once its engine is open; holds the
// engine alive. Every member may be called from any thread (the engine's own locks order
// them) and none calls back into the people engine.
#pragma once

#include <memory>

#include "DriveCore/people/PeopleShares.h"

namespace drive {

class ShareEngine;

class EnginePeopleShares final : public PeopleShares {
 public:
  explicit EnginePeopleShares(std::shared_ptr<ShareEngine> engine);

  std::vector<ShareRecord> all() const override;
  std::optional<ShareRecord> record(std::string_view id) const override;
  // The engine's refusals ("That is not in the drive.", the whole drive, Recently Deleted,
  // "<name> cannot be shared.") pass as ShareProblem; catalog errors pass unchanged.
  ShareRecord checkItem(std::uint64_t item, std::optional<ShareDate> expires,
                        std::optional<SecretString> password,
                        std::optional<std::string> person) override;
  ShareRecord createRequest(const std::string& name, std::optional<std::string> from,
                            std::optional<std::string> note, std::optional<ShareDate> expires,
                            std::optional<SecretString> password,
                            std::optional<std::string> person) override;
  // A link with neither a password nor a person is refused (ShareProblem) before anything is
  // written, whether or not the drive has a web site; an unknown id does nothing.
  void publish(const std::string& id) override;
  void remove(std::string_view id) override;
  BlobStore& store() override;

  const std::shared_ptr<ShareEngine>& engine() const { return engine_; }

 private:
  const std::shared_ptr<ShareEngine> engine_;
};

}  // namespace drive
