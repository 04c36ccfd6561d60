// File kinds from the freedesktop shared MIME database, through Qt's QMimeDatabase. Any thread.
#pragma once

#include "Brevanto/search/SearchHits.h"

namespace brevanto::search {

class MimeKinds : public FileKinds {
 public:
  std::string section(const std::string& name) const override;
  std::string description(const std::string& name) const override;
};

}  // namespace brevanto::search
