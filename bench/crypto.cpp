// Sealing and opening 1 MiB chunks, on one thread and on one thread per core, beside a raw
// EVP AES-256-GCM loop over 16 KiB blocks (what `openssl speed -evp aes-256-gcm` measures)
// run under the same load; and a share password's stretch beside OpenSSL's PBKDF2 at the
// same 600,000 rounds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <thread>

#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/sharing/ShareKeys.h"

namespace {

using drive::Bytes;
using drive::ChunkCipher;

// hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps
// Threads(kCores) valid.
const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// Each benchmark thread runs this whole function, so every thread has its own key, id and counter,
// and the threads share no state made here. The index goes up with each pass, so no two chunks in
// a run are sealed under the same key, id and index.
void SealChunk(benchmark::State& state) {
  const drive::SymmetricKey key = drive::SymmetricKey::random();
  const Bytes id = drive::ContentRef::newID();
  const Bytes plain(ChunkCipher::chunkSize, 0x5a);
  std::uint64_t index = 0;
  for (auto _ : state) {
    Bytes sealed = ChunkCipher::seal(plain, key, id, index++, false);
    benchmark::DoNotOptimize(sealed.data());
  }
  // Counts plaintext bytes, so the rate compares directly with OpenChunk and the raw loop.
  state.SetBytesProcessed(state.iterations() * plain.size());
}
// Wall-clock time makes the kCores figure the combined throughput of all threads.
BENCHMARK(SealChunk)->Threads(1)->Threads(kCores)->UseRealTime();

void OpenChunk(benchmark::State& state) {
  const drive::SymmetricKey key = drive::SymmetricKey::random();
  const Bytes id = drive::ContentRef::newID();
  // Sealed once, outside the timed loop. The open below must pass the same key, id, index 7 and
  // final argument true that are given here.
  const Bytes sealed = ChunkCipher::seal(Bytes(ChunkCipher::chunkSize, 0x5a), key, id, 7, true);
  for (auto _ : state) {
    Bytes plain = ChunkCipher::open(sealed, key, id, 7, true);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * ChunkCipher::chunkSize);
}
BENCHMARK(OpenChunk)->Threads(1)->Threads(kCores)->UseRealTime();

void WrapKey(benchmark::State& state) {
  const drive::KeyHierarchy keys(drive::MasterKey::generate());
  const drive::SymmetricKey key = drive::SymmetricKey::random();
  const Bytes id = drive::ContentRef::newID();
  for (auto _ : state) benchmark::DoNotOptimize(keys.wrap(key, id));
}
BENCHMARK(WrapKey);

// The reference: one context, 16 KiB updates, no per-chunk set-up, as `openssl speed` does.
void RawEvpGcm16KiB(benchmark::State& state) {
  unsigned char key[32] = {1}, iv[12] = {2};
  std::vector<unsigned char> in(16384, 0x5a), out(16384 + 16);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Key and IV are set once, so the loop extends a single GCM message. EVP_EncryptFinal_ex is
  // never called, so producing the tag is not part of the figure.
  EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
  for (auto _ : state) {
    int written = 0;
    EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(RawEvpGcm16KiB)->Threads(1)->Threads(kCores)->UseRealTime();

// Both password benchmarks read this salt, which keeps their inputs equal.
const Bytes kStretchSalt(16, 0x33);

void StretchPassword(benchmark::State& state) {
  for (auto _ : state) {
    drive::SecretBytes key =
        drive::stretchPassword("correct-horse", kStretchSalt, drive::ShareKeys::iterations);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(StretchPassword)->Unit(benchmark::kMillisecond);

void OpensslPbkdf2(benchmark::State& state) {
  const std::string password = "correct-horse";
  // 32 bytes is exactly one HMAC-SHA256 output, so PBKDF2 runs its rounds once; asking for 33
  // would need a second block and double the work.
  unsigned char key[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), kStretchSalt.data(),
                      static_cast<int>(kStretchSalt.size()),
                      static_cast<int>(drive::ShareKeys::iterations), EVP_sha256(), 32, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(OpensslPbkdf2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
