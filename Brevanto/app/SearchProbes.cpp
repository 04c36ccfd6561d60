/*
 * Tries the search, rule and suggestion features on one file, folder or sentence and prints what
 * came of it, line by line, through the context's print. runSearchProbe, at the end, picks the
 * probe from the command and, where several share a command, from the option. insideTry fills a
 * throw-away index from the drive's own catalog, understand and rule start from a sentence, and
 * modelProbe counts the asks that reach the model to tell an answer from a question never put. The
 * Outcome tells whether the work could be done: a search without hits is still done.
 */
#include "Brevanto/app/SearchProbes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Brevanto/ideas/FolderSuggestion.h"
#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RulesCenter.h"
#include "Brevanto/rules/RulesViews.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/QtPictureReader.h"
#include "Brevanto/search/Understanding.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The value is the argument right after the first one equal to the option. An option that comes
// last has no value and gives none, as an absent one does.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments,
                                   const std::string& option) {
  // The bound is written i + 1 < size, not i < size - 1: the size is unsigned, and for an empty
  // list the subtraction would wrap round to a huge number.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == option) return arguments[i + 1];
  return std::nullopt;
}

// Empty pieces are dropped, so doubled, leading and trailing separators do no harm: ",a,,b," split
// at ',' gives "a" and "b", and an empty text gives an empty list.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    if (c == at) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last piece has no separator after it to push it out, so it is added here.
  if (!piece.empty()) out.push_back(piece);
  return out;
}

std::string timing(Clock::time_point start) {
  char line[32];
  std::snprintf(line, sizeof line, "[%.1f s]",
                std::chrono::duration<double>(Clock::now() - start).count());
  return line;
}

// The separator goes before each part but the first, so "a" and "b" with " | " give "a | b" and a
// single part stands alone.
std::string probeJoined(const std::vector<std::string>& parts, const std::string& with) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? with : "") + parts[i];
  return out;
}

// The drive's catalog, or none when there is none (a probe never makes one) or it cannot be
// opened.
std::unique_ptr<drive::Catalog> openCatalog(const std::string& path) {
  // Passing an error code keeps exists from throwing: a path that cannot be looked at counts as no
  // catalog.
  std::error_code error;
  if (!fs::exists(path, error)) return nullptr;
  try {
    // Read-only, so that a probe leaves the drive's catalog as it found it. The callers see only a
    // null pointer, whether the file is absent or opening it threw.
    return std::make_unique<drive::Catalog>(path, drive::Catalog::Mode::readOnly);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A folder of its own in the temporary folder, removed with what it holds.
struct Scratch {
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp; without the second check the folder
    // would be made at the root of the disk.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevanto-inside-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, hence the writable data(). On
    // failure path stays empty, which is how insideTry knows there is no folder.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Scratch() {
    // The error code keeps a file that cannot be removed from throwing out of a destructor, which
    // would end the program.
    std::error_code error;
    if (!path.empty()) fs::remove_all(path, error);
  }
  std::string path;
};

// Indexes what the drive's catalog lists, narrowed by `only`, then optionally looks up words
// (--words) and asks for a folder for files (--drag). The scratch folder is declared before the
// preferences and the index, so it is destroyed after them and its files are not removed while
// they are still in use.
Outcome insideTry(const std::string& only, const ProbeContext& c) {
  c.mount();
  // Never a fixed name in a shared folder: another user could place a link there first.
  Scratch scratch;
  if (scratch.path.empty()) {
    c.print("read: 0 files");
    return Outcome::notDone;
  }
  const std::string catalogPath = (fs::path(c.stateDir) / "catalog.sqlite").string();
  // A preferences file of its own: the switch turned on in the next line is for this run and does
  // not change the user's setting.
  drive::Preferences preferences(scratch.path + "/preferences.json");
  preferences.setBool("searchInsideFiles", true);
  ContentIndex::Services services;
  services.preferences = &preferences;
  // Set only when the context has an answer; otherwise the service keeps its default.
  if (c.mounted) services.mounted = c.mounted;
  // Read as the app reads: scanned pages of PDFs too.
  services.read = [pictures = std::make_shared<QtPictureReader>()](const std::string& path) {
    return readTextWithPictures(path, *pictures);
  };
  ContentIndex index(services);
  // The index goes into the scratch folder, while the catalog it reads from is the real one in the
  // state folder.
  index.configure({scratch.path + "/tessaly-inside-try.sqlite", catalogPath, c.mountPoint, only});
  index.runNow();
  c.print("read: " + std::to_string(index.countRead()) + " files");
  // Without a drive there is no catalog, and none is made: nothing could be read.
  std::unique_ptr<drive::Catalog> catalog = openCatalog(catalogPath);
  if (auto words = valueOf(c.arguments, "--words")) {
    for (const auto& hit : index.snippets(split(*words, ' '), 12)) {
      // A hit whose path cannot be had, with no catalog open or a lookup that throws, is still
      // printed, with "?" in place of the path.
      std::string path = "?";
      if (catalog) {
        try {
          path = catalog->path(hit.id);
        } catch (const std::exception&) {
        }
      }
      c.print("  " + path + ": " + hit.snippet);
    }
  }
  if (auto drag = valueOf(c.arguments, "--drag")) {
    std::vector<std::string> files;
    // Relative names are resolved against the working directory, so files can be given as they are
    // typed in a shell.
    for (const auto& piece : split(*drag, ',')) files.push_back(fs::absolute(piece).string());
    FolderSuggestionSources sources;
    sources.content = &index;
    const auto folder = suggestFolder(files, c.stateDir, c.mountPoint, true, sources);
    c.print("suggested: " + folder.value_or("nothing"));
  }
  index.reset();
  return catalog ? Outcome::done : Outcome::notDone;
}

// Looks at one picture through a PictureIndex that is never started: only its look is used, and no
// drive is mounted for it. The timing line is printed on both ways out.
Outcome pictureLook(const std::string& file, const ProbeContext& c) {
  const auto start = Clock::now();
  PictureIndex::Services services;
  services.reader = std::make_shared<QtPictureReader>();
  PictureIndex index(services);
  const auto look = index.look(fs::absolute(file).string(), 0);
  if (!look) {
    c.print("could not read it");
    c.print(timing(start));
    return Outcome::notDone;
  }
  c.print("tags: " + probeJoined(look->tags, ", "));
  std::string text = look->text;
  // The first 120 characters, never cutting one in half.
  std::size_t at = 0;
  // n counts characters and at counts bytes. In UTF-8 the bytes after a character's first have the
  // form 10xxxxxx, which the 0xC0 mask picks out. For "é" (C3 A9) the ++at passes C3 and the inner
  // loop A9, so it counts once; 120 of them make a cut at byte 240.
  for (int n = 0; at < text.size() && n < 120; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  c.print("text: " + text.substr(0, at));
  c.print("thumb: " + std::to_string(look->thumb ? look->thumb->size() : 0) + " bytes");
  c.print(timing(start));
  return Outcome::done;
}

// Reads the sentence by the rules, then by the model if --with-model asks for it, and searches the
// catalog with the last reading that succeeded. The same calendar serves both readings, so they
// agree on what a day or a week is.
Outcome understand(const std::string& sentence, const ProbeContext& c) {
  const auto calendar = drive::Calendar::current();
  drive::SearchQuery query =
      drive::SearchQuery::parse(sentence, std::chrono::system_clock::now(), calendar);
  c.print("rules: " + probeJoined(Understanding(query, false).chips, " | "));
  bool asked = false;
  for (const auto& argument : c.arguments) asked = asked || argument == "--with-model";
  // With no model in the context this step is passed over and the rules' reading goes on to the
  // search.
  if (asked && c.model != nullptr) {
    if (auto why = modelUnavailableReason(*c.model)) {
      c.print("model not available: " + *why);
    } else {
      const auto start = Clock::now();
      try {
        // The query is replaced only once read has returned. If it throws, the rules' reading is
        // still in place and the search below uses it.
        query = Understanding::read(sentence, query, std::chrono::system_clock::now(), *c.model,
                                    calendar);
        c.print("model: " + probeJoined(Understanding(query, true).chips, " | ") + "  " +
                timing(start));
      } catch (const std::exception& error) {
        c.print(std::string("model failed: ") + error.what());
      }
    }
  }
  c.mount();
  // A sentence that gave neither a shape nor words leaves nothing to search for. That counts as
  // done, and the catalog is not opened.
  if (!query.hasShape() && query.words.empty()) return Outcome::done;
  // No drive, or a failing search: nothing more, and the search was not done.
  auto catalog = openCatalog((fs::path(c.stateDir) / "catalog.sqlite").string());
  if (!catalog) return Outcome::notDone;
  try {
    for (const auto& hit : catalog->find(query.filter(), 5, kTrashFolderName))
      c.print("  " + hit.path);
  } catch (const std::exception&) {
    return Outcome::notDone;
  }
  return Outcome::done;
}

// A list as its standard description: ["a", "b"], or [] when empty.
std::string described(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", \"" : "\"") + list[i] + "\"";
  return out + "]";
}

// Keeps the order and any duplicates: "/a/Photos" and "/b/Photos" both come out as "Photos".
std::vector<std::string> lastComponents(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(fs::path(path).filename().string());
  return out;
}

// Turns a sentence into a rule, prints its parts and tries it on five made-up file names. A
// sentence that cannot be read as a rule gives notDone; a rule that takes none of the names is
// still done.
Outcome rule(const std::string& sentence, const ProbeContext& c) {
  const auto start = Clock::now();
  // Stands in when the context has no model, so that readRuleWith can be given a reference in
  // either case.
  NoModel none;
  Rule read;
  try {
    read = readRuleWith(c.model != nullptr ? *c.model : none, sentence,
                        [&c] { return RulesCenter::folders(c.stateDir); });
  } catch (const std::exception& error) {
    c.print(std::string("failed: ") + error.what());
    c.print(timing(start));
    return Outcome::notDone;
  }
  c.print("what: " + read.what + " | words: " + described(read.words) +
          " | kinds: " + described(read.kinds) + " | older: " +
          (read.olderThanDays ? std::to_string(*read.olderThanDays) : "-") +
          " | from: " + read.from.value_or("anywhere") + " | to: " + read.to);
  const auto now = std::chrono::system_clock::now();
  for (const char* name : {"Screenshot 2026-10-01 at 10.31.22.png", "Invoice 2026-014.pdf",
                           "Receipt Adobe Nov.pdf", "Lisbon tram.heic", "notes.txt"}) {
    // The names are only text: with a from folder of "Downloads" the last becomes
    // "Downloads/notes.txt", and without one "Desktop/notes.txt".
    const std::string path = (read.from ? *read.from : std::string("Desktop")) + "/" + name;
    // The files are given an age of 3,456,000 / 86,400 = 40 days, which lies above an age limit of
    // 30 days and below one of 60.
    const bool takes = read.matches(name, path, now - std::chrono::seconds(3'456'000), now);
    c.print(std::string("  takes ") + name + ": " + (takes ? "true" : "false"));
  }
  c.print(timing(start));
  return Outcome::done;
}

// The asks that need the model print what they throw, then the timing line.
template <typename Ask>
Outcome asked(const ProbeContext& c, Ask ask) {
  // The ask runs here, once, before this returns. Callers can therefore capture their locals by
  // reference and read what the ask set in them afterwards.
  const auto start = Clock::now();
  try {
    ask();
  } catch (const std::exception& error) {
    c.print(std::string("failed: ") + error.what());
    c.print(timing(start));
    return Outcome::notDone;
  }
  c.print(timing(start));
  return Outcome::done;
}

// Needs neither the model nor the mount, and is done even when all three lists are empty.
Outcome suggestLook(const std::string& folder, const ProbeContext& c) {
  const auto found = SuggestCenter::walk(fs::absolute(folder).string(), true, true, true);
  c.print("files: " + described(lastComponents(found.files)));
  c.print("folders: " + described(lastComponents(found.folders)));
  c.print("to tidy: " + described(lastComponents(found.messy)));
  return Outcome::done;
}

// The model as a probe asks it: it counts the asks that reached the model.
class CountingModel : public LanguageModel {
 public:
  // Keeps a reference, so the wrapped model must outlive this one.
  explicit CountingModel(LanguageModel& model) : model_(model) {}
  ModelAvailability availability() override { return model_.availability(); }
  std::optional<std::string> unavailableReason() override { return model_.unavailableReason(); }
  void prewarm() override { model_.prewarm(); }
  std::string respond(const std::string& instructions, const std::string& prompt,
                      const ReadingSchema& schema, double temperature) override {
    // Counted before the call is passed on, so an ask that throws counts as well. Asking for
    // availability or prewarming does not.
    ++asked;
    return model_.respond(instructions, prompt, schema, temperature);
  }
  std::string modelPlace() const override { return model_.modelPlace(); }
  int asked = 0;

 private:
  LanguageModel& model_;
};

// A probe whose ask found nothing to ask the model about says why, and did not do what was
// asked.
Outcome askedNothing(const ProbeContext& c, const std::string& why) {
  c.print("nothing asked: " + why);
  return Outcome::notDone;
}

// Each branch runs its ask and then sets down why it might have stayed away from the model. That
// reason is printed at the end only if the ask went through and the counter is still 0.
Outcome modelProbe(const LaunchChoice& choice, const ProbeContext& c) {
  NoModel none;
  CountingModel model(c.model != nullptr ? *c.model : none);
  const MimeKinds kinds;
  const auto pictures = std::make_shared<QtPictureReader>();
  // Holds bare pointers to the two objects above, which live until this function returns.
  const SuggestReaders readers{&kinds, pictures.get()};
  const std::string item = fs::absolute(choice.value).string();
  const bool reading =
      std::find(c.arguments.begin(), c.arguments.end(), "--read") != c.arguments.end();
  // Why an ask that answered without the model asked nothing, or none when it asked.
  std::optional<std::string> why;
  Outcome outcome = Outcome::notDone;
  if (choice.option == "--suggest-name") {
    std::optional<std::string> given;
    if (reading) {
      // What could be read is printed before the names, so that a poor name can be told from a
      // poor reading.
      given = readPicture(item, 160, readers);
      c.print("given: " + given.value_or("nothing readable"));
    }
    outcome = asked(c, [&] {
      c.print("names: " + described(suggestFileNames(item, reading, model, readers)));
    });
    // Built even when the model was asked; it is then not printed.
    why = !reading ? "without --read the file is not read, and a name can only come from what "
                     "it says"
          : !given ? "nothing in the file could be read"
                   : "no name could be made from it";
  } else if (choice.option == "--suggest-folder") {
    outcome =
        asked(c, [&] { c.print("names: " + described(suggestFolderNames(item, model))); });
    why = "a folder is named from what it holds, and this one holds fewer than 2 entries";
  } else if (choice.option == "--suggest-tidy") {
    // Outside the lambda because the reason below needs it. With 5 files left and 1 moving it is
    // 6, under 8, and the reason names the 6. If the ask throws it stays 0, but then no reason is
    // printed.
    std::size_t loose = 0;
    outcome = asked(c, [&] {
      const drive::TidyPlan plan = suggestTidy(item, model);
      loose = plan.left.size() + plan.moving();
      for (const auto& group : plan.groups)
        c.print("  " + group.name + ": " + probeJoined(group.files, " | "));
      c.print("  left: " + probeJoined(plan.left, " | "));
    });
    why = loose < 8 ? "a tidy is asked for from 8 loose files, and the folder holds " +
                          std::to_string(loose)
                    : "no word is shared by the names of several of its files";
  } else if (choice.option == "--suggest-place") {
    const auto among = valueOf(c.arguments, "--among");
    // Without --among the list is empty, which the reason below tells apart from a list too short
    // to choose from.
    const auto folders = among ? split(*among, ',') : std::vector<std::string>();
    outcome = asked(c, [&] {
      const auto place = choosePlace(item, folders, reading, model, readers);
      c.print("place: " + place.value_or("none fits"));
    });
    why = folders.empty() ? "no folders to choose from (--among FOLDER,...)"
                          : "only one folder to choose from";
  } else if (choice.option == "--whats") {
    // Set only when a summary came back. The model's counter tells the two other cases apart: 0
    // asks means there was nothing to read, more means the answer was empty.
    bool read = false;
    outcome = asked(c, [&] {
      if (const auto summary = sumUp(item, model, readers)) {
        c.print("summary: " + summary->summary);
        c.print("facts: " + described(summary->facts));
        read = true;
      } else if (model.asked == 0) {
        c.print("nothing to read");
      } else {
        c.print("nothing said: the model\u2019s summary of it came back empty");
      }
    });
    // "nothing to read" and an empty summary are said already; neither did what was asked.
    if (outcome == Outcome::done && !read) return Outcome::notDone;
  }
  // --whats leaves why unset, having printed its own reason. An option that matches no branch
  // arrives here as notDone and is returned so.
  if (outcome == Outcome::done && model.asked == 0 && why) return askedNothing(c, *why);
  return outcome;
}

}  // namespace

// An empty result means the command belongs to someone else, which differs from a probe that ran
// and gave notDone.
std::optional<Outcome> runSearchProbe(const LaunchChoice& choice, const ProbeContext& context) {
  switch (choice.command) {
    case LaunchCommand::insideTry:
      return insideTry(choice.value, context);
    case LaunchCommand::understand:
      return understand(choice.value, context);
    case LaunchCommand::modelProbe:
      // These two share the modelProbe command but are taken out first: the picture look asks no
      // language model, and the rule does its own reading and timing.
      if (choice.option == "--picture-look") return pictureLook(choice.value, context);
      if (choice.option == "--rule") return rule(choice.value, context);
      return modelProbe(choice, context);
    case LaunchCommand::suggestLook:
      return suggestLook(choice.value, context);
    default:
      return std::nullopt;
  }
}

}  // namespace brevanto::search
