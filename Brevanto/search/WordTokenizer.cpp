#include "Brevanto/search/WordTokenizer.h"

#include <sqlite3.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/search/TextReading.h"

namespace brevanto::search {

namespace {

// A joined word longer than this is not a word: a run of marks is cut there.
constexpr std::size_t kMaxJoinedBytes = 256;

fts5_api* fts5Of(sqlite3* handle) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

// One table's tokenizer: the wrapped tokenizer and its instance.
struct Wrapper {
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
  ~Wrapper() {
    if (instance != nullptr && inner.xDelete != nullptr) inner.xDelete(instance);
  }
};

using Emit = int (*)(void*, int, const char*, int, int, int);

// One xTokenize call.
struct Pass {
  void* context = nullptr;
  Emit emit = nullptr;
  const char* text = nullptr;
  bool document = true;  // a document or an auxiliary function's look, not a query
  int offset = 0;        // where the stretch given to the wrapped tokenizer starts
  // The last token of the stretch, and the word joined so far that ends with it.
  bool previous = false;
  int previousEnd = 0;
  std::string joined;
  int joinedStart = 0;
};

// What lies between two tokens when a line end broke a word after its hyphen (or a soft
// hyphen in a document's word).
bool brokenBetween(const char* text, int from, int to) {
  static_assert(kBrokenWordMark == "\u00AD");
  const std::string_view between(text + from, static_cast<std::size_t>(to - from));
  return between == "-\u00AD" || between == "\u2010\u00AD" || between == "\u00AD";
}

// Turkish writes a dotless i beside the dotted one. unicode61 folds the capital dotted İ to i
// but keeps ı, so a word typed without Turkish letters missed the word written with them: ı
// folds to i too, in the text and in the query alike. Whether the token held one.
bool foldDotless(const char* token, int size, std::string& into) {
  const std::string_view seen(token, static_cast<std::size_t>(size));
  std::size_t at = seen.find("\xC4\xB1");
  if (at == std::string_view::npos) return false;
  into.assign(seen);
  for (; at != std::string::npos; at = into.find("\xC4\xB1", at)) into.replace(at, 2, "i");
  return true;
}

int fromInner(void* state, int flags, const char* token, int size, int start, int end) {
  Pass& pass = *static_cast<Pass*>(state);
  std::string folded;
  if (foldDotless(token, size, folded)) {
    token = folded.data();
    size = static_cast<int>(folded.size());
  }
  start += pass.offset;
  end += pass.offset;
  if ((flags & FTS5_TOKEN_COLOCATED) != 0)
    return pass.emit(pass.context, flags, token, size, start, end);
  if (pass.document && pass.previous && brokenBetween(pass.text, pass.previousEnd, start) &&
      pass.joined.size() + static_cast<std::size_t>(size) <= kMaxJoinedBytes) {
    // The whole word, at its first half's place: phrases over the halves keep their positions.
    pass.joined.append(token, static_cast<std::size_t>(size));
    int rc = pass.emit(pass.context, FTS5_TOKEN_COLOCATED, pass.joined.data(),
                       static_cast<int>(pass.joined.size()), pass.joinedStart, end);
    if (rc != SQLITE_OK) return rc;
  } else {
    pass.joined.assign(token, static_cast<std::size_t>(size));
    pass.joinedStart = start;
  }
  pass.previous = true;
  pass.previousEnd = end;
  return pass.emit(pass.context, flags, token, size, start, end);
}

// A run of unspaced letters, given by the byte offsets of its letters' starts and its end.
// A document gets every pair of neighbours, and the last letter alone at the last pair's
// place, so that every letter begins a token (a one-letter prefix query finds it) and what
// follows the run keeps its distance. A query gets the pairs only, or its one letter. The
// offsets of a document's tokens do not overlap, as FTS5's snippets need: a pair covers its
// first letter, the last pair both of its own.
int emitRun(Pass& pass, const std::vector<int>& at) {
  const std::size_t letters = at.size() - 1;
  auto bytes = [&](std::size_t from, std::size_t to) {
    return std::make_pair(pass.text + at[from], at[to] - at[from]);
  };
  if (letters == 1) {
    auto [token, size] = bytes(0, 1);
    return pass.emit(pass.context, 0, token, size, at[0], at[1]);
  }
  for (std::size_t i = 0; i + 1 < letters; ++i) {
    auto [token, size] = bytes(i, i + 2);
    const int end = i + 2 == letters ? at[i + 2] : at[i + 1];
    int rc = pass.emit(pass.context, 0, token, size, at[i], end);
    if (rc != SQLITE_OK) return rc;
  }
  if (!pass.document) return SQLITE_OK;
  auto [token, size] = bytes(letters - 1, letters);
  return pass.emit(pass.context, FTS5_TOKEN_COLOCATED, token, size, at[letters - 1], at[letters]);
}

int create(void* context, const char** args, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(context);
  const char* name = count > 0 ? args[0] : "unicode61";
  if (std::strcmp(name, kWordTokenizer) == 0) return SQLITE_ERROR;
  auto wrapper = std::make_unique<Wrapper>();
  void* innerContext = nullptr;
  int rc = api->xFindTokenizer(api, name, &innerContext, &wrapper->inner);
  if (rc != SQLITE_OK) return rc;
  rc = wrapper->inner.xCreate(innerContext, count > 1 ? args + 1 : nullptr,
                              count > 1 ? count - 1 : 0, &wrapper->instance);
  if (rc != SQLITE_OK) {
    wrapper->instance = nullptr;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(wrapper.release());
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<Wrapper*>(tokenizer); }

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
             Emit emit) {
  Wrapper& wrapper = *reinterpret_cast<Wrapper*>(tokenizer);
  Pass pass;
  pass.context = context;
  pass.emit = emit;
  pass.text = text;
  pass.document = (flags & FTS5_TOKENIZE_QUERY) == 0;
  auto stretch = [&](int from, int to) {
    if (to <= from) return SQLITE_OK;
    pass.offset = from;
    pass.previous = false;
    return wrapper.inner.xTokenize(wrapper.instance, &pass, flags, text + from, to - from,
                                   fromInner);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  int given = 0;  // the text before this went to the wrapped tokenizer or into runs
  int i = 0;
  std::vector<int> run;
  while (i < length) {
    // Unspaced letters start at U+1100: their UTF-8 lead byte is 0xE1 or above.
    if (bytes[i] < 0xE1) {
      ++i;
      continue;
    }
    run.clear();
    int next = i;
    while (next < length) {
      int at = next;
      UChar32 c;
      U8_NEXT(bytes, next, length, c);
      if (c < 0 || !unspacedLetter(static_cast<char32_t>(c))) {
        next = at;
        break;
      }
      run.push_back(at);
    }
    if (run.empty()) {
      U8_FWD_1(bytes, i, length);
      continue;
    }
    run.push_back(next);
    int rc = stretch(given, run.front());
    if (rc == SQLITE_OK) rc = emitRun(pass, run);
    if (rc != SQLITE_OK) return rc;
    given = i = next;
  }
  return stretch(given, length);
}

}  // namespace

bool addWordTokenizer(sqlite3* handle) {
  fts5_api* api = fts5Of(handle);
  if (api == nullptr || api->iVersion < 2) return false;
  fts5_tokenizer tokenizer{create, destroy, tokenize};
  return api->xCreateTokenizer(api, kWordTokenizer, api, &tokenizer, nullptr) == SQLITE_OK;
}

}  // namespace brevanto::search
