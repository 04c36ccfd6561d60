// The client of other people's shares, against the page server and a real engine, and
// against scripted answers for its tries and refusals: manifests, pieces (patches included),
// downloads that leave no partial file, sends into a request, and the unsafe inputs it
// refuses before any request.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareServer.h"
#include "DriveCore/sharing/SharedReader.h"
#include "sharing/ShareFixture.h"

namespace drive::share_test {
namespace {

namespace fs = std::filesystem;

// The reader gets the same id, secret and salt the engine holds for the share, which is all it
// needs to derive the keys and open what the server sends.
SharedItem itemOf(const ShareRecord& r) {
  return SharedItem{r.id, r.secret, r.salt, r.name, r.isFolder};
}

// Turns a refusal into its text so that a test can compare it. Any other exception type passes
// through and fails the test; a body that returns normally gives "(none)", which matches no
// expected message.
template <class Body>
std::string problemOf(Body body) {
  try {
    body();
  } catch (const SharedProblem& problem) {
    return problem.what();
  } catch (const ShareProblem& problem) {
    return problem.message();
  }
  return "(none)";
}

class SharedReaderTest : public ShareFixture {
 protected:
  // Port 0 lets the system pick a free port, so tests can run side by side. site() is meaningful
  // after this call, since port_ stays 0 until then.
  void serve() {
    server_ = std::make_unique<ShareServer>(engine(), dir_.file("web"));
    port_ = server_->start(0);
  }
  std::string site() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A reader over scripted answers, recording the URLs and waits.
  SharedReader scripted(std::vector<int> statuses, std::string body = "") {
    // The number of requests recorded so far picks the answer, and the last status repeats. With
    // {500, 429, -1} the third request finds size 3 and takes index 2; with {500} the index stays
    // 0. The request is recorded first, so the size is at least 1. asked_ must be cleared before
    // another scripted reader is used, and statuses must not be empty, or the index would wrap.
    SharedReader reader("https://site.example", [this, statuses, body](const HttpRequest& r) {
      asked_.push_back(r.method + " " + r.url);
      const int status = statuses[std::min(asked_.size(), statuses.size()) - 1];
      // A negative status plays a connection that fails: no answer comes back at all, and the
      // reader has to turn the exception into its own message.
      if (status < 0) throw std::runtime_error("offline");
      HttpResponse answer;
      answer.status = status;
      answer.body = bytesOf(body);
      return answer;
    });
    // The waits are recorded instead of slept, so the retries take no time and their lengths can
    // be checked.
    reader.sleep = [this](std::chrono::milliseconds wait) { waits_.push_back(wait.count()); };
    return reader;
  }

  // Built on the fixture's engine. As a member of the derived class it is destroyed before the
  // members of ShareFixture.
  std::unique_ptr<ShareServer> server_;
  std::uint16_t port_ = 0;
  std::vector<std::string> asked_;
  std::vector<long> waits_;
};

TEST_F(SharedReaderTest, APersonsLinkIsListedAndItsFilesDownloadWhole) {
  const ItemRecord top = folder(Catalog::rootID, "Shared");
  // Two full chunks and one of 3 bytes, so the download crosses two chunk boundaries and ends on a
  // short piece.
  const Bytes content = pattern(2 * 1'048'576 + 3, 4);
  file(top.id, "big.bin", content);
  emptyFile(top.id, "empty", ItemState::clean);
  const ShareRecord l = engine().createPersonLink(top.id, "ann@example.com");
  serve();
  const SharedReader reader(site());
  const SharedItem item = itemOf(l);
  const ShareManifest m = reader.list(item);
  ASSERT_EQ(m.files.size(), 2u);
  std::vector<std::uint64_t> progress;
  reader.download(m.files[0], item, dir_.file("out/big.bin"),
                  [&](std::uint64_t n) { progress.push_back(n); });
  EXPECT_TRUE(readText(dir_.file("out/big.bin")) == std::string(content.begin(), content.end()));
  // Chunks count from 0, so index 1 covers the bytes from 1,048,576 up to but not including
  // 2,097,152.
  const Bytes second = reader.chunk(1, m.files[0], item);
  EXPECT_TRUE(second == Bytes(content.begin() + 1'048'576, content.begin() + 2'097'152));
  // Progress is the running total after each chunk, not the chunk's own size; the last value is
  // the whole file, 2,097,155.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1'048'576, 2'097'152, content.size()}));
  struct stat info {};
  ASSERT_EQ(::stat(dir_.file("out/big.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'700'000'000);  // dated as the manifest says
  // The manifest keeps milliseconds: the .123 of the second must survive as 123,000,000 ns.
  EXPECT_EQ(info.st_mtim.tv_nsec, 123'000'000);
  // An empty file has no pieces to fetch, yet the download must still create it, and the missing
  // "out" folder is no concern here because the first download made it.
  reader.download(m.files[1], item, dir_.file("out/empty"));
  EXPECT_EQ(fs::file_size(dir_.file("out/empty")), 0u);
  // A destination that exists fails at the move and leaves no partial file.
  EXPECT_THROW(reader.download(m.files[1], item, dir_.file("out/empty")), DriveError);
  // A leftover partial file would show up here as a third name.
  EXPECT_EQ(namesIn(dir_.file("out")), (std::vector<std::string>{"big.bin", "empty"}));
  // Once stopped, every read says so.
  engine().remove(l.id);
  EXPECT_EQ(problemOf([&] { reader.list(item); }), "This is no longer shared with you.");
}

TEST_F(SharedReaderTest, TriesWaitsAndWhatEachAnswerMeans) {
  const SharedItem item{"aB3dEfGh9k", SecretBytes(16, 1), Bytes(16, 2), "x", false};
  // With the default number of tries a failing site is asked three times. The wait doubles from
  // 400 to 800 ms, and none follows the last try, hence two waits for three requests.
  SharedReader failing = scripted({500});
  EXPECT_EQ(problemOf([&] { failing.list(item); }), "It could not be fetched (500). Try again in a moment.");
  EXPECT_EQ(asked_.size(), 3u);
  EXPECT_EQ(waits_, (std::vector<long>{400, 800}));

  const struct {
    std::vector<int> statuses;
    int attempts;
    std::size_t calls;
    std::string problem;
  } cases[] = {
      {{404}, 3, 1, "This is no longer shared with you."},
      {{410}, 3, 1, "This is no longer shared with you."},
      {{204, 206, 429}, 3, 3, "Too many tries. Wait a minute and try again."},
      {{500, 429, -1}, 3, 3, "It could not be fetched. Check the internet connection."},
      {{500}, 0, 1, "It could not be fetched (500). Try again in a moment."},
      {{200}, 3, 1, "This is no longer shared with you."},  // an empty manifest: withdrawn
  };
  // The message comes from the last try: {500, 429, -1} ends offline and says so. 204 and 206 are
  // tried again rather than taken as success, while 404 and 410 end the matter after one request.
  for (const auto& c : cases) {
    asked_.clear();
    waits_.clear();
    SharedReader reader = scripted(c.statuses);
    // Zero attempts still makes one request, as the fifth case shows.
    reader.attempts = c.attempts;
    EXPECT_EQ(problemOf([&] { reader.list(item); }), c.problem);
    EXPECT_EQ(asked_.size(), c.calls);
  }
}

// A manifest in which two entries would take one name (a file "d" and a file "d/x", or one
// path twice, also with an empty part between) cannot be shown: it is read as not readable.
// Paths that differ in letter case, and paths never shown (with a ".." part), do not clash.
TEST_F(SharedReaderTest, AManifestWhoseEntriesClashIsNotRead) {
  const SharedItem item{"aB3dEfGh9k", SecretBytes(16, 1), Bytes(16, 2), "x", true};
  const std::string unreadable = "What was shared could not be read. Ask for it to be shared again.";
  const struct {
    std::vector<std::string> paths;
    bool clashes;
  } cases[] = {
      {{"d", "d/x"}, true},     {{"d/x", "d"}, true},        {{"a/b", "a//b/"}, true},
      {{"a", "a"}, true},       {{"a/b/c", "a/b"}, true},    {{"D", "d/x"}, false},
      {{"a/b", "a/c"}, false},  {{"x", "../x", "x/.."}, false},
  };
  for (const auto& c : cases) {
    ShareManifest m;
    m.name = "x";
    m.folder = true;
    for (const std::string& path : c.paths) m.files.push_back({path, 1, 0, {}, {}, {}, {}});
    // Sealed with the item's own keys and id, so the manifest opens properly and a refusal can
    // come from its paths alone.
    const Bytes sealed = item.keys().sealManifest(encodeManifest(m), item.id);
    const SharedReader reader = scripted({200}, std::string(sealed.begin(), sealed.end()));
    std::string what = "(read)";
    try {
      // Entries that do not clash are all kept in the manifest, including a path such as "../x"
      // that is never shown.
      EXPECT_EQ(reader.list(item).files.size(), c.paths.size());
    } catch (const ShareProblem& problem) {
      what = problem.message();
    }
    EXPECT_EQ(what, c.clashes ? unreadable : "(read)") << testing::PrintToString(c.paths);
  }
}

TEST_F(SharedReaderTest, PiecesOfFilesAndPatches) {
  ShareManifest::File f;
  f.size = 1'048'576;
  f.id = std::string(32, 'a');
  f.key = base64URL(Bytes(32, 1));
  // A file of exactly one chunk has piece 0, which is last, and no piece 1. One byte more makes
  // piece 0 an inner one and piece 1 the last.
  EXPECT_TRUE(SharedPiece::of(f, 0)->isLast);
  EXPECT_FALSE(SharedPiece::of(f, 1));
  f.size += 1;
  EXPECT_FALSE(SharedPiece::of(f, 0)->isLast);
  EXPECT_TRUE(SharedPiece::of(f, 1)->isLast);
  f.stream = true;
  f.size = 5 * 1'048'576;
  f.patches = std::map<std::string, ShareManifest::Patch>{{"3", {std::string(32, 'b'), base64URL(Bytes(32, 2)), 9}}};
  EXPECT_FALSE(SharedPiece::of(f, 4)->isLast);  // a stream's pieces are never last
  // Chunk 3 is replaced by a patch, which is an object of its own: it has its own id and key, is
  // read at position 0 and not 3, and is sealed as last even though the file is a stream.
  const SharedPiece patch = *SharedPiece::of(f, 3);
  EXPECT_EQ(patch.object, std::string(32, 'b'));
  EXPECT_EQ(patch.at, 0);
  EXPECT_TRUE(patch.isLast);
  // A key must decode to 32 bytes; with 31 the piece is refused here, before anything is fetched
  // or opened.
  f.key = base64URL(Bytes(31, 1));
  EXPECT_FALSE(SharedPiece::of(f, 0));
  ShareManifest::File empty;
  EXPECT_FALSE(SharedPiece::of(empty, 0));
}

TEST_F(SharedReaderTest, OpeningInPlaceGivesWhatOpeningGivesAndNothingOfABadChunk) {
  // The object name is the id in hex: sixteen bytes of 0xcc give thirty-two letters c. The name
  // goes into the request, the raw bytes into the cipher.
  const SharedPiece piece{std::string(32, 'c'), 3, SymmetricKey(SecretBytes(32, 5)), Bytes(16, 0xcc), false};
  const Bytes plain = pattern(1'048'576, 6);
  const Bytes sealed = ChunkCipher::seal(plain, piece.key, piece.id, 3, false);
  // A copy, because openInPlace overwrites its argument and shrinks it to the plain text; sealed
  // is needed again for the cases below.
  Bytes box = sealed;
  piece.openInPlace(box);
  EXPECT_TRUE(box == plain);
  EXPECT_TRUE(piece.open(sealed) == plain);

  // Takes the bytes by value so that each case starts from an untouched box. If the box opens, the
  // failure is recorded and a kind is returned that no case expects.
  const auto kindOf = [&](Bytes bytes, const SharedPiece& p) {
    try {
      p.openInPlace(bytes);
    } catch (const CryptoError& error) {
      EXPECT_TRUE(bytes.empty());  // no unauthenticated byte is handed on
      return error.kind();
    }
    ADD_FAILURE() << "opened";
    return CryptoError::Kind::badKeyLength;
  };
  Bytes flipped = sealed;
  flipped[100] ^= 1;
  // The box was sealed for position 3 and as not last. Both are bound into it, so claiming another
  // position or the other flag must fail just as a flipped bit does.
  SharedPiece last = piece;
  last.isLast = true;
  SharedPiece elsewhere = piece;
  elsewhere.at = 4;
  EXPECT_EQ(kindOf(flipped, piece), CryptoError::Kind::authenticationFailed);
  EXPECT_EQ(kindOf(sealed, last), CryptoError::Kind::authenticationFailed);
  EXPECT_EQ(kindOf(sealed, elsewhere), CryptoError::Kind::authenticationFailed);
  // Sixteen bytes are enough to be checked and fail authentication; fifteen, below, are too few to
  // be a box and count as malformed.
  EXPECT_EQ(kindOf(Bytes(sealed.end() - 16, sealed.end()), piece), CryptoError::Kind::authenticationFailed);
  Bytes tooShort(15, 1);
  try {
    piece.openInPlace(tooShort);
    ADD_FAILURE() << "opened";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.kind(), CryptoError::Kind::malformed);
  }
  EXPECT_EQ(tooShort.size(), 15u);  // refused before anything was touched
}

TEST_F(SharedReaderTest, FilesSentIntoARequestAreFiled) {
  const ShareRecord r = engine().createRequest("From Bo", std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::string("bo@example.com"));
  serve();
  const SharedReader reader(site());
  const Bytes content = pattern(1'048'576 + 1, 7);
  std::ofstream(dir_.file("send.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  std::ofstream{dir_.file("zero")};
  std::vector<std::uint64_t> progress;
  // The given name and folder decide where the file lands, "Q1/report.bin". The second send gives
  // neither, so it keeps its own name and goes to the top of the request.
  reader.send(dir_.file("send.bin"), std::string("report.bin"), std::vector<std::string>{"Q1"},
              itemOf(r), [&](std::uint64_t n) { progress.push_back(n); });
  reader.send(dir_.file("zero"), std::nullopt, std::nullopt, itemOf(r));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1'048'576, content.size()}));
  // Filing may finish after send has returned, so this polls for both files, for at most about 5
  // seconds (500 times 10 ms).
  for (int i = 0; i < 500 && engine().record(r.id)->received < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(treeOf(requests()), (std::vector<std::string>{"From Bo/Q1/report.bin=1048577", "From Bo/zero=0"}));
}

TEST_F(SharedReaderTest, SendRefusalsAndAFileThatShrinks) {
  const SharedItem item{"aB3dEfGh9k", SecretBytes(16, 1), Bytes(16, 2), "x", true};
  std::ofstream(dir_.file("f"), std::ios::binary) << std::string(1'048'576 + 100, 'x');
  // A 413 is final and asked once. The server's own message is shown when the body has one; the
  // empty body further down falls back to the reader's text.
  SharedReader full = scripted({413}, R"({"error":"refused","message":"too long"})");
  EXPECT_EQ(problemOf([&] { full.send(dir_.file("f"), std::nullopt, std::nullopt, item); }), "too long");
  EXPECT_EQ(asked_.size(), 1u);
  asked_.clear();
  SharedReader quiet = scripted({413});
  EXPECT_EQ(problemOf([&] { quiet.send(dir_.file("f"), std::nullopt, std::nullopt, item); }),
            "They have no room for more files right now.");
  asked_.clear();
  // Unlike 413, a 500 is tried three times before the server's message is shown.
  SharedReader busy = scripted({500}, R"({"message":"busy"})");
  EXPECT_EQ(problemOf([&] { busy.send(dir_.file("f"), std::nullopt, std::nullopt, item); }), "busy");
  EXPECT_EQ(asked_.size(), 3u);

  // The file shrinks after its size was announced, within the last part: what is sent must
  // be exactly what the description says, so the send stops.
  asked_.clear();
  SharedReader shrinking("https://site.example", [&](const HttpRequest& r) {
    asked_.push_back(r.url);
    // The cut comes while the description is being answered, after the size went out. Part 0 is
    // still whole, but part 1 now has 50 bytes where 100 were announced.
    if (r.url.ends_with("/meta")) fs::resize_file(dir_.file("f"), 1'048'576 + 50);
    HttpResponse answer;
    answer.status = 200;
    return answer;
  });
  EXPECT_EQ(problemOf([&] { shrinking.send(dir_.file("f"), std::nullopt, std::nullopt, item); }),
            "\u201c" "f\u201d changed while it was being sent.");
  EXPECT_EQ(asked_.size(), 2u);  // meta and part 0; no short part, no done
}

TEST_F(SharedReaderTest, TokensGoOnlyToHttpsOrThisComputerAndOnlyForWellFormedIds) {
  EXPECT_EQ(problemOf([] { SharedReader("http://site.example"); }),
            "The website's address must begin with https.");
  EXPECT_EQ(problemOf([] { SharedReader("ftp://site.example"); }),
            "The website's address must begin with https.");
  // Plain http is accepted for this computer, by name and by IPv6 address.
  EXPECT_NO_THROW(SharedReader("http://localhost:9"));
  EXPECT_NO_THROW(SharedReader("http://[::1]:9"));
  SharedReader reader = scripted({200});
  // The id becomes part of the URL's path, so slashes and dots could lead a request elsewhere. The
  // handler records each request before it answers, so an empty asked_ proves that none was made.
  for (const std::string id : {"../../x/abc", "aB3dEfGh9k/..", "short"}) {
    const SharedItem item{id, SecretBytes(16, 1), Bytes(16, 2), "x", false};
    EXPECT_EQ(problemOf([&] { reader.list(item); }),
              "What was shared could not be read. Ask for it to be shared again.");
  }
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace drive::share_test
