// Shared set-up of the cloud link tests: the local HTTPS stand-in as the cloud API and identity
// service, a full server state over a migrated database, its route table, and a desktop whose
// opener records what it is given.
#pragma once

#include "desktop/batch/batch_state.hpp"
#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/tests/lrcloud/lrcloud_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace lrcloud_tests {

/// The redirect of the tests: a custom scheme, as the service's redirects are.
inline const std::string REDIRECT_URI =
    "adobe+0123456789abcdef0123456789abcdef01234567://adobeid/test-cloud-client";

/// Records every target it is asked to open.
class RecordingDesktop final : public platform::DesktopServices {
public:
    Result<platform::DialogAnswer> file_dialog(const platform::DialogRequest&) override {
        return platform::DialogAnswer();
    }
    Result<void> open(const std::string& target) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(target);
        return {};
    }
    Result<void> show_in_file_manager(const std::filesystem::path&) override { return {}; }
    std::optional<double> text_scaling_factor() override { return std::nullopt; }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

inline nlohmann::json answer(int status, std::string body = "") {
    return {{"status", status}, {"body", std::move(body)}};
}

/// The stand-in, a server state (with `connected` stored beforehand when given), its routes.
class CloudLink {
public:
    explicit CloudLink(std::optional<std::string> connected = std::nullopt) {
        server_tests::test_home();
        cloud.env()
            .set("XDG_RUNTIME_DIR", runtime_.path().string())
            .set("WRENLO_ADOBE_REDIRECT_URI", REDIRECT_URI)
            .set("WRENLO_LRCLOUD_WEB", cloud.server.root() + "web");
        if (connected) db_.set("lrcloud_connected", *connected);
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        options.desktop = desktop;
        created_.emplace(db_.create({}, std::move(options)));
        router_.emplace(server::build_router(created_->state));
        server::set_import_on(state(), source::SourceKind::lrcloud, true);
        // The link's clock stands still unless a test moves it.
        this->cloud_state().now = [this] { return clock.load(); };
    }
    ~CloudLink() {
        // Counts still running hold the state: they end before the stand-in goes.
        wait_for_count();
        end_scans();
    }
    /// Cancels the running batch and waits until no cloud scan runs.
    void end_scans() const {
        EXPECT_TRUE(testing_support::wait_until([&] {
            {
                std::lock_guard lock(app().work.batch_mutex);
                if (app().work.batch.active()) app().work.batch.control = server::BatchControl::cancel;
            }
            return server::scans_running() == 0;
        }));
    }

    const server::ServerState& state() const { return created_->state; }
    server::LrCloudState& cloud_state() const {
        return *server::cloud_state(state());
    }
    server::AppState& app() const { return *state().app(); }

    nlohmann::json call(const std::string& method, const std::string& path,
                        const std::string& body = {}) {
        server::Headers headers;
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        auto res = server_tests::call(*router_, method, path, headers, body);
        EXPECT_EQ(res.status, 200) << path << ": " << res.body;
        return nlohmann::json::parse(res.body, nullptr, false);
    }
    /// A valid access token in memory, as after a sign-in.
    void sign_in() const {
        cloud_state().tokens->set_in_memory({"at", std::nullopt, server::unix_seconds_now() + 86400});
    }
    std::string setting(std::string_view key) const {
        return state().hooks().get_setting(key, "<unset>").value_or("?");
    }
    nlohmann::json sql(const std::string& text, const std::vector<db::Param>& params = {}) const {
        auto writer = app().db.writer.lock();
        auto rows = writer->execute(text, params);
        EXPECT_TRUE(rows) << text << ": " << (rows ? "" : rows.error().message);
        nlohmann::json out = nlohmann::json::array();
        if (!rows) return out;
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (std::size_t c = 0; c < rows->column_count(); ++c) {
                const db::Value& v = rows->at(r, c);
                if (auto b = std::get_if<bool>(&v)) row.push_back(*b);
                else if (auto i = std::get_if<std::int64_t>(&v)) row.push_back(*i);
                else if (auto d = std::get_if<double>(&v)) row.push_back(*d);
                else if (auto t = std::get_if<std::string>(&v)) row.push_back(*t);
                else row.push_back(nullptr);
            }
            out.push_back(std::move(row));
        }
        return out;
    }
    server::AlbumsCache cache() const {
        std::lock_guard lock(cloud_state().albums_mutex);
        return cloud_state().albums;
    }
    /// Waits until no count runs.
    void wait_for_count() const {
        EXPECT_TRUE(testing_support::wait_until([&] { return !cache().counting; }));
    }

    CloudService cloud;
    MemoryCredentials credentials;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::atomic<std::uint64_t> clock{1'000'000};

private:
    testing_support::TempDir runtime_;
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace lrcloud_tests
