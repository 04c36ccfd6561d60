#include "Brevanto/model/LlamaRuntime.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <list>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>

#include "Brevanto/model/ModelMemory.h"
#include "Brevanto/model/ReadingGrammar.h"
#include "ggml-backend.h"
#include "llama.h"

namespace brevanto::suggest {

namespace fs = std::filesystem;

const char* const kRuntimeLibrary = BREVANTO_LLAMA_LIBRARY;

std::vector<fs::path> runtimeFolders(const fs::path& program) {
  const fs::path folder = program.parent_path();
  return {folder / "llama", folder.parent_path() / "lib/brevanto/llama",
          folder.parent_path() / "libexec/brevanto/llama"};
}

std::optional<fs::path> findRuntime(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    struct stat info {};
    if (::stat((folder / kRuntimeLibrary).c_str(), &info) == 0 && S_ISREG(info.st_mode))
      return folder;
  }
  return std::nullopt;
}

namespace {

// The runtime's functions, looked up by name in the loaded library and its dependencies.
// clang-format off
#define BREVANTO_LLAMA_FUNCTIONS(X) \
  X(llama_backend_init) \
  X(llama_log_set) \
  X(llama_model_default_params) \
  X(llama_context_default_params) \
  X(llama_model_load_from_file) \
  X(llama_model_free) \
  X(llama_model_get_vocab) \
  X(llama_model_chat_template) \
  X(llama_chat_apply_template) \
  X(llama_tokenize) \
  X(llama_token_to_piece) \
  X(llama_vocab_n_tokens) \
  X(llama_vocab_is_eog) \
  X(llama_init_from_model) \
  X(llama_free) \
  X(llama_set_n_threads) \
  X(llama_get_memory) \
  X(llama_memory_clear) \
  X(llama_state_seq_get_size) \
  X(llama_state_seq_get_data) \
  X(llama_state_seq_set_data) \
  X(llama_batch_get_one) \
  X(llama_decode) \
  X(llama_get_logits_ith) \
  X(llama_sampler_init_grammar) \
  X(llama_sampler_apply) \
  X(llama_sampler_accept) \
  X(llama_sampler_free) \
  X(ggml_backend_load_all_from_path) \
  X(ggml_backend_dev_count)
// clang-format on

struct Functions {
#define BREVANTO_LLAMA_MEMBER(name) decltype(&::name) name = nullptr;
  BREVANTO_LLAMA_FUNCTIONS(BREVANTO_LLAMA_MEMBER)
#undef BREVANTO_LLAMA_MEMBER
};

// Where a load on this thread collects the runtime's errors, to say why it failed.
thread_local std::string* loadErrors = nullptr;

// The runtime's own log goes nowhere but its errors, which the system log keeps.
void logToSystem(enum ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  syslog(LOG_WARNING, "on-device model: %s", text);
  if (loadErrors != nullptr) *loadErrors += text;
}

// The runtime's reason for a failed load: "...: error loading model: X" gives X; without such
// a line, the first error line after its function's name.
std::string loadReason(const std::string& errors) {
  const auto lineAt = [&](std::size_t from) {
    const std::size_t end = errors.find('\n', from);
    return errors.substr(from, end == std::string::npos ? std::string::npos : end - from);
  };
  constexpr std::string_view mark = "error loading model: ";
  const std::size_t at = errors.rfind(mark);
  if (at != std::string::npos) return lineAt(at + mark.size());
  const std::string first = lineAt(0);
  const std::size_t colon = first.find(": ");
  return colon == std::string::npos ? first : first.substr(colon + 2);
}

// Asked by the runtime between the nodes of a step's graph.
bool stopAsked(void* ask) {
  const auto* text = static_cast<const AskText*>(ask);
  return text->stop && text->stop();
}
// Repeats of the last tokens are made less likely, so that a weak model's loops end sooner.
constexpr std::size_t kPenaltyWindow = 64;
constexpr float kRepeatPenalty = 1.1f;
// What the model keeps of the starts of prompts it read (the template and an ask's
// instructions, the same for every ask of a kind), so that the next ask does not read them
// again: the most recent few, within a bound of memory.
constexpr std::size_t kMostStarts = 8;
constexpr std::size_t kStartBytes = 64u << 20;
// Candidates the grammar is asked about first, when the likeliest token does not fit.
constexpr std::size_t kGrammarFirst = 1024;

struct Piece {
  std::string bytes;
  bool endsTurn = false;
  bool startsValid = false;  // valid UTF-8 on its own, from a character boundary
};

class RealModelFile;

class RealSession : public LlamaSession {
 public:
  RealSession(const Functions& f, RealModelFile& file, const AskText& ask);
  ~RealSession() override {
    if (grammar_ != nullptr) f_.llama_sampler_free(grammar_);
    if (context_ != nullptr) f_.llama_free(context_);
  }
  bool step(int threads) override;
  const std::string& answer() const override { return answer_; }

 private:
  llama_token choose();
  void decode(llama_token* tokens, std::size_t count, const char* failure);

  const Functions& f_;
  RealModelFile& file_;
  AskText ask_;
  llama_context* context_ = nullptr;
  llama_sampler* grammar_ = nullptr;
  std::vector<llama_token> prompt_;
  // The prompt's first tokens that any ask with these instructions begins with.
  std::size_t shared_ = 0;
  bool startKept_ = false;  // the model keeps the state after them (read or restored)
  std::size_t decoded_ = 0;
  std::vector<llama_token> recent_;
  std::vector<float> scores_;
  std::vector<llama_token_data> candidates_;
  Utf8Cut cut_;
  std::mt19937 random_{std::random_device{}()};
  std::vector<llama_token_data> likeliest_;
  std::string answer_;
  bool done_ = false;
  int threads_ = 1;
};

class RealModelFile : public LlamaModelFile {
 public:
  RealModelFile(const Functions& f, llama_model* model) : f_(f), model_(model) {
    vocab_ = f_.llama_model_get_vocab(model_);
    const int count = f_.llama_vocab_n_tokens(vocab_);
    pieces_.resize(static_cast<std::size_t>(std::max(count, 0)));
    byteTokens_.fill(-1);
    std::string buffer(64, '\0');
    for (int token = 0; token < count; ++token) {
      int n = f_.llama_token_to_piece(vocab_, token, buffer.data(),
                                      static_cast<int32_t>(buffer.size()), 0, false);
      if (n < 0) {
        buffer.resize(static_cast<std::size_t>(-n));
        n = f_.llama_token_to_piece(vocab_, token, buffer.data(),
                                    static_cast<int32_t>(buffer.size()), 0, false);
      }
      Piece& piece = pieces_[static_cast<std::size_t>(token)];
      if (n > 0) piece.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
      piece.endsTurn = f_.llama_vocab_is_eog(vocab_, token);
      Utf8Cut cut;
      piece.startsValid = !piece.bytes.empty() && utf8Continues(cut, piece.bytes);
      if (piece.bytes.size() == 1 && !piece.endsTurn) {
        llama_token& alone = byteTokens_[static_cast<std::uint8_t>(piece.bytes[0])];
        if (alone < 0) alone = token;
      }
    }
  }
  ~RealModelFile() override { f_.llama_model_free(model_); }

  std::unique_ptr<LlamaSession> session(const AskText& ask) override {
    return std::make_unique<RealSession>(f_, *this, ask);
  }

  std::string chatText(const AskText& ask) const {
    std::vector<llama_chat_message> messages;
    if (!ask.instructions.empty()) messages.push_back({"system", ask.instructions.c_str()});
    messages.push_back({"user", ask.prompt.c_str()});
    // The model's own template; one the runtime does not know (or none) is read as ChatML,
    // which most small instruction models use.
    const char* own = f_.llama_model_chat_template(model_, nullptr);
    for (const char* tmpl : {own, "chatml"}) {
      if (tmpl == nullptr) continue;
      std::string out(ask.instructions.size() * 2 + ask.prompt.size() * 2 + 512, '\0');
      int n = f_.llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, out.data(),
                                           static_cast<int32_t>(out.size()));
      if (n > static_cast<int>(out.size())) {
        out.resize(static_cast<std::size_t>(n));
        n = f_.llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, out.data(),
                                         static_cast<int32_t>(out.size()));
      }
      if (n >= 0) {
        out.resize(static_cast<std::size_t>(n));
        return out;
      }
    }
    throw ModelUnusable("The model's chat template cannot be used.");
  }

  std::vector<llama_token> tokens(const std::string& text) const {
    std::vector<llama_token> out(text.size() + 16);
    int n = f_.llama_tokenize(vocab_, text.data(), static_cast<int32_t>(text.size()), out.data(),
                              static_cast<int32_t>(out.size()), true, true);
    if (n < 0 && n != std::numeric_limits<int32_t>::min()) {
      out.resize(static_cast<std::size_t>(-n));
      n = f_.llama_tokenize(vocab_, text.data(), static_cast<int32_t>(text.size()), out.data(),
                            static_cast<int32_t>(out.size()), true, true);
    }
    if (n <= 0) throw ModelUnusable("The prompt cannot be read by the model.");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  // The state after the first `count` tokens of `prompt`, when kept.
  const std::vector<std::uint8_t>* start(const std::vector<llama_token>& prompt,
                                         std::size_t count) {
    for (auto it = starts_.begin(); it != starts_.end(); ++it) {
      if (it->tokens.size() != count ||
          !std::equal(it->tokens.begin(), it->tokens.end(), prompt.begin()))
        continue;
      if (it != starts_.begin()) starts_.splice(starts_.begin(), starts_, it);
      return &starts_.front().state;
    }
    return nullptr;
  }
  void keepStart(std::vector<llama_token> tokens, std::vector<std::uint8_t> state) {
    if (state.size() > kStartBytes) return;
    starts_.push_front({std::move(tokens), std::move(state)});
    std::size_t bytes = 0, kept = 0;
    for (auto it = starts_.begin(); it != starts_.end(); ++it) {
      bytes += it->state.size();
      if (++kept > kMostStarts || bytes > kStartBytes) {
        starts_.erase(it, starts_.end());
        break;
      }
    }
  }

  llama_model* model() const { return model_; }
  const llama_vocab* vocab() const { return vocab_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  // For each byte a token of that byte alone; -1 where the vocabulary has none.
  const std::array<llama_token, 256>& byteTokens() const { return byteTokens_; }

 private:
  const Functions& f_;
  llama_model* model_;
  const llama_vocab* vocab_ = nullptr;
  std::vector<Piece> pieces_;
  std::array<llama_token, 256> byteTokens_;
  struct Start {
    std::vector<llama_token> tokens;
    std::vector<std::uint8_t> state;
  };
  std::list<Start> starts_;  // the most recently used first
};

RealSession::RealSession(const Functions& f, RealModelFile& file, const AskText& ask)
    : f_(f), file_(file), ask_(ask) {
  prompt_ = file_.tokens(file_.chatText(ask_));
  AskText bare = ask_;
  bare.prompt.clear();
  const std::vector<llama_token> head = file_.tokens(file_.chatText(bare));
  // At least one token of the prompt is read in this session, for its logits.
  const std::size_t most = std::min(head.size(), prompt_.size() - 1);
  while (shared_ < most && head[shared_] == prompt_[shared_]) ++shared_;
  // Every token of the answer adds at least one byte, so the answer fits in its byte bound.
  const std::size_t needed = prompt_.size() + ask_.maxBytes + 8;
  llama_context_params params = f_.llama_context_default_params();
  params.n_ctx = static_cast<uint32_t>((needed + 255) / 256 * 256);
  params.n_batch = kPromptStep;
  params.n_ubatch = kPromptStep;
  params.n_seq_max = 1;
  params.n_threads = threads_;
  params.n_threads_batch = threads_;
  params.no_perf = true;
  params.abort_callback = stopAsked;
  params.abort_callback_data = &ask_;
  context_ = f_.llama_init_from_model(file_.model(), params);
  if (context_ == nullptr) throw ModelUnusable("The model cannot make a session.");
  grammar_ = f_.llama_sampler_init_grammar(file_.vocab(), ask_.grammar.c_str(), "root");
  if (grammar_ == nullptr) throw std::logic_error("The reading's grammar does not parse.");
  scores_.resize(file_.pieces().size());
  candidates_.reserve(file_.pieces().size());
}

bool RealSession::step(int threads) {
  if (done_) return true;
  threads = std::max(threads, 1);
  if (threads != threads_) {
    f_.llama_set_n_threads(context_, threads, threads);
    threads_ = threads;
  }
  if (decoded_ < prompt_.size()) {
    if (decoded_ == 0 && shared_ > 0) {
      if (const std::vector<std::uint8_t>* state = file_.start(prompt_, shared_)) {
        if (f_.llama_state_seq_set_data(context_, state->data(), state->size(), 0) != 0) {
          decoded_ = shared_;
          startKept_ = true;
          return false;
        }
        f_.llama_memory_clear(f_.llama_get_memory(context_), true);
      }
    }
    // The shared start is read in steps of its own, so that an ask reads the same batches
    // whether its start was kept or not, and gets the same answer.
    const std::size_t until = decoded_ < shared_ ? shared_ : prompt_.size();
    const std::size_t n = std::min<std::size_t>(kPromptStep, until - decoded_);
    decode(prompt_.data() + decoded_, n, "The on-device model could not read the prompt.");
    decoded_ += n;
    if (decoded_ == shared_ && !startKept_) {
      std::vector<std::uint8_t> state(f_.llama_state_seq_get_size(context_, 0));
      if (!state.empty() &&
          f_.llama_state_seq_get_data(context_, state.data(), state.size(), 0) == state.size())
        file_.keepStart({prompt_.begin(), prompt_.begin() + static_cast<std::ptrdiff_t>(shared_)},
                        std::move(state));
      startKept_ = true;
    }
    return false;
  }
  llama_token token = choose();
  const Piece& piece = file_.pieces()[static_cast<std::size_t>(token)];
  f_.llama_sampler_accept(grammar_, token);
  if (piece.endsTurn) {
    if (ask_.guardUtf8 && !validUtf8(answer_))
      throw std::runtime_error("The on-device model's answer is not text.");
    done_ = true;
    return true;
  }
  if (ask_.guardUtf8 && !utf8Continues(cut_, piece.bytes))
    throw std::logic_error("a token that breaks UTF-8 was chosen");
  answer_ += piece.bytes;
  recent_.push_back(token);
  if (recent_.size() > kPenaltyWindow) recent_.erase(recent_.begin());
  if (answer_.size() > ask_.maxBytes)
    throw std::runtime_error("The on-device model's answer did not end.");
  decode(&token, 1, "The on-device model could not go on.");
  return false;
}

void RealSession::decode(llama_token* tokens, std::size_t count, const char* failure) {
  const int32_t status =
      f_.llama_decode(context_, f_.llama_batch_get_one(tokens, static_cast<int32_t>(count)));
  // 2: the step was ended by the ask's stop.
  if (status == 2) throw RuntimeStopped();
  if (status != 0) throw std::runtime_error(failure);
}

llama_token RealSession::choose() {
  const float* logits = f_.llama_get_logits_ith(context_, -1);
  if (logits == nullptr) throw std::runtime_error("The on-device model gave no answer.");
  const auto& pieces = file_.pieces();
  const std::size_t count = pieces.size();
  constexpr float kNever = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < count; ++i) scores_[i] = logits[i];
  // Each recent token once, however often it came.
  std::vector<llama_token> recent = recent_;
  std::sort(recent.begin(), recent.end());
  recent.erase(std::unique(recent.begin(), recent.end()), recent.end());
  for (const llama_token token : recent) {
    float& score = scores_[static_cast<std::size_t>(token)];
    score = score > 0 ? score / kRepeatPenalty : score * kRepeatPenalty;
  }
  // Tokens with no text (control tokens other than the end of the turn) never appear in an
  // answer; with the guard, neither do bytes that would break UTF-8.
  for (std::size_t i = 0; i < count; ++i) {
    const Piece& piece = pieces[i];
    if (piece.endsTurn) continue;
    if (piece.bytes.empty()) {
      scores_[i] = kNever;
    } else if (ask_.guardUtf8) {
      bool fits = piece.startsValid;
      if (cut_.needed > 0) {
        Utf8Cut cut = cut_;
        fits = utf8Continues(cut, piece.bytes);
      }
      if (!fits) scores_[i] = kNever;
    }
  }
  const auto pick = [this](const std::vector<llama_token_data>& among) -> llama_token {
    if (ask_.temperature <= 0) {
      const llama_token_data* best = nullptr;
      for (const auto& c : among)
        if (std::isfinite(c.logit) && (best == nullptr || c.logit > best->logit)) best = &c;
      return best == nullptr ? -1 : best->id;
    }
    double most = -std::numeric_limits<double>::infinity();
    for (const auto& c : among)
      if (std::isfinite(c.logit)) most = std::max(most, static_cast<double>(c.logit));
    if (!std::isfinite(most)) return -1;
    std::vector<double> weights(among.size());
    for (std::size_t i = 0; i < among.size(); ++i)
      weights[i] = std::isfinite(among[i].logit)
                       ? std::exp((among[i].logit - most) / ask_.temperature)
                       : 0.0;
    std::discrete_distribution<std::size_t> draw(weights.begin(), weights.end());
    return among[draw(random_)].id;
  };
  // Most tokens a model picks fit the grammar: the grammar is asked about that one first, and
  // about every token only when it does not fit.
  candidates_.clear();
  for (std::size_t i = 0; i < count; ++i)
    if (std::isfinite(scores_[i]))
      candidates_.push_back({static_cast<llama_token>(i), scores_[i], 0.0f});
  const llama_token first = pick(candidates_);
  if (first >= 0) {
    llama_token_data one{first, scores_[static_cast<std::size_t>(first)], 0.0f};
    llama_token_data_array single{&one, 1, -1, false};
    f_.llama_sampler_apply(grammar_, &single);
    if (std::isfinite(single.data[0].logit)) return first;
  }
  // Which first bytes the grammar takes here, asked of the one-byte tokens: a token whose
  // first byte it refuses is refused whole, so only the others go to the grammar (where it
  // wants a quotation mark or a comma, a few hundred of a vocabulary's 150,000).
  const auto& byteTokens = file_.byteTokens();
  std::vector<llama_token_data> firsts;
  for (const llama_token token : byteTokens)
    if (token >= 0) firsts.push_back({token, 0.0f, 0.0f});
  llama_token_data_array asked{firsts.data(), firsts.size(), -1, false};
  f_.llama_sampler_apply(grammar_, &asked);
  std::array<bool, 256> takes;
  takes.fill(true);
  for (const auto& first : firsts)
    takes[static_cast<std::uint8_t>(pieces[static_cast<std::size_t>(first.id)].bytes[0])] =
        std::isfinite(first.logit);
  std::size_t kept = 0;
  for (const auto& c : candidates_) {
    const Piece& piece = pieces[static_cast<std::size_t>(c.id)];
    if (piece.endsTurn || takes[static_cast<std::uint8_t>(piece.bytes[0])]) candidates_[kept++] = c;
  }
  candidates_.resize(kept);
  // The grammar is slow per token asked: the likeliest kGrammarFirst are asked first, the rest
  // only when none of those fits. What lies past them is too unlikely to be drawn.
  if (candidates_.size() > kGrammarFirst) {
    std::nth_element(
        candidates_.begin(), candidates_.begin() + kGrammarFirst, candidates_.end(),
        [](const llama_token_data& a, const llama_token_data& b) { return a.logit > b.logit; });
    likeliest_.assign(candidates_.begin(), candidates_.begin() + kGrammarFirst);
    llama_token_data_array some{likeliest_.data(), likeliest_.size(), -1, false};
    f_.llama_sampler_apply(grammar_, &some);
    const llama_token chosen = pick(likeliest_);
    if (chosen >= 0) return chosen;
    candidates_.erase(candidates_.begin(), candidates_.begin() + kGrammarFirst);
  }
  llama_token_data_array all{candidates_.data(), candidates_.size(), -1, false};
  f_.llama_sampler_apply(grammar_, &all);
  const llama_token chosen = pick(candidates_);
  if (chosen < 0) throw std::runtime_error("The on-device model cannot go on with its answer.");
  return chosen;
}

// The pages of the runtime's code: read again from its files when next needed, they can go
// while no model is loaded. Only mappings that are not written are told.
void releaseCodeIn(const fs::path& folder) {
  std::error_code error;
  const std::string prefix = fs::weakly_canonical(folder, error).string() + "/";
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (perms.size() < 2 || perms[1] == 'w' || path.rfind(prefix, 0) != 0) continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // A kernel without the advice keeps the pages; nothing else changes.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

class RealRuntime : public LlamaRuntime {
 public:
  explicit RealRuntime(const fs::path& folder) : folder_(folder) {
    const fs::path library = folder / kRuntimeLibrary;
    handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      throw RuntimeUnusable(std::string("the runtime does not load: ") + (why ? why : ""));
    }
#define BREVANTO_LLAMA_LOOKUP(name)                                       \
  f_.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle_, #name)); \
  if (f_.name == nullptr) throw RuntimeUnusable("the runtime lacks " #name);
    BREVANTO_LLAMA_FUNCTIONS(BREVANTO_LLAMA_LOOKUP)
#undef BREVANTO_LLAMA_LOOKUP
    f_.llama_log_set(logToSystem, nullptr);
    // The processor backends (one per instruction-set level) lie beside the library; the
    // best that runs here is kept.
    f_.ggml_backend_load_all_from_path(folder.c_str());
    if (f_.ggml_backend_dev_count() == 0)
      throw RuntimeUnusable("no backend of the runtime runs on this processor");
    f_.llama_backend_init();
  }

  void rest() override { releaseCodeIn(folder_); }

  std::unique_ptr<LlamaModelFile> open(const fs::path& file,
                                       const std::function<bool()>& keepGoing) override {
    llama_model_params params = f_.llama_model_default_params();
    params.n_gpu_layers = 0;
    // Read into memory of our own, not mapped: a mapped file that `cp` truncates kills the
    // process with SIGBUS, and a mapping into the drive keeps it from being ejected.
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    params.lazy_mode = LLAMA_LAZY_MODE_OFF;
    bool stopped = false;
    struct Progress {
      const std::function<bool()>* keepGoing;
      bool* stopped;
    } progress{&keepGoing, &stopped};
    params.progress_callback = [](float, void* data) {
      auto* p = static_cast<Progress*>(data);
      if (!*p->keepGoing || (*p->keepGoing)()) return true;
      *p->stopped = true;
      return false;
    };
    params.progress_callback_user_data = &progress;
    std::string errors;
    loadErrors = &errors;
    llama_model* model = f_.llama_model_load_from_file(file.c_str(), params);
    loadErrors = nullptr;
    if (stopped) {
      if (model != nullptr) f_.llama_model_free(model);
      throw RuntimeStopped();
    }
    if (model == nullptr) throw ModelUnusable(loadReason(errors));
    try {
      return std::make_unique<RealModelFile>(f_, model);
    } catch (...) {
      f_.llama_model_free(model);
      throw;
    }
  }

 private:
  fs::path folder_;
  // Never closed: the runtime registers its backends for the process's life (and its main
  // library binds unique symbols, which the system never unloads).
  void* handle_ = nullptr;
  Functions f_;
};

}  // namespace

std::shared_ptr<LlamaRuntime> LlamaRuntime::load(const fs::path& folder) {
  static std::mutex lock;
  static std::shared_ptr<LlamaRuntime> loaded;
  static std::string failed;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded) return loaded;
  if (!failed.empty()) throw RuntimeUnusable(failed);
  try {
    loaded = std::make_shared<RealRuntime>(folder);
    return loaded;
  } catch (const RuntimeUnusable& error) {
    // A runtime that did not load once (a symbol missing, no backend) is not tried again: its
    // libraries stay loaded for the process either way.
    failed = error.what();
    throw;
  }
}

}  // namespace brevanto::suggest
