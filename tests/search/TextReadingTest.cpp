// readText over real files of every read kind, and the word operations behind the queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "Brevanto/search/DocumentText.h"
#include "Brevanto/search/TextReading.h"
#include "SearchFixtures.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ResultKind = TextResult::Kind;

class TextReadingTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) { return dir.file(name); }
  testing_support::TempDir dir;
};

std::string withZeros(int zeros) {
  std::string bytes = "alpha beta gamma ";
  bytes += std::string(static_cast<std::size_t>(zeros), '\0');
  bytes += " delta";
  return bytes;
}

TEST_F(TextReadingTest, EveryKindOfFileReadsAsItsTable) {
  search_test::writeFile(at("eight.txt"), withZeros(8));
  search_test::writeFile(at("nine.txt"), withZeros(9));
  search_test::writeFile(at("empty.txt"), "");
  search_test::writeFile(at("blank.md"), "\n\n\r\n");
  search_test::writeFile(at("page.HTML"), "<p>Hello</p>\nWorld");
  search_test::writeFile(at("notes.pages"), "some words in an unknown kind");
  search_test::writePdf(at("one.pdf"), 1, "zebra");
  search_test::writePdf(at("long.pdf"), 500, "walrus");
  search_test::writePdf(at("open.pdf"), 1, "secret");
  ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- " + at("open.pdf") + " " +
                         at("locked.pdf") + " 2>/dev/null")
                            .c_str()),
            0);
  search_test::writeDocx(at("letter.docx"), {"Dear Ann,", "the invoice is attached."});
  search_test::writeOdt(at("minutes.odt"), {"Minutes of the meeting", "Budget approved"});
  search_test::writeFile(at("memo.rtf"),
                         "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 Caf\\'e9 au lait\\par "
                         "second \\u8364? line}");

  struct Case {
    std::string file;
    ResultKind kind;
    std::string holds;  // empty: the text is compared whole
    std::string whole;
  };
  const std::string nul8 = "alpha beta gamma " + std::string(8, '\0') + " delta";
  std::vector<Case> cases = {
      {"eight.txt", ResultKind::text, "", nul8},
      {"nine.txt", ResultKind::nothing, "", ""},
      {"empty.txt", ResultKind::nothing, "", ""},
      {"blank.md", ResultKind::nothing, "", ""},
      {"page.HTML", ResultKind::text, "", " Hello  World"},
      {"notes.pages", ResultKind::nothing, "", ""},
      {"missing.txt", ResultKind::unavailable, "", ""},
      {"missing.pdf", ResultKind::unavailable, "", ""},
      {"one.pdf", ResultKind::text, "page 1 zebra", ""},
      {"locked.pdf", ResultKind::nothing, "", ""},
      {"letter.docx", ResultKind::text, "", "Dear Ann, the invoice is attached."},
      {"minutes.odt", ResultKind::text, "", "Minutes of the meeting Budget approved"},
      {"memo.rtf", ResultKind::text, "", "Caf\u00e9 au lait second \u20ac line"},
  };
  for (const auto& c : cases) {
    TextResult result = readText(at(c.file));
    EXPECT_EQ(result.kind, c.kind) << c.file;
    if (!c.holds.empty()) {
      EXPECT_THAT(result.text, HasSubstr(c.holds)) << c.file;
    }
    if (!c.whole.empty()) {
      EXPECT_EQ(result.text, c.whole) << c.file;
    }
  }

  TextResult long_ = readText(at("long.pdf"));
  ASSERT_EQ(long_.kind, ResultKind::text);
  EXPECT_THAT(long_.text, HasSubstr("page 400 walrus")) << long_.text.size() << " ends "
                                                         << long_.text.substr(long_.text.size() - 200);
  EXPECT_THAT(long_.text, Not(HasSubstr("page 401 walrus")));
}

// Footnotes are words of the document: an OpenDocument's are read where they are cited, as
// words of their own; a Word document's, kept in a part of their own, after the body.
TEST_F(TextReadingTest, FootnotesAreReadAsWordsOfTheirOwn) {
  const std::string odtNamespaces =
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
  search_test::writeZip(
      at("thesis.odt"),
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"content.xml",
        "<?xml version=\"1.0\"?><office:document-content " + odtNamespaces +
            "><office:body><office:text><text:p>See the appendix.<text:note text:id=\"ftn1\" "
            "text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
            "<text:note-body><text:p>Pendrithal wrote it.</text:p></text:note-body></text:note>"
            "Then more.</text:p></office:text></office:body></office:document-content>"}});
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  search_test::writeZip(
      at("thesis.docx"),
      {{"word/document.xml",
        "<?xml version=\"1.0\"?><w:document " + w +
            "><w:body><w:p><w:r><w:t>See the appendix.</w:t></w:r><w:r><w:footnoteReference "
            "w:id=\"1\"/></w:r><w:r><w:t> Then more.</w:t></w:r></w:p></w:body></w:document>"},
       {"word/footnotes.xml",
        "<?xml version=\"1.0\"?><w:footnotes " + w +
            "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
            "</w:footnote><w:footnote w:id=\"1\"><w:p><w:r><w:t>Pendrithal wrote it.</w:t></w:r>"
            "</w:p></w:footnote></w:footnotes>"},
       {"word/endnotes.xml", "<w:endnotes " + w + "><w:endnote w:id=\"1\"><w:p><w:r><w:t>Last"}});
  EXPECT_THAT(
      letterNumberWords(readText(at("thesis.odt")).text),
      ElementsAre("See", "the", "appendix", "1", "Pendrithal", "wrote", "it", "Then", "more"));
  // The damaged endnotes leave the rest.
  EXPECT_THAT(letterNumberWords(readText(at("thesis.docx")).text),
              ElementsAre("See", "the", "appendix", "Then", "more", "Pendrithal", "wrote", "it"));
}

TEST_F(TextReadingTest, PlainTextIsCutAtItsLimits) {
  // 2,000,000 bytes are read; the text is then cut to 400,000 characters.
  search_test::writeFile(at("big.log"), std::string(2'500'000, 'a'));
  TextResult big = readText(at("big.log"));
  ASSERT_EQ(big.kind, ResultKind::text);
  EXPECT_EQ(big.text.size(), kMaxTextCharacters);
  // Characters, not bytes: a cut never splits one.
  std::string accents;
  for (int i = 0; i < 500'000; ++i) accents += "\u00e9";
  EXPECT_EQ(finishText(accents).text.size(), 2 * kMaxTextCharacters);
}

TEST_F(TextReadingTest, DocFilesGoThroughAntiwordUnderATimeLimit) {
  search_test::writeFile(at("old.doc"), "not really a word file");
  setAntiwordPath(at("no-such-antiword"));
  EXPECT_EQ(readText(at("old.doc")).kind, ResultKind::nothing);

  // A stand-in tool that echoes its last argument proves the name reaches it as one argument.
  search_test::writeFile(at("echo-tool"), "#!/bin/sh\nfor a; do last=$a; done\necho \"read $last\"\n");
  ::chmod(at("echo-tool").c_str(), 0755);
  setAntiwordPath(at("echo-tool"));
  search_test::writeFile(at("a; rm -rf x.doc"), "x");
  EXPECT_EQ(readText(at("a; rm -rf x.doc")).text, "read " + at("a; rm -rf x.doc"));

  search_test::writeFile(at("slow-tool"), "#!/bin/sh\nexec sleep 30\n");
  ::chmod(at("slow-tool").c_str(), 0755);
  setAntiwordPath(at("slow-tool"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wordText(at("old.doc"), std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  setAntiwordPath("/usr/bin/antiword");
}

// Lines meet with a space, but a word a line end broke is whole again: after a soft hyphen,
// without it; after a hyphen that may be the word's own, with the hyphen and the mark between
// the halves; between two letters of a script without spaces, with nothing. Not across an
// empty line, nor after a hyphen that no letter comes before or after.
TEST(FinishTextTest, WordsThatLineEndsBrokeAreJoined) {
  const std::string mark(kBrokenWordMark);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"infor-\nmation retrieval", "infor-" + mark + "mation retrieval"},
      {"infor-  \n    mation", "infor-" + mark + "mation"},
      {"e-\r\nmail", "e-" + mark + "mail"},
      {"co\u2010\noperation", "co\u2010" + mark + "operation"},
      {"infor\u00AD\nmation", "information"},
      {"the end -\nnext line", "the end - next line"},
      {"COVID-\n19 cases", "COVID- 19 cases"},
      {"a paragraph ends-\n\nthen another", "a paragraph ends- then another"},
      {"我们明天开\n会讨论", "我们明天开会讨论"},
      {"我们明天开\n\n会讨论", "我们明天开 会讨论"},
      {"東京\nTower", "東京 Tower"},
      {"one\ntwo\u2028three", "one two three"},
  };
  for (const auto& [raw, joined] : cases) {
    TextResult result = finishText(raw);
    EXPECT_EQ(result.kind, ResultKind::text) << raw;
    EXPECT_EQ(result.text, joined) << raw;
  }
}

// A PDF is read column by column in reading order, its line ends where they stand, so that a
// word hyphenated at a column's line end meets its other half; and a PDF whose font is not
// installed reads through its map of characters.
TEST_F(TextReadingTest, PdfsReadInReadingOrderWithTheirLineEnds) {
  search_test::writeFile(
      at("paper.pdf"),
      search_test::typesetPdf({{"Search systems keep an inverted", "index, so the retrie-",
                                "val of documents stays fast."},
                               {"Typesetting programs justify", "lines by hyphen-", "ation."}}));
  search_test::writeFile(at("zh.pdf"),
                         search_test::unicodePdf({"我们明天下午三点在会议室开", "会。"}));
  const std::string mark(kBrokenWordMark);
  EXPECT_EQ(readText(at("paper.pdf")).text,
            "Search systems keep an inverted index, so the retrie-" + mark +
                "val of documents stays fast. Typesetting programs justify lines by hyphen-" +
                mark + "ation.");
  EXPECT_EQ(readText(at("zh.pdf")).text, "我们明天下午三点在会议室开会。");
}

TEST(TextWordsTest, WordsKeywordsAndTerms) {
  EXPECT_THAT(letterWords("it's a well-known fact 42"),
              ElementsAre("it", "s", "a", "well", "known", "fact"));
  EXPECT_THAT(letterNumberWords("it's a well-known fact 42"),
              ElementsAre("it", "s", "a", "well", "known", "fact", "42"));
  EXPECT_THAT(letterWords("one two three", 1), ElementsAre("one", "two three"));
  EXPECT_THAT(keywords("alpha alpha beta betas betas betas", 10), ElementsAre("betas", "alpha"));
  EXPECT_THAT(keywords("house mouse", 10), ElementsAre("mouse", "house"));
  EXPECT_THAT(keywords("Between WHICH Others", 10), ElementsAre("others"));
  EXPECT_EQ(matchTerm("R&D"), "\"rd\"");
  EXPECT_EQ(matchTerm("++"), std::nullopt);
  EXPECT_EQ(matchTerm("\u00c7af\u00e9!"), "\"\u00e7af\u00e9\"");
  EXPECT_EQ(matchTerm("a\" OR b"), "\"aorb\"");
  // Compatibility characters are asked for as what they stand for.
  EXPECT_EQ(matchTerm("\uFB01nd"), "\"find\"");
  EXPECT_EQ(matchTerm("\uFF21\uFF22\uFF23"), "\"abc\"");
  EXPECT_EQ(foldCompatibility("e\uFB03cient \uFB02ow, caf\u00e9"), "efficient flow, caf\u00e9");
}

}  // namespace
}  // namespace brevanto::search
