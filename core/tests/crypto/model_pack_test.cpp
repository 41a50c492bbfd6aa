// Model packs: round trip, determinism, damaged packs, key text and pack names.
#include "core/crypto/model_pack.hpp"

#include "core/hash/blake3.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

// The output of mt19937 is fixed by the standard, so a seed gives the same key on every run and
// platform. Different seeds stand for different keys in the tests.
crypto::ModelKey throwaway_key(unsigned seed) {
    std::mt19937 rng(seed);
    crypto::ModelKey key;
    for (auto& b : key)
        b = std::uint8_t(rng());
    return key;
}

std::vector<std::uint8_t> model_bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The nonce is taken from the model's own hash, so encrypting the same model with the same key
// gives the same pack byte for byte. Different models get different nonces, which AES-GCM depends
// on when one key is used for many packs.
TEST(ModelPack, RoundTripAndDeterministicNonce) {
    const auto key = throwaway_key(1);
    const auto model = model_bytes("a tiny model's bytes, long enough to span a couple of AES blocks");
    auto pack = crypto::encrypt(key, model);
    ASSERT_TRUE(pack);
    // A pack is the 12-byte nonce, the ciphertext, as long as the model, and the 16-byte tag: 28
    // bytes more than the model.
    EXPECT_EQ(pack->size(), model.size() + 28);
    const auto digest = hash::blake3(model);
    EXPECT_TRUE(std::equal(digest.begin(), digest.begin() + 12, pack->begin())) << "nonce";
    auto again = crypto::encrypt(key, model);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *pack);
    auto other = crypto::encrypt(key, model_bytes("another model"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(std::equal(other->begin(), other->begin() + 12, pack->begin()));

    auto plain = crypto::decrypt(key, *pack);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, model);

    // An empty model makes a 28-byte pack, which opens.
    auto empty = crypto::encrypt(key, {});
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 28u);
    auto opened = crypto::decrypt(key, *empty);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST(ModelPack, DamagedOrShortPacksFail) {
    const auto key = throwaway_key(2);
    const auto model = model_bytes("model bytes");
    auto pack = crypto::encrypt(key, model);
    ASSERT_TRUE(pack);

    // One byte below the smallest possible pack of 28, so it is rejected by its length before any
    // decryption.
    auto short_blob = crypto::decrypt(key, std::vector<std::uint8_t>(27, 0));
    ASSERT_FALSE(short_blob);
    EXPECT_EQ(short_blob.error().message, "blob too short: 27 bytes");

    // One flipped bit anywhere: nonce, ciphertext, tag.
    for (std::size_t bit = 0; bit < pack->size() * 8; ++bit) {
        auto damaged = *pack;
        damaged[bit / 8] ^= std::uint8_t(1u << (bit % 8));
        auto opened = crypto::decrypt(key, damaged);
        ASSERT_FALSE(opened) << "bit " << bit;
        EXPECT_TRUE(opened.error().message.starts_with("AES-GCM decrypt: "))
            << opened.error().message;
    }
    // At 38 bytes this still passes the length check, so the failure has to come from
    // authentication.
    auto truncated = crypto::decrypt(key, std::span(*pack).first(pack->size() - 1));
    EXPECT_FALSE(truncated);
    EXPECT_FALSE(crypto::decrypt(throwaway_key(3), *pack)) << "wrong key";
}

TEST(ModelPack, KeyText) {
    const std::string hex64 = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    struct Case {
        std::string text;
        bool key;
    };
    // Blanks around the key are accepted, as left by an editor or a shell, but not within it. The
    // case with an inner space replaces a digit, so the text keeps its 64 characters and fails on
    // the character, not on the length.
    const Case cases[] = {
        {hex64, true},
        {"  " + hex64 + "\n", true},
        {"\t" + hex64 + "\r\n", true},
        {hex64.substr(1), false},
        {hex64 + "0", false},
        {hex64.substr(0, 63) + "g", false},
        {hex64.substr(0, 32) + " " + hex64.substr(33), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crypto::parse_key_hex(c.text).has_value(), c.key) << c.text;
    auto key = crypto::parse_key_hex(hex64);
    ASSERT_TRUE(key);
    // Digits are read in pairs from the left, the high half first. Byte 16 opens the upper-case
    // half of the text, which shows that both cases are read.
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[1], 0x11);
    EXPECT_EQ((*key)[16], 0xFF);
    EXPECT_EQ((*key)[31], 0x00);
}

TEST(ModelPack, PackNames) {
    struct Case {
        const char* path;
        bool pack;
    };
    // Only the last extension counts, in any case of letters. "detector.pak.tmp" is therefore no
    // pack, and neither is "pak", which has no extension.
    static const Case cases[] = {{"detector.pak", true},   {"m/DETECTOR.PAK", true},
                                 {"x.Pak", true},          {"detector.pak.tmp", false},
                                 {"detector.onnx", false}, {"pak", false},
                                 {"detector.paks", false}};
    for (const auto& c : cases)
        EXPECT_EQ(crypto::is_model_pack(c.path), c.pack) << c.path;
}

TEST(ModelPack, LoadFromFile) {
    testing_support::TempDir dir;
    const auto key = throwaway_key(4);
    auto pack = crypto::encrypt(key, model_bytes("onnx bytes"));
    ASSERT_TRUE(pack);
    const auto path = dir / "m.pak";
    // Built from iterators, not from a C string, so zero bytes in the pack do not cut it short.
    testing_support::write_file(path, std::string(pack->begin(), pack->end()));
    auto plain = crypto::load_encrypted_model(path, key);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, model_bytes("onnx bytes"));

    auto missing = crypto::load_encrypted_model(dir / "none.pak", key);
    ASSERT_FALSE(missing);
    // Only the start of the message is compared, as the text after the colon describes the read
    // error.
    EXPECT_TRUE(missing.error().message.starts_with("read model pack " +
                                                    (dir / "none.pak").string() + ": "));

    // Replaces the valid pack at the same path. The file can be read but has only 5 bytes, so the
    // message from decrypt appears inside the one that names the file.
    testing_support::write_file(path, "short");
    auto short_pack = crypto::load_encrypted_model(path, key);
    ASSERT_FALSE(short_pack);
    EXPECT_EQ(short_pack.error().message,
              "decrypt model pack " + path.string() +
                  " (wrong key, or truncated download?): blob too short: 5 bytes");
}

TEST(ModelPack, KeyFromSettingOrEnvironment) {
    // The installed key and the environment both belong to the whole process, so the test clears
    // them at the start and again at the end; otherwise tests running later in this process would
    // see them.
    crypto::install_model_key(std::nullopt);
    unsetenv("WRENLO_PACK_KEY");
    EXPECT_EQ(crypto::model_key(), std::nullopt);
    const std::string hex(64, 'a');
    setenv("WRENLO_PACK_KEY", hex.c_str(), 1);
    // The variable was set after an earlier call had found no key, so that empty answer must not
    // be remembered.
    EXPECT_EQ(crypto::model_key(), crypto::parse_key_hex(hex));
    const auto installed = throwaway_key(5);
    crypto::install_model_key(installed);
    EXPECT_EQ(crypto::model_key(), installed) << "the installed setting wins";
    crypto::install_model_key(std::nullopt);
    unsetenv("WRENLO_PACK_KEY");
}

} // namespace
