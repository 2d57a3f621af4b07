#include "engine/card/signature.h"

#include <vector>

#include <gtest/gtest.h>

#include "engine/base/base64.h"
#include "engine/card/profiles.h"

namespace tolverdine {
namespace {

TEST(Base64, RoundTripAndStrictDecoding) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                       "foobar", std::string("\0\xff\x80", 3)})
    EXPECT_EQ(base64Decode(base64Encode(s)), s);
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  for (const char* bad : {"Zm8", "Zm8=\n", " Zm8=", "Z=8=", "Zm==Zm8=", "====", "Zm8*", "A==="})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(Signature, VerifiesOnlyTheSignedBytesUnderTheRightKey) {
  Ed25519Key key = Ed25519Key::generate();
  Ed25519Key other = Ed25519Key::generate();
  std::string pub = key.publicKeyBase64();
  ASSERT_EQ(pub.size(), 44u);
  std::string data = "{\"version\":2}";
  std::string sig = signDetached(data, key);
  ASSERT_EQ(base64Decode(sig)->size(), 64u);
  EXPECT_TRUE(verifySignature(data, sig, pub));
  EXPECT_TRUE(verifySignature("", signDetached("", key), pub));

  EXPECT_FALSE(verifySignature(data + " ", sig, pub));
  EXPECT_FALSE(verifySignature(data, sig, other.publicKeyBase64()));
  for (size_t i = 0; i < data.size(); ++i) {
    std::string flipped = data;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(verifySignature(flipped, sig, pub)) << i;
  }
  std::string raw = *base64Decode(sig);
  raw[10] ^= 0x40;
  EXPECT_FALSE(verifySignature(data, base64Encode(raw), pub));
  // Wrong lengths, truncated text, garbage keys.
  EXPECT_FALSE(verifySignature(data, base64Encode(raw.substr(0, 63)), pub));
  EXPECT_FALSE(verifySignature(data, base64Encode(raw + "x"), pub));
  EXPECT_FALSE(verifySignature(data, sig.substr(0, 40), pub));
  EXPECT_FALSE(verifySignature(data, "", pub));
  EXPECT_FALSE(verifySignature(data, sig, pub.substr(0, 40)));
  EXPECT_FALSE(verifySignature(data, sig, base64Encode(std::string(31, 'k'))));
  EXPECT_FALSE(verifySignature(data, sig, "not base64 at all"));
}

TEST(Signature, KeysFromPemAndSeed) {
  Ed25519Key key = Ed25519Key::generate();
  auto again = Ed25519Key::fromPem(key.pem());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->publicKeyBase64(), key.publicKeyBase64());
  EXPECT_FALSE(
      Ed25519Key::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  EXPECT_FALSE(Ed25519Key::fromPem(""));
  EXPECT_FALSE(Ed25519Key::fromRaw("short"));
  // RFC 8032 test 1: the seed gives this public key, and the empty message this signature.
  std::string seed = *base64Decode("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
  auto k = Ed25519Key::fromRaw(seed);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->publicKeyBase64(), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  EXPECT_EQ(
      signDetached("", *k),
      "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
  // The built-in key is a well-formed 32-byte key.
  ASSERT_TRUE(base64Decode(profilesPublicKey));
  EXPECT_EQ(base64Decode(profilesPublicKey)->size(), 32u);
}

}  // namespace
}  // namespace tolverdine
