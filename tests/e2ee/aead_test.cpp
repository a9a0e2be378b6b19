#include "e2ee/aead.hpp"

#include <gtest/gtest.h>

#include "common/encoding.hpp"

namespace velmor {
namespace {

Bytes hex(std::string_view s) { return *hex_decode(s); }

// Test case 16 of the original GCM paper (AES-256 with associated data), and a reused key object.
TEST(AesGcm, SealsAndOpensTheStandardCaseAndRejectsTampering) {
  Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes nonce = hex("cafebabefacedbaddecaf888");
  Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  Bytes plain = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  AesGcm gcm(key);
  Bytes out(plain.size());
  Bytes tag(16);
  ASSERT_TRUE(gcm.seal(nonce, aad, plain, out.data(), tag));
  EXPECT_EQ(hex_encode(out),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
  EXPECT_EQ(hex_encode(tag), "76fc6ece0f4e1768cddf8853bb2d551b");

  Bytes back(out.size());
  EXPECT_TRUE(gcm.open(nonce, aad, out, tag, back.data()));
  EXPECT_EQ(back, plain);

  Bytes bad_tag = tag;
  bad_tag[0] ^= 1;
  EXPECT_FALSE(gcm.open(nonce, aad, out, bad_tag, back.data()));
  Bytes bad_aad = aad;
  bad_aad.back() ^= 1;
  EXPECT_FALSE(gcm.open(nonce, bad_aad, out, tag, back.data()));
  // The same object still opens correctly after a failure.
  EXPECT_TRUE(gcm.open(nonce, aad, out, tag, back.data()));
}

}  // namespace
}  // namespace velmor
