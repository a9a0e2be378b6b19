/*
 * Holds the cryptographic primitives to published test vectors, then checks the rules added on
 * top. HKDF gives a fixed 32 bytes, sealed values are laid out as nonce, ciphertext and tag, and
 * X25519 refuses an all-zero shared secret. The envelope tests work one level higher: a key sealed
 * to a public key opens only with the matching private key and the same extra bytes and labels.
 * The loops over vector files count what they ran, so a filter or a misread file cannot pass with
 * nothing checked.
 */
#include "e2ee/primitives.hpp"

#include <gtest/gtest.h>

#include "e2ee/envelope.hpp"
#include "e2ee/labels.hpp"
#include "test_data.hpp"

namespace velmor {
namespace {

using test::as_text;
using test::hex;

std::string hex_of(const SecretBytes& b) { return hex_encode(b.span()); }

// RFC 5869 appendix A, SHA-256 cases: the output is the first 32 bytes of the test's OKM.
TEST(Hkdf, MatchesTheRfc5869Cases) {
  struct Case {
    std::string ikm, salt, info, okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
       "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495"
       "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5"
       "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const auto& c : cases) {
    // The info argument is text, so its raw bytes go through as_text. The third case leaves both
    // salt and info empty, which must work as well.
    EXPECT_EQ(hex_of(hkdf_sha256(hex(c.ikm), hex(c.salt), as_text(hex(c.info)))), c.okm);
  }
}

// Wycheproof: every valid case, compared on the bytes both outputs have (T(1) is the prefix of
// any longer output).
TEST(Hkdf, MatchesTheWycheproofCases) {
  Json file = test::vector_file("wycheproof-hkdf_sha256_test.json");
  int checked = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      // Only cases with a correct answer can be compared, so those marked invalid are passed over.
      if (t["result"] == "invalid") continue;
      std::size_t size = t["size"].get<std::size_t>();
      std::string got = hex_of(hkdf_sha256(hex(t["ikm"].get<std::string>()), hex(t["salt"].get<std::string>()),
                                           as_text(hex(t["info"].get<std::string>()))));
      // Counts hex digits, two per byte: a 20-byte case compares 40 digits, while a 64-byte case
      // is capped at 32 bytes, or 64 digits.
      std::size_t n = std::min<std::size_t>(size, 32) * 2;
      EXPECT_EQ(got.substr(0, n), t["okm"].get<std::string>().substr(0, n)) << "tcId " << t["tcId"];
      ++checked;
    }
  }
  // A lower bound rather than an exact number, so the vector file can grow without breaking the
  // test.
  EXPECT_GT(checked, 50);
}

TEST(Hkdf, AbsentEmptyAndZeroSaltAgree) {
  Bytes ikm(32, 7);
  Bytes zeros(32, 0);
  // HKDF uses the salt as an HMAC key, and HMAC pads a short key with zeros to its 64-byte block.
  // No salt and 32 zero bytes therefore end up as the same block.
  auto absent = hkdf_sha256(ikm, {}, "info");
  EXPECT_EQ(absent, hkdf_sha256(ikm, zeros, "info"));
  Bytes other = zeros;
  // One set bit in the last byte must change the output, which shows that the salt is read to its
  // end.
  other[31] = 1;
  EXPECT_NE(absent, hkdf_sha256(ikm, other, "info"));
  // A salt longer than HMAC's block is used through its digest, as HMAC prescribes.
  Bytes long_salt(200, 0x5a);
  EXPECT_EQ(hkdf_sha256(ikm, long_salt, "x").size(), 32u);
}

// The AES-256 test cases of the GCM paper (McGrew and Viega) with a 96-bit IV, 13 to 16, read as
// nonce || ciphertext || tag.
TEST(Aead, OpensTheGcmPaperCases) {
  // In the first case plaintext and ciphertext are empty, so the sealed value is just 12 bytes of
  // nonce and 16 of tag, the shortest input that can open.
  struct Case {
    std::string key, iv, plain, aad, cipher, tag;
  } cases[] = {
      {std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
       "657ba637b391aafd255",
       "",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
       "657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    // Joining the hex strings before decoding gives the single buffer aead_open expects; it finds
    // nonce and tag by their fixed sizes, with no lengths passed in.
    auto opened = aead_open(hex(c.key), hex(c.iv + c.cipher + c.tag), as_text(hex(c.aad)));
    ASSERT_TRUE(opened) << c.tag;
    EXPECT_EQ(hex_of(*opened), c.plain);
  }
}

// Wycheproof AES-GCM with the layout used here: 256-bit keys, 96-bit nonces, 128-bit tags.
TEST(Aead, MatchesTheWycheproofCases) {
  Json file = test::vector_file("wycheproof-aes_gcm_test.json");
  int valid = 0, invalid = 0;
  for (const auto& group : file["testGroups"]) {
    // Groups with another nonce or tag size would be split at the wrong places, so they cannot be
    // used here.
    if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128) continue;
    for (const auto& t : group["tests"]) {
      std::string sealed = t["iv"].get<std::string>() + t["ct"].get<std::string>() + t["tag"].get<std::string>();
      auto opened = aead_open(hex(t["key"].get<std::string>()), hex(sealed), as_text(hex(t["aad"].get<std::string>())));
      if (t["result"] == "invalid") {
        EXPECT_FALSE(opened) << "tcId " << t["tcId"];
        ++invalid;
      } else {
        // Any result other than invalid must open. ASSERT ends the test on a failure, because the
        // next line reads the opened value.
        ASSERT_TRUE(opened) << "tcId " << t["tcId"];
        EXPECT_EQ(hex_of(*opened), t["msg"].get<std::string>()) << "tcId " << t["tcId"];
        ++valid;
      }
    }
  }
  // Both counts are needed: without the second, an aead_open that accepts everything could pass if
  // no invalid case were reached.
  EXPECT_GT(valid, 30);
  EXPECT_GT(invalid, 10);
}

TEST(Aead, SealedKeyOpensOnlyWithItsKeyAndLabel) {
  SecretBytes key = random_key();
  SecretBytes secret = random_key();
  const std::string label = "velmor/e2ee/v1/test|0";
  SealedKey sealed = aead_seal(key.span(), secret.span(), label);
  // 12 bytes of nonce, 32 of key and 16 of tag make 60, which base64 writes as 80 characters
  // without padding.
  EXPECT_EQ(sealed.base64().size(), 80u);

  auto opened = aead_open(key.span(), sealed.bytes, label);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, secret);

  // Walks 60 bytes of 8 bits, 480 single-bit changes in all, so nonce, ciphertext and tag are each
  // covered.
  for (std::size_t i = 0; i < sealed.bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // Starts from a new copy each time; flipping bits in place would pile up damage and hide a
      // single bit that goes unnoticed.
      SealedKey damaged = sealed;
      damaged.bytes[i] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_FALSE(aead_open(key.span(), damaged.bytes, label)) << "byte " << i << " bit " << bit;
    }
  }
  EXPECT_FALSE(aead_open(key.span(), sealed.bytes, "velmor/e2ee/v1/test|1"));
  EXPECT_FALSE(aead_open(random_key().span(), sealed.bytes, label));
  // 27 bytes is one short of nonce plus tag (12 + 16), so the length has to be checked before the
  // value is split.
  EXPECT_FALSE(aead_open(key.span(), std::span(sealed.bytes).first(27), label));
  // 59 bytes still splits into a nonce, 31 bytes and a tag, so here the refusal has to come from
  // the tag check.
  EXPECT_FALSE(aead_open(key.span(), std::span(sealed.bytes).first(59), label));
}

// Key, secret and label are the same in both seals, so only the nonce can make the bytes differ.
// GCM loses both secrecy and integrity when a nonce repeats under one key, so sealing must never
// reuse or derive it from these inputs.
TEST(Aead, EverySealDrawsAFreshNonce) {
  SecretBytes key = random_key();
  SecretBytes secret = random_key();
  SealedKey a = aead_seal(key.span(), secret.span(), "l");
  SealedKey b = aead_seal(key.span(), secret.span(), "l");
  EXPECT_NE(a.bytes, b.bytes);
  EXPECT_EQ(*aead_open(key.span(), a.bytes, "l"), secret);
  EXPECT_EQ(*aead_open(key.span(), b.bytes, "l"), secret);
}

TEST(X25519, MatchesRfc7748) {
  // Section 5.2: single multiplications.
  auto shared = x25519_shared_secret(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"),
                                     hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex_of(*shared), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  shared = x25519_shared_secret(hex("4b6df7f2b48fa0159d452f79d8d54fc34946dd521528959472f88922eced64ae"),
                                hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex_of(*shared), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");

  // Section 5.2: 1000 iterations of k, u = X25519(k, u), k from 9.
  Bytes k(32, 0), u(32, 0);
  // X25519 reads its inputs as little-endian numbers, so a 9 in the first byte is the value 9, the
  // curve's base point.
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    // The result goes into next because both inputs are still needed; u must then take the old k
    // before k is overwritten.
    auto next = x25519_shared_secret(k, u);
    ASSERT_TRUE(next);
    u = k;
    k.assign(next->span().begin(), next->span().end());
    // Checking the first round as well tells a wrong multiplication apart from a wrong hand-over
    // between rounds.
    if (i == 1) EXPECT_EQ(hex_encode(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
  }
  EXPECT_EQ(hex_encode(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

  // Section 6.1: both sides of one exchange.
  Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  PublicKey alice_public = x25519_public_key(alice);
  PublicKey bob_public = x25519_public_key(bob);
  EXPECT_EQ(hex_encode(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_encode(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own private key with the other's public key, and both must arrive at
  // the same bytes.
  EXPECT_EQ(hex_of(*x25519_shared_secret(alice, bob_public)),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(hex_of(*x25519_shared_secret(bob, alice_public)),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

// Wycheproof: every case agrees, except that an all-zero result (a peer key of small order) is
// refused instead of handed out.
TEST(X25519, MatchesWycheproofAndRefusesZeroResults) {
  Json file = test::vector_file("wycheproof-x25519_test.json");
  int zero = 0, other = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      auto shared = x25519_shared_secret(hex(t["private"].get<std::string>()), hex(t["public"].get<std::string>()));
      // The expected secret is looked at before the result field, so an all-zero secret must be
      // refused however the vector itself is marked.
      if (t["shared"] == std::string(64, '0')) {
        EXPECT_FALSE(shared) << "tcId " << t["tcId"];
        ++zero;
      } else if (t["result"] == "invalid") {
        EXPECT_FALSE(shared) << "tcId " << t["tcId"];
      } else {
        ASSERT_TRUE(shared) << "tcId " << t["tcId"];
        EXPECT_EQ(hex_of(*shared), t["shared"].get<std::string>()) << "tcId " << t["tcId"];
        ++other;
      }
    }
  }
  EXPECT_GT(zero, 10);
  EXPECT_GT(other, 400);
  // A peer key of 31 bytes instead of 32 must come back as a failure, not be padded or read beyond
  // its end.
  EXPECT_FALSE(x25519_shared_secret(random_key().span(), Bytes(31, 1)));
}

TEST(KeyEnvelope, OpensForItsRecipientOnly) {
  SecretBytes recipient = random_key();
  PublicKey recipient_public = x25519_public_key(recipient.span());
  SecretBytes key = random_key();
  // Extra bytes that sealer and opener must supply alike; Bytes(32, 4) below has the same length
  // but other content and is refused.
  Bytes extra(32, 3);

  auto envelope = seal_key_envelope(key.span(), recipient_public, extra, "kek", "aad");
  ASSERT_TRUE(envelope);
  // An envelope has 92 bytes, 32 more than the 60 of a sealed key. That is 31 base64 groups, or
  // 124 characters.
  EXPECT_EQ(envelope->base64().size(), 124u);
  EXPECT_EQ(*open_key_envelope(*envelope, recipient.span(), extra, "kek", "aad"), key);

  // From here each line changes one input: the private key, the extra bytes, the kek label, then
  // the aad label.
  EXPECT_FALSE(open_key_envelope(*envelope, random_key().span(), extra, "kek", "aad"));
  EXPECT_FALSE(open_key_envelope(*envelope, recipient.span(), Bytes(32, 4), "kek", "aad"));
  EXPECT_FALSE(open_key_envelope(*envelope, recipient.span(), extra, "kek2", "aad"));
  EXPECT_FALSE(open_key_envelope(*envelope, recipient.span(), extra, "kek", "aad2"));

  // Sealing the same inputs again must give other bytes, so equal envelopes cannot be used to find
  // equal keys.
  auto again = seal_key_envelope(key.span(), recipient_public, extra, "kek", "aad");
  EXPECT_NE(again->bytes, envelope->bytes);

  // from_bytes judges the length: 91 and 93 bytes fail, while 92 zero bytes pass. Whether the
  // content is any good shows only on opening.
  EXPECT_FALSE(KeyEnvelope::from_bytes(Bytes(91)));
  EXPECT_FALSE(KeyEnvelope::from_bytes(Bytes(93)));
  EXPECT_TRUE(KeyEnvelope::from_bytes(Bytes(92)));
}

// The refusal has to come when sealing. An all-zero shared secret does not depend on the
// recipient's private key, so a key sealed from it would not be bound to the recipient.
TEST(KeyEnvelope, RefusesRecipientKeysOfSmallOrder) {
  SecretBytes key = random_key();
  // Zero, one, and a point of order 8 all give an all-zero shared secret with any scalar.
  for (const char* low : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    EXPECT_FALSE(seal_key_envelope(key.span(), hex(low), {}, "kek", "aad")) << low;
  }
}

}  // namespace
}  // namespace velmor
