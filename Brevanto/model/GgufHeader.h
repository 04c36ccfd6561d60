// The header of a GGUF model file, read with plain reads before the runtime sees the file:
// what kind of model it is, how big its weights are, how long the file must be, and the shape
// that the memory its sessions take follows from. A file that is not one, or is cut short or
// damaged, is told apart here, so that the runtime is only handed files it can read whole.
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brevanto::suggest {

struct GgufFacts {
  std::string architecture;  // "llama", "qwen2", ...
  std::string name;          // the model's own name; may be empty
  std::uint64_t parameters = 0;
  std::uint64_t weightBytes = 0;
  std::uint64_t dataEnd = 0;      // the size the whole file has
  std::string quantization;       // the file type's name, else its weights' commonest type
  std::uint64_t contextLength = 0;  // trained
  std::uint64_t embedding = 0, layers = 0, heads = 0, kvHeads = 0, keyLength = 0,
                valueLength = 0, feedForward = 0, vocabulary = 0;
  bool chatTemplate = false;
};

struct GgufRead {
  enum class Problem {
    none,
    notGguf,     // no GGUF mark at its start
    cutShort,    // ends before its header or its weights do
    damaged,     // a header no writer makes (counts, shapes, offsets out of bounds)
    unknownVersion,  // a version of the format this reader does not know
    unknownType  // weights of a type this runtime does not know
  };
  Problem problem = Problem::none;
  std::optional<GgufFacts> facts;  // with none; for cutShort, when the header is whole
  std::uint64_t number = 0;  // unknownVersion: the version; unknownType: the type
};

// Reads the header from `fd` (at offset 0; the descriptor's offset moves), for a file of
// `size` bytes. Reads at most the header, never the weights.
GgufRead readGgufHeader(int fd, std::uint64_t size);

}  // namespace brevanto::suggest
