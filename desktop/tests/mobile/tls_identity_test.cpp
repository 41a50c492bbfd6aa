// The listener's TLS identity: made once and read back with the same fingerprint, kept private,
// and made anew when the certificate is missing or belongs to another key.
#include "core/tests/support/test_support.hpp"
#include "desktop/mobile/mobile_net.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tls_identity_test {

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(TlsIdentity, IsReadBackWithItsFingerprintAndKeptPrivate) {
    testing_support::TempDir dir;
    const auto folder = dir.path() / "support";
    auto made = server::load_or_create_identity(folder);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->fingerprint.size(), 64u);
    EXPECT_EQ(made->fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mode_of(folder / server::KEY_FILE), 0600u);
    EXPECT_EQ(mode_of(folder / server::CERT_FILE), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    auto again = server::load_or_create_identity(folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint, made->fingerprint);
    EXPECT_EQ(again->cert_der, made->cert_der);
    EXPECT_EQ(server::spki_fingerprint(made->key_der), made->fingerprint);
    EXPECT_FALSE(server::spki_fingerprint("not a key"));
    EXPECT_TRUE(server::tls_config(*made));
}

TEST(TlsIdentity, AMissingOrForeignCertificateMakesBothAnew) {
    testing_support::TempDir dir;
    auto first = server::load_or_create_identity(dir.path());
    ASSERT_TRUE(first);
    std::filesystem::remove(dir.path() / server::CERT_FILE);
    auto second = server::load_or_create_identity(dir.path());
    ASSERT_TRUE(second);
    EXPECT_NE(second->fingerprint, first->fingerprint);

    // A crash between the two writes: a new key beside the older certificate.
    auto other = server::generate_identity();
    ASSERT_TRUE(other);
    testing_support::write_file(dir.path() / server::KEY_FILE, other->key_der);
    auto third = server::load_or_create_identity(dir.path());
    ASSERT_TRUE(third);
    EXPECT_NE(third->fingerprint, other->fingerprint);
    EXPECT_NE(third->fingerprint, second->fingerprint);
    EXPECT_TRUE(server::tls_config(*third));
    // Such a pair is refused by the TLS configuration itself.
    EXPECT_FALSE(server::tls_config({second->cert_der, other->key_der, other->fingerprint}));
}

} // namespace tls_identity_test
