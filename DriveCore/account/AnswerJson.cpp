/*
 * Parses an answer within the size and depth limits, one template serving both JSON types; each
 * failure becomes a discarded value.
 */
#include "DriveCore/account/AnswerJson.h"

namespace drive {

namespace {

struct TooDeep {};

template <class Json>
Json parseBounded(const Bytes& body) {
  if (body.size() > AnswerLimits::maxBytes) return Json(Json::value_t::discarded);
  try {
    return Json::parse(
        body.begin(), body.end(),
        [](int depth, typename Json::parse_event_t, Json&) {
          // Turning off the parser's exceptions does not stop this one, which ends parsing at
          // depth 33.
          if (depth > AnswerLimits::maxDepth) throw TooDeep{};
          return true;
        },
        /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace

nlohmann::json parseAnswer(const Bytes& body) { return parseBounded<nlohmann::json>(body); }

SecretJson parseSecretAnswer(const Bytes& body) { return parseBounded<SecretJson>(body); }

}  // namespace drive
