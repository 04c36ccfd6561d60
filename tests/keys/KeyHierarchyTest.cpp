/*
 * Checks that wrapped content keys and sealed heads open only under the right master key and, for
 * wrapped keys, the right owner. Each test seals something, proves that the untouched box opens,
 * then changes one thing: the owner, the master key, the length or a single bit. The refusals go
 * through one helper that demands the same authentication error for each cause, so a caller cannot
 * tell them apart.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"

namespace drive {
namespace {

// Passes only if the call throws a CryptoError equal to authenticationFailed. An exception of
// another type is not caught here and fails the whole test.
void expectAuthenticationFailed(const std::function<void()>& open, const std::string& why) {
  try {
    open();
    ADD_FAILURE() << why << ": opened";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error, CryptoError::authenticationFailed()) << why;
  }
}

TEST(KeyHierarchy, WrapsWithFreshNoncesAndUnwrapsOnlyForItsOwner) {
  const KeyHierarchy keys(MasterKey::generate());
  const SymmetricKey contentKey = SymmetricKey::random();
  const Bytes owner = ContentRef::newID();

  const Bytes first = keys.wrap(contentKey, owner);
  const Bytes second = keys.wrap(contentKey, owner);
  // 12 bytes of nonce, 32 of encrypted key and 16 of tag.
  EXPECT_EQ(first.size(), 60u);
  EXPECT_NE(first, second);
  EXPECT_EQ(keys.unwrap(first, owner), contentKey);
  EXPECT_EQ(keys.unwrap(second, owner), contentKey);

  expectAuthenticationFailed([&] { keys.unwrap(first, ContentRef::newID()); }, "another owner");
  expectAuthenticationFailed([&] { KeyHierarchy(MasterKey::generate()).unwrap(first, owner); },
                             "another master key");
  // 28 bytes is a nonce and a tag with no key between them, 27 is one short of that, and 0 has not
  // even a nonce. Short input must give the authentication error too, not a read past its end.
  for (std::size_t length : {0u, 27u, 28u}) {
    expectAuthenticationFailed(
        [&] { keys.unwrap(Bytes(first.begin(), first.begin() + length), owner); },
        std::to_string(length) + " bytes");
  }
}

TEST(KeyHierarchy, AnyFlippedBitOfAWrappedKeyOrSealedHeadFailsToOpen) {
  const KeyHierarchy keys(MasterKey::generate());
  const Bytes owner = ContentRef::newID();
  const Bytes wrapped = keys.wrap(SymmetricKey::random(), owner);
  const Bytes head = bytesOf("{\"generation\":3}");
  const Bytes sealed = keys.sealHead(head);
  ASSERT_EQ(keys.openHead(sealed), head);

  // All 480 bits of the 60 bytes, so nonce, ciphertext and tag are each covered.
  for (std::size_t bit = 0; bit < wrapped.size() * 8; ++bit) {
    Bytes tampered = wrapped;
    // Bit 13, for example, is in byte 1 with mask 0x20.
    tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expectAuthenticationFailed([&] { keys.unwrap(tampered, owner); },
                               "wrapped key bit " + std::to_string(bit));
  }
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes tampered = sealed;
    tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expectAuthenticationFailed([&] { keys.openHead(tampered); },
                               "sealed head bit " + std::to_string(bit));
  }
}

TEST(KeyHierarchy, HeadOpensUnderAnEqualMasterKeyOnly) {
  const MasterKey master = MasterKey::generate();
  const Bytes head = bytesOf("head");
  const Bytes sealed = KeyHierarchy(master).sealHead(head);
  // A second MasterKey built from the same bytes opens the head, so the derived keys depend on the
  // bytes and not on the object.
  EXPECT_EQ(KeyHierarchy(MasterKey(master.data())).openHead(sealed), head);
  expectAuthenticationFailed([&] { KeyHierarchy(MasterKey::generate()).openHead(sealed); },
                             "another master key");
  // The head key and the wrap key are different keys: a head is no wrapped key.
  expectAuthenticationFailed([&] { KeyHierarchy(master).unwrap(sealed, bytesOf("head-v1")); },
                             "head opened as a wrapped key");
}

}  // namespace
}  // namespace drive
