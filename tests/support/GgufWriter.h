// Writes GGUF model files of random weights that llama.cpp loads as the "llama" architecture:
// tiny ones for tests (a few hundred KB, a byte-level vocabulary, ChatML's template), and ones
// in a real model's shape for the benchmarks. A vocabulary always holds the 256 byte tokens
// (so any text can be said) and ChatML's markers; `words` adds whole-word tokens. A `favoured`
// token makes a model that, where its grammar lets it, always says that token (its weights
// are rigged so, not random).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct GgufShape {
  std::uint32_t embedding = 64;  // a multiple of 32 (and of `heads`)
  std::uint32_t layers = 2;
  std::uint32_t heads = 4;
  std::uint32_t kvHeads = 2;
  std::uint32_t feedForward = 128;  // a multiple of 32
  std::uint32_t context = 8192;
  // Q4_0 for the layers' matrices and the embeddings (real models' usual size); else F32.
  bool q4 = false;
  // Extra tokens after the bytes and markers, up to `vocabulary` in all (words first, then
  // made-up pieces of letters); 0: no more.
  std::vector<std::string> words;
  std::uint32_t vocabulary = 0;
  std::uint32_t seed = 1;
  std::optional<std::uint8_t> favouredByte;  // the byte token the rigged model always says
  // What the runtime is told the model is: another name is an architecture it does not run.
  std::string architecture = "llama";
  // Empty: the model has no chat template of its own.
  std::string chatTemplate =
      "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\n' + "
      "message['content'] + '<|im_end|>' + '\n'}}{% endfor %}{% if add_generation_prompt %}"
      "{{ '<|im_start|>assistant\n' }}{% endif %}";
};

// Token ids of the vocabulary every written model has.
inline constexpr std::uint32_t kGgufFirstByteToken = 5;  // <0x00>; <0xNN> is 5 + NN
inline constexpr std::uint32_t kGgufEndOfTurn = 4;       // <|im_end|>

// The words of `texts` (runs of letters), for a vocabulary that reads them as a real one does:
// a prompt of such words takes a few tokens, not a token a byte.
std::vector<std::string> wordsOf(const std::vector<std::string>& texts);

// Writes the model to `file` (replacing it); throws std::runtime_error when it cannot.
void writeGguf(const std::filesystem::path& file, const GgufShape& shape);

}  // namespace testing_support
