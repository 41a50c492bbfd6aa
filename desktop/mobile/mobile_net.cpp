// The phone link's port, TLS identity and local-network address, and the switch that starts and
// stops its LAN listener.
#include "desktop/mobile/mobile_net.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/hash/sha256.hpp"
#include "core/platform/atomic_file.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/tls_listener.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace server {
namespace {

/// OpenSSL's last error as text ("what" when it left none).
std::string openssl_error(std::string_view what) {
    // Takes the first queued error of this thread and drops the rest, so a later failure cannot
    // report a leftover from this one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// Deleters for the two owning pointers below, so that every early return in this file releases its
// key and certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Parses a PKCS#8 DER key, or gives null. Failure is told by null alone, so the error queue is
// emptied on every path; otherwise a later `openssl_error` would name this old failure.
KeyPtr read_key(std::string_view der) {
    // The d2i functions move the pointer they are given past what they read, so they get this
    // local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (!info) {
        ERR_clear_error();
        return nullptr;
    }
    // The key is built from `info` but does not take it over, so `info` is freed whether or not
    // the conversion worked.
    KeyPtr key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    ERR_clear_error();
    return key;
}

CertPtr read_cert(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return cert;
}

// Nothing when the file cannot be opened or read. An empty file gives an empty string, not
// nothing, which is why `load_or_create_identity` tests the certificate for emptiness as well.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

/// Whether the certificate carries the public key of `key`.
bool cert_matches_key(std::string_view cert_der, std::string_view key_der) {
    CertPtr cert = read_cert(cert_der);
    KeyPtr key = read_key(key_der);
    if (!cert || !key) return false;
    // `X509_get_pubkey` hands out a reference of its own, which must be released, hence the owning
    // pointer.
    KeyPtr cert_key(X509_get_pubkey(cert.get()));
    // Only 1 means equal: 0 stands for different keys and negative results for keys that cannot be
    // compared.
    const bool same = cert_key && EVP_PKEY_eq(cert_key.get(), key.get()) == 1;
    ERR_clear_error();
    return same;
}

} // namespace

std::uint16_t mobile_port(const EnvLookup& env) {
    auto value = env("WRENLO_MOBILE_PORT");
    if (!value) return MOBILE_DEFAULT_PORT;
    std::string_view text = common::trim_unicode(*value);
    if (text.empty()) return MOBILE_DEFAULT_PORT;
    auto dev = env("WRENLO_DEV");
    // The port override counts only in a development run; elsewhere it is ignored without a
    // message.
    if (!dev || common::trim_unicode(*dev) != "1") return MOBILE_DEFAULT_PORT;
    if (text.starts_with('+')) text.remove_prefix(1);
    // Five characters at most keep the sum below at 99999 or less, so it cannot overflow before
    // the range test. The limit counts leading zeros: "00080" is 80, but "000080" gives the
    // default.
    if (text.empty() || text.size() > 5) return MOBILE_DEFAULT_PORT;
    unsigned number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return MOBILE_DEFAULT_PORT;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) return MOBILE_DEFAULT_PORT;
    return static_cast<std::uint16_t>(number);
}

// Hashes only the public key structure, so a new certificate over the same key keeps its
// fingerprint, while a new key changes it.
std::optional<std::string> spki_fingerprint(std::string_view key_der) {
    KeyPtr key = read_key(key_der);
    if (!key) return std::nullopt;
    // A null pointer makes `i2d_PUBKEY` allocate the buffer itself; it must then go back through
    // `OPENSSL_free`.
    unsigned char* spki = nullptr;
    const int length = i2d_PUBKEY(key.get(), &spki);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::string fingerprint =
        hash::sha256_hex(std::string_view(reinterpret_cast<const char*>(spki), length));
    OPENSSL_free(spki);
    return fingerprint;
}

// Builds key and certificate in memory and writes no file. Names, validity, public key and
// extension must all be set before signing, because the signature covers them.
Result<TlsIdentity> generate_identity() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail(Errc::internal, openssl_error("key generation failed"));
    CertPtr cert(X509_new());
    if (!cert) return fail(Errc::internal, openssl_error("certificate allocation failed"));
    X509_set_version(cert.get(), X509_VERSION_3);
    {
        // A random positive serial, as certificate libraries make by default.
        BIGNUM* serial = BN_new();
        // 63 random bits stay below 2^63, so the serial fits in eight bytes without a sign bit.
        BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
        BN_free(serial);
    }
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20260101000000Z") != 1 ||
        ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "20460101000000Z") != 1)
        return fail(Errc::internal, openssl_error("certificate validity refused"));
    // This points into the certificate, so the entry added next changes the subject in place, and
    // `name` must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Wrenlo mobile link"), -1, -1,
                               0);
    // The issuer is a copy of the subject, as a self-signed certificate needs. It is taken after
    // the common name was added; earlier it would copy an empty name.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate serves as both issuer and subject of the extension's context, with no
    // request and no revocation list.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:wrenlo.local");
    if (!san) return fail(Errc::internal, openssl_error("subject alternative name refused"));
    // The certificate takes a copy (-1 appends it), so the original is freed right after.
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return fail(Errc::internal, openssl_error("certificate signing failed"));

    TlsIdentity identity;
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    if (length <= 0) return fail(Errc::internal, openssl_error("certificate encoding failed"));
    identity.cert_der.assign(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
    // Must be null again: with the old value, the next i2d call would write into the buffer just
    // freed instead of allocating one.
    der = nullptr;
    // A failed conversion counts as length 0 and so ends in the error below; freeing a null `info`
    // does nothing.
    length = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) return fail(Errc::internal, openssl_error("key encoding failed"));
    identity.key_der.assign(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    // Computed from the encoded bytes, not from `key`, so it goes the same way as for an identity
    // read from disk and also shows that the encoding can be read back.
    auto fingerprint = spki_fingerprint(identity.key_der);
    if (!fingerprint) return fail(Errc::internal, "key re-read failed");
    identity.fingerprint = std::move(*fingerprint);
    return identity;
}

Result<TlsIdentity> load_or_create_identity(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // A missing or unreadable file is no error here; it leads to a new identity, and with it a new
    // fingerprint.
    auto cert = read_file(folder / CERT_FILE);
    auto key = read_file(folder / KEY_FILE);
    if (cert && key && !cert->empty()) {
        auto fingerprint = spki_fingerprint(*key);
        // A crash between the two writes leaves a new key beside the older certificate: such a
        // pair would make every handshake fail, so both are made anew.
        if (fingerprint && cert_matches_key(*cert, *key))
            return TlsIdentity{std::move(*cert), std::move(*key), std::move(*fingerprint)};
    }
    auto made = generate_identity();
    if (!made) return std::unexpected(made.error());
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return fail(Errc::io, "create " + folder.string() + ": " + ec.message());
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    if (auto written = platform::write_file_atomic(folder / KEY_FILE, made->key_der, 0600);
        !written)
        return std::unexpected(written.error());
    if (auto written = platform::write_file_atomic(folder / CERT_FILE, made->cert_der, 0600);
        !written)
        return std::unexpected(written.error());
    return made;
}

Result<TlsIdentity> identity(MobileState& link, const std::filesystem::path& folder) {
    // Held while loading or generating, so two first callers cannot end up with different
    // identities. The result is a copy that stays valid without the lock.
    std::lock_guard guard(link.identity_mutex);
    if (link.tls_identity) return *link.tls_identity;
    auto loaded = load_or_create_identity(folder);
    if (!loaded) {
        applog::durable("[mobile] TLS identity not persisted (" + loaded.error().message +
                        ") \u2014 in memory only");
        // This identity is cached like a stored one, so the files are not tried again in this run.
        // Its fingerprint is lost at exit, and the next run presents another.
        loaded = generate_identity();
        if (!loaded) return std::unexpected(loaded.error());
    }
    link.tls_identity = std::make_shared<const TlsIdentity>(std::move(*loaded));
    return *link.tls_identity;
}

std::vector<std::string> lan_addresses() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return {};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // Connecting a datagram socket only chooses a route: nothing is sent.
    const bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    ::close(fd);
    // Without a route there is no local address to report; an empty list is an ordinary result
    // here, not an error.
    if (!routed) return {};
    const std::uint32_t address = ntohl(local.sin_addr.s_addr);
    if (address == 0 || (address >> 24) == 127) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return {};
    return {text};
}

void apply(const ServerState& state) {
    AppState* app = state.app();
    if (!app || !app->mobile) return;
    MobileState& link = *app->mobile;
    const bool on = link.enabled.load();
    // Held through the whole start, so two calls cannot both bind the port. `identity` takes its
    // own mutex inside this one, so code holding `identity_mutex` must not call `apply`.
    std::lock_guard guard(link.listener_mutex);
    if (!on) {
        // The exchange empties the link's handle first, so a second call with the switch off finds
        // nothing to stop and logs nothing.
        if (auto running = std::exchange(link.listener, nullptr)) {
            running.reset();
            applog::durable("[mobile] listener stopped");
        }
        link.listener_error.set(std::nullopt);
        return;
    }
    // A running listener is left as it is; a changed port setting is read only at the next start
    // after a stop.
    if (link.listener) return;
    const std::uint16_t wanted = mobile_port();
    // Every failed step ends here with the listener still unset, so the next `apply` tries the
    // start again from the beginning.
    const auto refuse = [&](const std::string& text) {
        applog::durable(fmt::format("[mobile] cannot listen on port {}: {}", wanted, text));
        link.listener_error.set(fmt::format("port {}: {}", wanted, text));
    };
    auto id = identity(link, state.options().app_support_dir);
    if (!id) return refuse(id.error().message);
    auto config = tls_config(*id);
    if (!config) return refuse(config.error().message);
    (void)install_id_of(state);
    auto router = std::make_shared<const Router>(mobile_router(state));
    auto running = serve_tls("0.0.0.0", wanted, std::move(*config), std::move(router));
    if (!running) return refuse(running.error().message);
    applog::durable(fmt::format("[mobile] listener on port {} (TLS)", (*running)->port()));
    // Cleared only once the listener runs, so an earlier failure stays visible while a new attempt
    // is under way.
    link.listener_error.set(std::nullopt);
    link.listener = std::shared_ptr<Running>(std::move(*running));
}

} // namespace server
