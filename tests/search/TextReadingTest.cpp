// readText over real files of every read kind, and the word operations behind the queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/unistr.h>

#include <chrono>
#include <filesystem>

#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/DocumentText.h"
#include "Brevanto/search/QtPictureReader.h"
#include "Brevanto/search/TextReading.h"
#include "DriveCore/platform/Preferences.h"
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

// UTF-16 code units of UTF-8 text after a byte-order mark, as Notepad's "Unicode" writes it.
std::string utf16(const std::string& text, bool bigEndian) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (int i = 0; i < wide.length(); ++i) {
    const char16_t unit = wide.charAt(i);
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// Every part of a document a person would search for is found, in each kind and each text
// encoding read: an OpenDocument's and a Word document's headers, footers, comments and text
// boxes, an HTML page's named characters, a scanned PDF's page, text as Windows programs write
// it, and a Turkish word typed without its dotless i. What change tracking deleted, and who
// deleted or commented when, is not.
TEST_F(TextReadingTest, EveryPartOfADocumentIsFoundAndDeletedTextIsNot) {
  const std::string ns =
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  const std::string odt = dir.file("scratch/report.odt");
  std::filesystem::create_directories(dir.file("scratch"));
  search_test::writeZip(
      odt, {{"mimetype", "application/vnd.oasis.opendocument.text"},
            {"content.xml",
             "<?xml version=\"1.0\"?><office:document-content " + ns +
                 "><office:body><office:text><text:tracked-changes><text:changed-region "
                 "text:id=\"ct1\"><text:deletion><office:change-info><dc:creator>Maria "
                 "Delgado</dc:creator><dc:date>2026-01-01T00:00:00</dc:date></office:change-info>"
                 "<text:p>An old first paragraph about Zelbrinoth.</text:p></text:deletion>"
                 "</text:changed-region></text:tracked-changes><text:p><text:change "
                 "text:change-id=\"ct1\"/>The report on Quorvath sales<office:annotation>"
                 "<dc:creator>Tomas Ferreira</dc:creator><dc:date>2026-01-02T10:00:00</dc:date>"
                 "<text:p>Check the Mirelkant figures</text:p></office:annotation>continues."
                 "</text:p><text:p>Boxed<draw:frame draw:name=\"Frame1\"><draw:text-box><text:p>"
                 "Brakvollen inside</text:p></draw:text-box></draw:frame>after</text:p>"
                 "</office:text></office:body></office:document-content>"},
            {"styles.xml",
             "<?xml version=\"1.0\"?><office:document-styles " + ns +
                 "><office:styles><style:style style:name=\"Standard\"/></office:styles>"
                 "<office:master-styles><style:master-page style:name=\"Standard\"><style:header>"
                 "<text:p>Hedrovan Corporation</text:p></style:header><style:footer><text:p>Page "
                 "<text:page-number>1</text:page-number> Fotrelix</text:p></style:footer>"
                 "</style:master-page></office:master-styles></office:document-styles>"}});
  const std::string w =
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\"";
  const std::string box =
      "<w:txbxContent><w:p><w:r><w:t>Tixbolare boxed</w:t></w:r></w:p>"
      "</w:txbxContent>";
  const std::string docx = dir.file("scratch/letter.docx");
  search_test::writeZip(
      docx,
      {{"word/document.xml",
        "<?xml version=\"1.0\"?><w:document " + w +
            "><w:body><w:p><w:r><w:t>Quenbrale invoice</w:t></w:r><w:del w:id=\"1\" "
            "w:author=\"Maria Delgado\" w:date=\"2026-01-01T00:00:00Z\"><w:r><w:delText>"
            "Zelmoraith removed words</w:delText></w:r></w:del><w:commentRangeStart w:id=\"0\"/>"
            "<w:r><w:t xml:space=\"preserve\"> kept</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
            "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p><w:p><w:r><w:t>Lead</w:t></w:r>"
            "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx>" +
            box + "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>" + box +
            "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p></w:body>"
            "</w:document>"},
       {"word/comments.xml",
        "<?xml version=\"1.0\"?><w:comments " + w +
            "><w:comment w:id=\"0\" w:author=\"Ann Kowalczyk\" w:date=\"2026-01-03T00:00:00Z\">"
            "<w:p><w:r><w:t>Komentrix remark</w:t></w:r></w:p></w:comment></w:comments>"},
       {"word/header1.xml", "<?xml version=\"1.0\"?><w:hdr " + w +
                                "><w:p><w:r><w:t>Hederanth Ltd</w:t></w:r></w:p></w:hdr>"},
       {"word/footer2.xml", "<?xml version=\"1.0\"?><w:ftr " + w +
                                "><w:p><w:r><w:t>Futhorian confidential</w:t></w:r></w:p></w:ftr>"},
       {"word/_rels/header1.xml.rels", "<Relationships><w:t>Relsword</w:t></Relationships>"}});
  search_test::writeScannedPdf(dir.file("scratch/scan.pdf"), {"Scanned invoice", "Vorbalin 4711"});

  const std::map<std::string, std::string> files = {
      {"report.odt", search_test::readFile(odt)},
      {"letter.docx", search_test::readFile(docx)},
      {"page.html",
       "<html><body><p>The sofvar&shy;quint release, caf&eacute; &amp; more &#8364;5 "
       "&#x2014; &unknownthing;</p></body></html>"},
      {"scan.pdf", search_test::readFile(dir.file("scratch/scan.pdf"))},
      {"latin.txt",
       "Herr M\xFC"
       "ller zahlt 20 \x80 f\xFCr Gr\xFC\xDF"
       "e"},
      {"little.txt", utf16("Zuhlqvist sagt Gr\u00fc\u00dfe", false)},
      {"big.csv", utf16("Blomqvarde;\u20ac 12", true)},
      {"marked.md",
       "\xEF\xBB\xBF"
       "Bomfirst line &amp; more"},
      {"turkish.txt", "Bilvorak\u0131\u015f raporu \u0130stanbul"},
  };
  drive::Preferences preferences(dir.file("preferences.json"));
  preferences.setBool("searchInsideFiles", true);
  search_test::DriveMirror mirror(dir.file("catalog.sqlite"), dir.file("mount"));
  std::map<std::uint64_t, std::string> names;
  std::int64_t t = 1'767'225'600'000'000'000;
  for (const auto& [name, bytes] : files)
    names[mirror.file(name, bytes, t += 1'000'000'000).id] = name;
  const auto pictures = std::make_shared<QtPictureReader>();
  ContentIndex::Services services;
  services.preferences = &preferences;
  services.mounted = [](const std::string&) { return true; };
  services.read = [pictures](const std::string& path) {
    return readTextWithPictures(path, *pictures);
  };
  ContentIndex index(services);
  index.configure({dir.file("inside.sqlite"), dir.file("catalog.sqlite"), dir.file("mount"), {}});
  index.runNow();
  EXPECT_EQ(index.countRead(), static_cast<std::int64_t>(files.size()));

  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"quorvath", {"report.odt"}},    // the body
      {"mirelkant", {"report.odt"}},   // a comment
      {"check", {"report.odt"}},       // its first word, not glued to the word before it
      {"brakvollen", {"report.odt"}},  // a text box
      {"hedrovan", {"report.odt"}},    // the page style's header
      {"fotrelix", {"report.odt"}},    // and footer
      {"zelbrinoth", {}},              // the paragraph change tracking deleted
      {"delgado", {}},                 // who deleted it
      {"ferreira", {}},                // who commented
      {"2026", {}},                    // and when
      {"quenbrale", {"letter.docx"}},
      {"komentrix", {"letter.docx"}},  // a comment
      {"tixbolare", {"letter.docx"}},  // a text box
      {"hederanth", {"letter.docx"}},  // a header
      {"futhorian", {"letter.docx"}},  // a footer
      {"zelmoraith", {}},              // a tracked deletion
      {"kowalczyk", {}},               // a comment's author
      {"relsword", {}},                // a part that is no text
      {"sofvarquint", {"page.html"}},  // a soft hyphen inside the word
      {"quint", {}},
      {"shy", {}},
      {"cafe", {"page.html"}},
      {"unknownthing", {"page.html"}},  // a name HTML does not know stays text
      {"vorbalin", {"scan.pdf"}},       // a scanned page
      {"müller", {"latin.txt"}},        // Windows-1252
      {"grüße", {"latin.txt", "little.txt"}},
      {"zuhlqvist", {"little.txt"}},  // UTF-16, little end first
      {"blomqvarde", {"big.csv"}},    // and big end first
      {"bomfirst", {"marked.md"}},
      {"bilvorakis", {"turkish.txt"}},  // the dotless i typed as i
      {"bilvorakış", {"turkish.txt"}},
      {"istanbul", {"turkish.txt"}},
  };
  for (const auto& [word, expected] : cases) {
    std::set<std::string> found;
    for (const auto& hit : index.snippets({word}, 14)) found.insert(names[hit.id]);
    EXPECT_EQ(found, expected) << word;
  }
  // The characters as written, once each: a text box's copy for older programs is not read,
  // a byte-order mark is not a character.
  const std::string mount = dir.file("mount/");
  EXPECT_EQ(readText(mount + "latin.txt").text,
            "Herr M\u00fcller zahlt 20 \u20ac f\u00fcr Gr\u00fc\u00dfe");
  EXPECT_EQ(readText(mount + "big.csv").text, "Blomqvarde;\u20ac 12");
  EXPECT_EQ(readText(mount + "marked.md").text, "Bomfirst line & more");
  EXPECT_EQ(readText(mount + "page.html").text,
            "   The sofvarquint release, caf\u00e9 & more \u20ac5 \u2014 &unknownthing;   ");
  const std::string letter = readText(mount + "letter.docx").text;
  EXPECT_EQ(letter.find("Tixbolare"), letter.rfind("Tixbolare")) << letter;
  EXPECT_EQ(readText(mount + "scan.pdf").kind, ResultKind::nothing) << "without a picture reader";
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
