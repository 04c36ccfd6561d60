/*
 * Writes a small but complete GGUF model file from a shape. The vocabulary comes first, because
 * its final size sets the dimensions of two tensors; then the tensors are listed and given
 * offsets, and only then is anything written: header, metadata, tensor table, data. The table
 * promises offsets that the data must meet later, so both walk the same list and round to the same
 * alignment. One seeded generator supplies the made-up pieces and the weights. With a favoured
 * byte the weights are rigged, not random.
 */
#include "support/GgufWriter.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

namespace testing_support {

namespace {

// These numbers go into the file as GGUF's type tags, so they cannot be renumbered.
enum ValueType : std::uint32_t {
  kU32 = 4,
  kI32 = 5,
  kF32 = 6,
  kBool = 7,
  kString = 8,
  kArray = 9,
};
enum TensorType : std::uint32_t { kTensorF32 = 0, kTensorQ4 = 2 };
constexpr std::uint64_t kAlignment = 32;
constexpr const char* kSpaceMark = "\xE2\x96\x81";  // how the vocabulary writes a word's space

// Counts what it writes so that pad() can align without asking the stream. A failed write throws
// nothing at once; finish() must be called to learn of it.
class Out {
 public:
  explicit Out(const std::filesystem::path& file)
      : stream_(file, std::ios::binary | std::ios::trunc) {
    if (!stream_) throw std::runtime_error("cannot write " + file.string());
  }
  // Writes the value's bytes as they lie in memory. The type sets the width in the file, so
  // callers name it wherever the value's own type could differ.
  template <typename T>
  void put(T value) {
    stream_.write(reinterpret_cast<const char*>(&value), sizeof(value));
    written_ += sizeof(value);
  }
  void bytes(const void* data, std::size_t size) {
    stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    written_ += size;
  }
  // GGUF strings are a 64-bit length and then the bytes, with no terminator.
  void text(const std::string& value) {
    put<std::uint64_t>(value.size());
    bytes(value.data(), value.size());
  }
  void pad() {
    static const char zeros[kAlignment] = {};
    // After 70 bytes, 6 are over and 26 zeros bring the file to 96; at a multiple of 32 nothing is
    // added.
    const std::uint64_t over = written_ % kAlignment;
    if (over != 0) bytes(zeros, kAlignment - over);
  }
  void finish() {
    stream_.flush();
    if (!stream_) throw std::runtime_error("the model file could not be written");
  }

 private:
  std::ofstream stream_;
  std::uint64_t written_ = 0;
};

struct Tensor {
  std::string name;
  std::vector<std::uint64_t> dims;  // fastest first
  TensorType type = kTensorF32;
  // Obeyed only for F32 tensors; writeData fills Q4 ones with random blocks whatever this says.
  enum class Fill { random, zeros, ones, favoured } fill = Fill::random;
  std::uint64_t offset = 0;

  std::uint64_t count() const {
    std::uint64_t n = 1;
    for (auto d : dims) n *= d;
    return n;
  }
  // Q4 packs 32 weights into 18 bytes, so 64 x 64 weights take 128 blocks or 2,304 bytes, against
  // 16,384 as F32. The count must be a multiple of 32, since the division drops a remainder.
  std::uint64_t size() const { return type == kTensorQ4 ? count() / 32 * 18 : count() * 4; }
};

// Moves the exponent from a bias of 127 to one of 15 and cuts the mantissa to 10 bits without
// rounding. For 0.02 the exponent field goes from 121 to 9 and the mantissa becomes 286, giving
// 0x251E. Values too small for a normal half become zero with their sign kept.
std::uint16_t half(float value) {
  // Enough for the small normal numbers the weights use.
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  const std::uint32_t sign = (bits >> 16) & 0x8000;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);
  const std::uint32_t mantissa = (bits >> 13) & 0x3FF;
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | mantissa);
}

// Writes exactly tensor.size() bytes, which the offsets rely on. F32 data goes out row by row, so
// `favoured` can be compared with a row's index; in output.weight a row belongs to one token.
void writeData(Out& out, const Tensor& tensor, std::mt19937_64& random, std::uint32_t favoured,
               std::uint64_t rowLength) {
  const std::uint64_t count = tensor.count();
  if (tensor.type == kTensorQ4) {
    const std::uint16_t scale = half(0.02f);
    std::vector<std::uint8_t> block(18);
    for (std::uint64_t b = 0; b < count / 32; ++b) {
      // A block is a two-byte scale and then 16 bytes holding 32 four-bit weights, filled by two
      // 8-byte draws. Any bit pattern is a valid weight there.
      std::memcpy(block.data(), &scale, 2);
      for (int i = 0; i < 16; i += 8) {
        const std::uint64_t r = random();
        std::memcpy(block.data() + 2 + i, &r, 8);
      }
      out.bytes(block.data(), block.size());
    }
    return;
  }
  std::normal_distribution<float> normal(0.0f, 0.5f);
  std::vector<float> row(rowLength);
  for (std::uint64_t at = 0; at < count; at += rowLength) {
    const std::uint64_t index = at / rowLength;
    for (std::uint64_t i = 0; i < rowLength; ++i) {
      switch (tensor.fill) {
        case Tensor::Fill::random:
          row[i] = normal(random);
          break;
        case Tensor::Fill::zeros:
          row[i] = 0;
          break;
        case Tensor::Fill::ones:
          row[i] = 1;
          break;
        case Tensor::Fill::favoured:
          row[i] = index == favoured ? 1.0f : 0.0f;
          break;
      }
    }
    out.bytes(row.data(), row.size() * sizeof(float));
  }
}

}  // namespace

std::vector<std::string> wordsOf(const std::vector<std::string>& texts) {
  std::vector<std::string> words;
  for (const auto& text : texts) {
    std::string word;
    // The added space closes a word that ends the text. "ab c1d" gives ab, c and d; repeats are
    // kept here and dropped when the vocabulary is built.
    for (char c : text + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
  }
  return words;
}

void writeGguf(const std::filesystem::path& file, const GgufShape& shape) {
  // The vocabulary: markers, bytes, the space mark, words, made-up pieces.
  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>", "<|im_start|>", "<|im_end|>"};
  std::vector<std::int32_t> types = {2, 3, 3, 3, 3};
  std::vector<float> scores(5, 0.0f);
  for (int byte = 0; byte < 256; ++byte) {
    char name[8];
    std::snprintf(name, sizeof(name), "<0x%02X>", byte);
    tokens.emplace_back(name);
    types.push_back(6);
    scores.push_back(0.0f);
  }
  std::set<std::string> known(tokens.begin(), tokens.end());
  // Keeps tokens, types and scores the same length and each token unique. The score grows with the
  // length in bytes, so the tokenizer, which joins the best-scoring pair first, prefers longer
  // pieces.
  const auto add = [&](const std::string& token) {
    if (!known.insert(token).second) return;
    tokens.push_back(token);
    types.push_back(1);
    scores.push_back(static_cast<float>(token.size()));
  };
  add(kSpaceMark);
  // Each word with every beginning of it: the tokenizer builds a word by joining neighbours
  // whose joint text is a token, so a word is reached only through its beginnings.
  for (const auto& word : shape.words)
    for (std::size_t n = 2; n <= word.size(); ++n) {
      add(word.substr(0, n));
      add(kSpaceMark + word.substr(0, n - 1));
      add(kSpaceMark + word.substr(0, n));
    }
  std::mt19937_64 random(shape.seed);
  // The requested size is a minimum: if words and bytes already exceed it, the vocabulary stays
  // larger. A piece drawn twice is dropped by add, so the loop runs on the real count.
  if (shape.vocabulary > tokens.size()) {
    // Pieces of two to seven letters, some starting a word, as a real vocabulary has.
    const std::string letters = "etaoinshrdlucmfwypvbgkqjxz";
    std::uniform_int_distribution<std::size_t> length(2, 7), letter(0, letters.size() - 1);
    while (tokens.size() < shape.vocabulary) {
      std::string piece = random() % 3 == 0 ? kSpaceMark : "";
      const std::size_t n = length(random);
      for (std::size_t i = 0; i < n; ++i) piece += letters[letter(random)];
      add(piece);
    }
  }
  const std::uint64_t vocabulary = tokens.size();

  const bool rigged = shape.favouredByte.has_value();
  const std::uint64_t e = shape.embedding;
  // Width of the key and value matrices when heads share them: 64 wide with 4 heads and 2 kv heads
  // gives 16 * 2 = 32. The embedding should divide evenly by the heads.
  const std::uint64_t kv = e / shape.heads * shape.kvHeads;
  // A rigged model must be F32, because the Q4 path cannot write chosen values.
  const TensorType matrix = shape.q4 && !rigged ? kTensorQ4 : kTensorF32;
  using Fill = Tensor::Fill;
  const Fill weights = rigged ? Fill::zeros : Fill::random;
  std::vector<Tensor> tensors;
  // When rigged, every token embeds as ones and the zero matrices make each layer contribute
  // nothing, so the ones reach the output. There only the favoured token's row is not zero, and it
  // wins whatever the prompt.
  tensors.push_back({"token_embd.weight", {e, vocabulary}, matrix, rigged ? Fill::ones : weights});
  tensors.push_back({"output_norm.weight", {e}, kTensorF32, Fill::ones});
  tensors.push_back({"output.weight", {e, vocabulary}, matrix, rigged ? Fill::favoured : weights});
  for (std::uint32_t layer = 0; layer < shape.layers; ++layer) {
    const std::string blk = "blk." + std::to_string(layer) + ".";
    tensors.push_back({blk + "attn_norm.weight", {e}, kTensorF32, Fill::ones});
    tensors.push_back({blk + "attn_q.weight", {e, e}, matrix, weights});
    tensors.push_back({blk + "attn_k.weight", {e, kv}, matrix, weights});
    tensors.push_back({blk + "attn_v.weight", {e, kv}, matrix, weights});
    tensors.push_back({blk + "attn_output.weight", {e, e}, matrix, weights});
    tensors.push_back({blk + "ffn_norm.weight", {e}, kTensorF32, Fill::ones});
    tensors.push_back({blk + "ffn_gate.weight", {e, shape.feedForward}, matrix, weights});
    tensors.push_back({blk + "ffn_down.weight", {shape.feedForward, e}, matrix, weights});
    tensors.push_back({blk + "ffn_up.weight", {e, shape.feedForward}, matrix, weights});
  }
  std::uint64_t offset = 0;
  for (auto& tensor : tensors) {
    tensor.offset = offset;
    // Rounded up to the alignment, as pad() does after each tensor: 100 bytes take up 128. Offsets
    // count from the start of the data section, not of the file.
    offset += (tensor.size() + kAlignment - 1) / kAlignment * kAlignment;
  }

  Out out(file);
  out.bytes("GGUF", 4);
  out.put<std::uint32_t>(3);
  out.put<std::uint64_t>(tensors.size());
  // Must equal the number of key() calls below, those made through u32 included. A reader takes
  // exactly this many pairs, so adding one without raising the count would shift all that follows.
  const std::uint64_t pairs = shape.chatTemplate.empty() ? 19 : 20;
  out.put<std::uint64_t>(pairs);
  const auto key = [&](const std::string& name, ValueType type) {
    out.text(name);
    out.put<std::uint32_t>(type);
  };
  const auto u32 = [&](const std::string& name, std::uint32_t value) {
    key(name, kU32);
    out.put(value);
  };
  key("general.architecture", kString);
  out.text(shape.architecture);
  const std::string arch = shape.architecture + ".";
  key("general.name", kString);
  out.text("brevanto test model");
  u32(arch + "context_length", shape.context);
  u32(arch + "embedding_length", shape.embedding);
  u32(arch + "block_count", shape.layers);
  u32(arch + "feed_forward_length", shape.feedForward);
  u32(arch + "attention.head_count", shape.heads);
  u32(arch + "attention.head_count_kv", shape.kvHeads);
  u32(arch + "rope.dimension_count", shape.embedding / shape.heads);
  key(arch + "attention.layer_norm_rms_epsilon", kF32);
  out.put<float>(1e-5f);
  key("tokenizer.ggml.model", kString);
  out.text("llama");
  key("tokenizer.ggml.tokens", kArray);
  // An array is its element type, its length and then the bare elements. The three token arrays
  // share one length and one order.
  out.put<std::uint32_t>(kString);
  out.put<std::uint64_t>(vocabulary);
  for (const auto& token : tokens) out.text(token);
  key("tokenizer.ggml.scores", kArray);
  out.put<std::uint32_t>(kF32);
  out.put<std::uint64_t>(vocabulary);
  for (float score : scores) out.put(score);
  key("tokenizer.ggml.token_type", kArray);
  out.put<std::uint32_t>(kI32);
  out.put<std::uint64_t>(vocabulary);
  for (std::int32_t type : types) out.put(type);
  u32("tokenizer.ggml.bos_token_id", 1);
  u32("tokenizer.ggml.eos_token_id", kGgufEndOfTurn);
  u32("tokenizer.ggml.unknown_token_id", 0);
  key("tokenizer.ggml.add_bos_token", kBool);
  out.put<std::uint8_t>(0);
  key("tokenizer.ggml.add_eos_token", kBool);
  out.put<std::uint8_t>(0);
  if (!shape.chatTemplate.empty()) {
    key("tokenizer.chat_template", kString);
    out.text(shape.chatTemplate);
  }
  for (const auto& tensor : tensors) {
    out.text(tensor.name);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(tensor.dims.size()));
    for (auto d : tensor.dims) out.put<std::uint64_t>(d);
    out.put<std::uint32_t>(tensor.type);
    out.put<std::uint64_t>(tensor.offset);
  }
  // The data section starts at the next multiple of 32 after the table; the offsets are measured
  // from here.
  out.pad();
  // Without a favoured byte this is the largest 32-bit number; no tensor then uses the favoured
  // fill, so it is never compared.
  const std::uint32_t favoured =
      rigged ? kGgufFirstByteToken + *shape.favouredByte : static_cast<std::uint32_t>(-1);
  // Same order as the offset loop, with the same padding, or the table would point at the wrong
  // bytes. The first dimension is the row length, so a norm tensor is a single row.
  for (const auto& tensor : tensors) {
    writeData(out, tensor, random, favoured, tensor.dims.front());
    out.pad();
  }
  out.finish();
}

}  // namespace testing_support
