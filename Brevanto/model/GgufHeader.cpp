/*
 * Walks a GGUF file's front part once, from the first byte on, and distils it into facts about the
 * model without reading its weights. Everything goes through one buffered Reader, so each value
 * must be consumed in file order and in full, even an unwanted one, or the next would be read from
 * the wrong place. The key/value pairs come first, then the tensor table; architecture-specific
 * facts are looked up only after both. Problems found deep in the parse travel as exceptions and
 * leave readGgufHeader as a problem code.
 */
#include "Brevanto/model/GgufHeader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace brevanto::suggest {

namespace {

// The tensor types of the runtime's format: elements in a block and bytes a block takes.
struct TensorType {
  const char* name;
  // Zero marks an unused number; the tensor loop tests for it before dividing by it.
  std::uint32_t block;
  std::uint32_t bytes;
};
// Indexed by the type's number; an empty name is a number the runtime does not know.
constexpr std::array<TensorType, 43> kTypes = {{
    {"F32", 1, 4},        {"F16", 1, 2},       {"Q4_0", 32, 18},    {"Q4_1", 32, 20},
    {"", 0, 0},           {"", 0, 0},          {"Q5_0", 32, 22},    {"Q5_1", 32, 24},
    {"Q8_0", 32, 34},     {"Q8_1", 32, 36},    {"Q2_K", 256, 84},   {"Q3_K", 256, 110},
    {"Q4_K", 256, 144},   {"Q5_K", 256, 176},  {"Q6_K", 256, 210},  {"Q8_K", 256, 292},
    {"IQ2_XXS", 256, 66}, {"IQ2_XS", 256, 74}, {"IQ3_XXS", 256, 98}, {"IQ1_S", 256, 50},
    {"IQ4_NL", 32, 18},   {"IQ3_S", 256, 110}, {"IQ2_S", 256, 82},  {"IQ4_XS", 256, 136},
    {"I8", 1, 1},         {"I16", 1, 2},       {"I32", 1, 4},       {"I64", 1, 8},
    {"F64", 1, 8},        {"IQ1_M", 256, 56},  {"BF16", 1, 2},      {"", 0, 0},
    {"", 0, 0},           {"", 0, 0},          {"TQ1_0", 256, 54},  {"TQ2_0", 256, 66},
    {"", 0, 0},           {"", 0, 0},          {"", 0, 0},          {"MXFP4", 32, 17},
    {"NVFP4", 64, 36},    {"Q1_0", 128, 18},   {"Q2_0", 64, 18},
}};

// The names of the file types a quantizer records (general.file_type), by number.
constexpr std::array<const char*, 42> kFileTypes = {
    "F32",     "F16",    "Q4_0",   "Q4_1",   "",       "",       "",        "Q8_0",    "Q5_0",
    "Q5_1",    "Q2_K",   "Q3_K_S", "Q3_K_M", "Q3_K_L", "Q4_K_S", "Q4_K_M",  "Q5_K_S",  "Q5_K_M",
    "Q6_K",    "IQ2_XXS", "IQ2_XS", "Q2_K_S", "IQ3_XS", "IQ3_XXS", "IQ1_S",  "IQ4_NL",  "IQ3_S",
    "IQ3_M",   "IQ2_S",  "IQ2_M",  "IQ4_XS", "IQ1_M",  "BF16",   "",        "",        "",
    "TQ1_0",   "TQ2_0",  "MXFP4_MOE", "NVFP4", "Q1_0", "Q2_0"};

// The order is the file's own numbering, so entries cannot be moved; kValueTypes is the first
// number refused.
enum ValueType : std::uint32_t {
  kU8, kI8, kU16, kI16, kU32, kI32, kF32, kBool, kString, kArray, kU64, kI64, kF64, kValueTypes
};
// Strings and arrays have no fixed size and stand as 0, so callers must handle them before
// dividing by an entry or skipping by it.
constexpr std::array<std::uint32_t, kValueTypes> kValueBytes = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};

// The reader stops with one of these.
struct CutShort {};
// For values no well-formed file holds, where CutShort means that more bytes are called for than
// remain.
struct Damaged {};

// Reads the file from its start through a buffer, never past `size`.
class Reader {
 public:
  // The descriptor must stand at the file's first byte, since nothing here seeks; it is not closed
  // here, and its offset ends up ahead of at() by whatever is still buffered.
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t at() const { return at_; }
  std::uint64_t left() const { return size_ - at_; }

  // Loops because a value may straddle two buffer fills.
  void bytes(void* out, std::size_t n) {
    auto* to = static_cast<char*>(out);
    while (n > 0) {
      if (from_ == end_) fill();
      const std::size_t take = std::min(n, end_ - from_);
      std::memcpy(to, buffer_.data() + from_, take);
      from_ += take;
      at_ += take;
      to += take;
      n -= take;
    }
  }
  // The check up front makes an impossible length fail at once instead of after reading the rest
  // of the file.
  void skip(std::uint64_t n) {
    if (n > left()) throw CutShort{};
    while (n > 0) {
      if (from_ == end_) fill();
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - from_));
      from_ += take;
      at_ += take;
      n -= take;
    }
  }
  template <typename T>
  T number() {
    // The bytes are taken in the host's own order, without swapping.
    T value;
    bytes(&value, sizeof(value));
    return value;
  }
  // Bounding the length by what is left keeps text() from allocating for a length the file cannot
  // hold.
  std::uint64_t length() {
    const auto n = number<std::uint64_t>();
    if (n > left()) throw CutShort{};
    return n;
  }
  std::string text(std::uint64_t most) {
    const std::uint64_t n = length();
    if (n > most) throw Damaged{};
    std::string out(static_cast<std::size_t>(n), '\0');
    bytes(out.data(), out.size());
    return out;
  }
  void skipText() { skip(length()); }

 private:
  // Call only when the buffer is used up, as it overwrites it.
  void fill() {
    if (at_ >= size_) throw CutShort{};
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    // A file that got shorter since its size was taken ends here too.
    if (got <= 0) throw CutShort{};
    from_ = 0;
    end_ = static_cast<std::size_t>(got);
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  std::array<char, 1 << 16> buffer_{};
  std::size_t from_ = 0, end_ = 0;
};

// These limits bound the memory and the looping that a wrong count or length could cause.
constexpr std::uint64_t kMostKeyBytes = 1 << 16;
constexpr std::uint64_t kMostTextBytes = 1 << 20;  // a name or an architecture
constexpr std::uint32_t kMostDims = 4;
constexpr std::uint64_t kMostPairs = 1 << 20;
constexpr std::uint64_t kMostTensors = 1 << 24;

// A numeric value read as a whole number; none for floats and booleans.
std::optional<std::uint64_t> readNumber(Reader& in, std::uint32_t type) {
  // Each case consumes exactly the value's size, the default too. Callers must have ruled out
  // strings, arrays and unknown types.
  switch (type) {
    case kU8: return in.number<std::uint8_t>();
    // Negative values become 0; converted directly, -1 would turn into the largest 64-bit number.
    case kI8: return static_cast<std::uint64_t>(std::max<std::int8_t>(in.number<std::int8_t>(), 0));
    case kU16: return in.number<std::uint16_t>();
    case kI16: return static_cast<std::uint64_t>(std::max<std::int16_t>(in.number<std::int16_t>(), 0));
    case kU32: return in.number<std::uint32_t>();
    case kI32: return static_cast<std::uint64_t>(std::max(in.number<std::int32_t>(), 0));
    case kU64: return in.number<std::uint64_t>();
    case kI64: return static_cast<std::uint64_t>(std::max<std::int64_t>(in.number<std::int64_t>(), 0));
    default: in.skip(kValueBytes[type]); return std::nullopt;
  }
}

}  // namespace

// Facts are handed over only once the whole header was parsed; a file whose weights alone are cut
// short gets both its facts and a problem.
GgufRead readGgufHeader(int fd, std::uint64_t size) {
  GgufRead out;
  Reader in(fd, size);
  GgufFacts facts;
  try {
    char mark[4];
    // A file of under four bytes is reported as not GGUF rather than as cut short.
    try {
      in.bytes(mark, sizeof(mark));
    } catch (const CutShort&) {
      out.problem = GgufRead::Problem::notGguf;
      return out;
    }
    if (std::memcmp(mark, "GGUF", 4) != 0) {
      out.problem = GgufRead::Problem::notGguf;
      return out;
    }
    const auto version = in.number<std::uint32_t>();
    // A file in the opposite byte order ends here as well: its version 3 reads as 50331648.
    if (version != 2 && version != 3) {
      out.problem = GgufRead::Problem::unknownVersion;
      out.number = version;
      return out;
    }
    const auto tensors = in.number<std::uint64_t>();
    const auto pairs = in.number<std::uint64_t>();
    // Far past what any model has; a file cut short reads its true counts.
    if (pairs > kMostPairs || tensors > kMostTensors) throw Damaged{};

    std::map<std::string, std::uint64_t> numbers;  // each key's number, or an array's largest
    // The file type starts one past the table, which means none was recorded; 32 is the format's
    // alignment when no key sets another.
    std::uint64_t alignment = 32, fileType = kFileTypes.size();
    for (std::uint64_t i = 0; i < pairs; ++i) {
      const std::string key = in.text(kMostKeyBytes);
      const auto type = in.number<std::uint32_t>();
      // A value of unknown type has no known size, so nothing after it could be found.
      if (type >= kValueTypes) throw Damaged{};
      if (type == kString) {
        if (key == "general.architecture") {
          facts.architecture = in.text(kMostTextBytes);
        } else if (key == "general.name") {
          facts.name = in.text(kMostTextBytes);
        } else {
          if (key == "tokenizer.chat_template") facts.chatTemplate = true;
          in.skipText();
        }
        continue;
      }
      if (type == kArray) {
        const auto items = in.number<std::uint32_t>();
        const auto count = in.number<std::uint64_t>();
        if (items >= kValueTypes || items == kArray) throw Damaged{};
        if (key == "tokenizer.ggml.tokens") facts.vocabulary = count;
        if (items == kString) {
          // Each string takes at least its 8-byte length, so 800 bytes left can hold at most 100
          // strings.
          if (count > in.left() / 8) throw CutShort{};
          for (std::uint64_t n = 0; n < count; ++n) in.skipText();
          continue;
        }
        // Dividing rather than multiplying cannot overflow, and it makes the product in the skip
        // below fit.
        if (count > in.left() / kValueBytes[items]) throw CutShort{};
        // Per-layer values (heads, feed-forward lengths) count by their largest.
        const bool wanted = key.rfind("general.", 0) != 0 && key.rfind("tokenizer.", 0) != 0;
        if (!wanted) {
          in.skip(count * kValueBytes[items]);
          continue;
        }
        // Heads of 8, 8 and 4 give 8. An empty or float array gives 0, which later counts the same
        // as a missing key.
        std::uint64_t most = 0;
        for (std::uint64_t n = 0; n < count; ++n)
          if (auto value = readNumber(in, items)) most = std::max(most, *value);
        numbers[key] = most;
        continue;
      }
      if (auto value = readNumber(in, type)) {
        numbers[key] = *value;
        if (key == "general.alignment") alignment = *value;
        if (key == "general.file_type") fileType = *value;
      }
    }
    // Checked after the loop because the key may come anywhere among the pairs. A power of two
    // shares no bit with the number below it: 32 & 31 is 0, while 48 & 47 is 32 and is refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) throw Damaged{};

    std::uint64_t end = 0;
    std::map<std::uint32_t, std::uint64_t> bytesByType;
    for (std::uint64_t i = 0; i < tensors; ++i) {
      in.skipText();
      const auto dims = in.number<std::uint32_t>();
      if (dims == 0 || dims > kMostDims) throw Damaged{};
      std::uint64_t elements = 1, first = 0;
      for (std::uint32_t d = 0; d < dims; ++d) {
        const auto n = in.number<std::uint64_t>();
        if (d == 0) first = n;
        // Tests before multiplying, so the product never passes 2^62; a zero dimension skips the
        // division and makes the tensor empty.
        if (n != 0 && elements > (std::uint64_t{1} << 62) / n) throw Damaged{};
        elements *= n;
      }
      const auto type = in.number<std::uint32_t>();
      const auto offset = in.number<std::uint64_t>();
      if (type >= kTypes.size() || kTypes[type].block == 0) {
        out.problem = GgufRead::Problem::unknownType;
        out.number = type;
        return out;
      }
      const TensorType& kind = kTypes[type];
      // A row must be whole blocks: with Q4_0's 32, a row of 4096 passes and one of 100 is
      // refused. This also makes the division below exact.
      if (first % kind.block != 0) throw Damaged{};
      // For 4096 by 4096 in Q4_0: 16777216 / 32 * 18 = 9437184 bytes.
      const std::uint64_t bytes = elements / kind.block * kind.bytes;
      if (offset > (std::uint64_t{1} << 62) || bytes > (std::uint64_t{1} << 62)) throw Damaged{};
      // The furthest end counts, not the sum, so tensors may be listed in any order and have
      // padding between them.
      end = std::max(end, offset + bytes);
      facts.parameters += elements;
      facts.weightBytes += bytes;
      bytesByType[type] += bytes;
    }
    // Tensor offsets count from here, the table's end rounded up: at 1000 with alignment 32 the
    // data starts at 1024.
    const std::uint64_t data = (in.at() + alignment - 1) / alignment * alignment;
    facts.dataEnd = data + end;

    const std::string& arch = facts.architecture;
    const auto number = [&](const std::string& name) {
      // Keys carry the architecture as prefix, which may be read after them; hence the map,
      // searched only now. A missing key gives 0.
      const auto found = numbers.find(arch + "." + name);
      return found == numbers.end() ? std::uint64_t{0} : found->second;
    };
    facts.contextLength = number("context_length");
    facts.embedding = number("embedding_length");
    facts.layers = number("block_count");
    facts.feedForward = number("feed_forward_length");
    facts.heads = number("attention.head_count");
    facts.kvHeads = number("attention.head_count_kv");
    // Without a count of its own, each head has its own keys and values.
    if (facts.kvHeads == 0) facts.kvHeads = facts.heads;
    // An embedding of 4096 over 32 heads gives 128, used where the file states no key or value
    // length.
    const std::uint64_t perHead = facts.heads ? facts.embedding / facts.heads : 0;
    facts.keyLength = number("attention.key_length");
    if (facts.keyLength == 0) facts.keyLength = perHead;
    facts.valueLength = number("attention.value_length");
    if (facts.valueLength == 0) facts.valueLength = perHead;
    if (fileType < kFileTypes.size() && *kFileTypes[fileType] != '\0') {
      facts.quantization = kFileTypes[fileType];
    } else if (!bytesByType.empty()) {
      // With no usable file type, the tensor type holding the most bytes names the model, so a few
      // small F32 tensors do not decide it. On a tie the lower type number wins.
      const auto most = std::max_element(
          bytesByType.begin(), bytesByType.end(),
          [](const auto& a, const auto& b) { return a.second < b.second; });
      facts.quantization = kTypes[most->first].name;
    }
  } catch (const CutShort&) {
    out.problem = GgufRead::Problem::cutShort;
    return out;
  } catch (const Damaged&) {
    out.problem = GgufRead::Problem::damaged;
    return out;
  }
  // Without an architecture the lookups above had no valid prefix, so their zeros mean nothing.
  if (facts.architecture.empty()) {
    out.problem = GgufRead::Problem::damaged;
    return out;
  }
  // The header can be whole while the weights are not; bytes beyond the last tensor are accepted.
  if (facts.dataEnd > size) out.problem = GgufRead::Problem::cutShort;
  out.facts = std::move(facts);
  return out;
}

}  // namespace brevanto::suggest
