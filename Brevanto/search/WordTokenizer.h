// The content index's FTS5 tokenizer "textwords", a wrapper over another tokenizer named in its
// arguments (as "porter" wraps one): text written without spaces between words (Han,
// Hiragana, Katakana, Hangul) becomes overlapping pairs of letters, a word that a line end
// broke after a hyphen (kBrokenWordMark) is found whole as well as by its halves, and the
// Turkish dotless ı folds to i. Everything else is the wrapped tokenizer's. Added to a connection
// before the index's table is touched; SQLite calls it on whichever thread uses that connection.
#pragma once

struct sqlite3;

namespace brevanto::search {

// The tokenizer's name in a table's tokenize option.
inline constexpr const char* kWordTokenizer = "textwords";

// Adds the tokenizer to the connection; false when FTS5 is missing or refuses it.
bool addWordTokenizer(sqlite3* handle);

}  // namespace brevanto::search
