// Shared set-up of the Google tests: the local HTTPS stand-in as Google's accounts, token and
// Picker services, an in-memory credential store, and a recording opener that plays the browser.
#pragma once

#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/google/google_config.hpp"
#include "desktop/platform/credentials.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace google_tests {

/// The client of every test; never a real one.
inline constexpr const char* CLIENT_ID = "test-client.apps.example";
inline constexpr const char* CLIENT_SECRET = "test-secret-value";

/// An in-memory credential store for the scope.
struct MemoryCredentials {
    MemoryCredentials() : store(platform::credentials::memory_store()) {
        platform::credentials::set_store_for_tests(store);
    }
    ~MemoryCredentials() { platform::credentials::set_store_for_tests(nullptr); }
    std::shared_ptr<platform::credentials::Store> store;
};

/// The stand-in as every Google service, and the client variables.
class GoogleService {
public:
    GoogleService() {
        env_.set("WRENLO_CA_FILE", server.ca().string())
            .set("WRENLO_GOOGLE_ACCOUNTS", server.root())
            .set("WRENLO_GOOGLE_TOKEN", server.root())
            .set("WRENLO_GOOGLE_PICKER", server.root())
            .set("WRENLO_GOOGLE_CLIENT_ID", CLIENT_ID)
            .set("WRENLO_GOOGLE_CLIENT_SECRET", CLIENT_SECRET);
    }
    server::Config config() const { return server::read_config({}); }
    testing_support::ScopedEnv& env() { return env_; }
    /// The requests to `path` so far.
    std::vector<nlohmann::json> requests_to(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (auto& r : server.requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }

    testing_support::ResourceServer server;

private:
    testing_support::ScopedEnv env_;
};

/// The query pairs of `url`, decoded as a form.
inline std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return out;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& p : parsed->params(form))
        out[p.key] = p.value;
    return out;
}

/// The address a launcher page sends the browser to; empty when it names none.
inline std::string launcher_url(const std::string& page) {
    const auto at = page.find("url=");
    if (at == std::string::npos) return {};
    std::string url = page.substr(at + 4, page.find('"', at) - at - 4);
    for (std::size_t amp; (amp = url.find("&amp;")) != std::string::npos;)
        url.replace(amp, 5, "&");
    return url;
}

/// An "xdg-open" first on PATH that writes the path it receives, and a copy of that file, into
/// its folder: the browser of the tests.
class RecordingOpener {
public:
    RecordingOpener() {
        const auto script = dir_ / "xdg-open";
        testing_support::write_file(
            script, "#!/bin/sh\ncp \"$1\" \"" + (dir_ / "page.html").string() +
                        "\"\nprintf '%s' \"$1\" > \"" + (dir_ / "opened.tmp").string() +
                        "\"\nmv \"" + (dir_ / "opened.tmp").string() + "\" \"" +
                        (dir_ / "opened").string() + "\"\n");
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        env_.set("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    bool opened() const { return std::filesystem::exists(dir_ / "opened"); }
    /// The folder of the opener, to put first on another program's PATH.
    std::filesystem::path folder() const { return dir_.path(); }
    /// The path the opener received (waits for it).
    std::string opened_path() const {
        EXPECT_TRUE(testing_support::wait_until([&] { return opened(); }));
        return testing_support::read_file(dir_ / "opened");
    }
    /// The address of the page the opener received, from its launcher file.
    std::string launched_url() const {
        (void)opened_path();
        return launcher_url(testing_support::read_file(dir_ / "page.html"));
    }

private:
    testing_support::TempDir dir_;
    testing_support::ScopedEnv env_;
};

/// Plays the browser's redirect to the loopback listener of `redirect_uri` with `query`.
inline test_http::Answer redirect(const std::string& redirect_uri, const std::string& query) {
    const auto port =
        static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)));
    return test_http::fetch(port, "GET", "/?" + query);
}

} // namespace google_tests
