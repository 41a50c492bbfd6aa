// Secrets on Linux: the Secret Service through libsecret (schema "org.freedesktop.Secret.Generic",
// attributes "service" and "username") when the session bus is there, else a private file.
#include "desktop/platform/credentials.hpp"

#include "core/applog/applog.hpp"
#include "core/common/percent.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/folders.hpp"
#include "desktop/platform/env.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform::credentials {
namespace {

const SecretSchema* schema() {
    // Items stored by other tools under the same attributes are found too.
    static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &generic;
}

// Whether a session bus can be reached without starting one: its address is given, or the
// per-user bus socket lies in the runtime folder.
bool session_bus_present() {
    if (auto address = env_text("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
        return true;
    auto runtime = env_text("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return false;
    struct stat info {};
    return ::stat((std::filesystem::path(*runtime) / "bus").c_str(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

// libsecret keeps the bus connection for the process; losing the bus must not end the program.
void keep_running_without_bus() {
    static std::once_flag once;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        if (error) g_error_free(error);
    });
}

std::string taken_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return text;
}

Result<std::optional<std::string>> service_load(std::string_view service, std::string_view user) {
    keep_running_without_bus();
    const std::string s(service), u(user);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                               "username", u.c_str(), nullptr);
    if (error) return fail(Errc::unavailable, "Secret Service: " + taken_message(error));
    if (!found) return std::optional<std::string>();
    std::string secret(found);
    secret_password_free(found);
    return std::optional<std::string>(std::move(secret));
}

Result<void> service_store(std::string_view service, std::string_view user,
                           std::string_view secret) {
    keep_running_without_bus();
    const std::string s(service), u(user), value(secret);
    const std::string label = "Wrenlo: " + s + " (" + u + ")";
    GError* error = nullptr;
    const gboolean done = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
        "service", s.c_str(), "username", u.c_str(), nullptr);
    if (error || !done) return fail(Errc::unavailable, "Secret Service: " + taken_message(error));
    return {};
}

Result<void> service_remove(std::string_view service, std::string_view user) {
    keep_running_without_bus();
    const std::string s(service), u(user);
    GError* error = nullptr;
    (void)secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "username",
                                     u.c_str(), nullptr);
    if (error) return fail(Errc::unavailable, "Secret Service: " + taken_message(error));
    return {};
}

Result<std::optional<std::string>> file_load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(Errc::io, path.string() + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(Errc::io, path.string() + ": read error");
    return std::optional<std::string>(text.str());
}

// Creates `folder` and the folders above it that are missing; each folder made here and
// `folder` itself get mode 0700.
Result<void> private_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> narrowed{folder};
    std::error_code ec;
    for (auto up = folder.parent_path(); !up.empty() && up != up.parent_path();
         up = up.parent_path()) {
        if (std::filesystem::exists(up, ec)) break;
        narrowed.push_back(up);
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Errc::io, folder.string() + ": " + ec.message());
    for (const auto& made : narrowed)
        if (::chmod(made.c_str(), 0700) != 0)
            return fail(Errc::io, made.string() + ": " + std::strerror(errno));
    return {};
}

Result<void> file_store(const std::filesystem::path& path, std::string_view service,
                        std::string_view secret) {
    if (auto folder = private_folder(path.parent_path()); !folder) return folder;
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    if (auto written = platform::write_file_atomic(path, secret, 0600); !written) return written;
    if (::chmod(path.c_str(), 0600) != 0)
        return fail(Errc::io, path.string() + ": " + std::strerror(errno));
    if (!existed)
        applog::durable("[credentials] no Secret Service on the session bus: " +
                        std::string(service) + " kept in " + path.string() + " (mode 0600)");
    return {};
}

Result<void> file_remove(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return fail(Errc::io, path.string() + ": " + ec.message());
    return {};
}

class SystemStore final : public Store {
public:
    Result<std::optional<std::string>> load(std::string_view service,
                                            std::string_view user) override {
        std::lock_guard lock(mutex_);
        std::optional<Error> failed;
        if (session_bus_present()) {
            auto found = service_load(service, user);
            if (found && *found) return found;
            if (!found) failed = found.error();
        }
        auto kept = file_load(entry_file(service, user));
        if (kept && *kept) return kept;
        if (!kept) return kept;
        if (failed) return std::unexpected(*failed);
        return std::optional<std::string>();
    }

    Result<void> store(std::string_view service, std::string_view user,
                       std::string_view secret) override {
        std::lock_guard lock(mutex_);
        const auto path = entry_file(service, user);
        std::string refused;
        if (session_bus_present()) {
            auto stored = service_store(service, user, secret);
            // One place per secret: a file left from a time without the Secret Service goes.
            if (stored) {
                (void)file_remove(path);
                return {};
            }
            refused = stored.error().message + "; ";
        }
        auto written = file_store(path, service, secret);
        if (!written) return fail(written.error().code, refused + written.error().message);
        return {};
    }

    Result<void> remove(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        Result<void> first;
        if (session_bus_present()) first = service_remove(service, user);
        auto removed = file_remove(entry_file(service, user));
        if (!first) return first;
        return removed;
    }

private:
    std::mutex mutex_;
};

class MemoryStore final : public Store {
public:
    Result<std::optional<std::string>> load(std::string_view service,
                                            std::string_view user) override {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key(service, user));
        if (it == entries_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<void> store(std::string_view service, std::string_view user,
                       std::string_view secret) override {
        std::lock_guard lock(mutex_);
        entries_[key(service, user)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        entries_.erase(key(service, user));
        return {};
    }

private:
    static std::string key(std::string_view service, std::string_view user) {
        return std::string(user) + '\n' + std::string(service);
    }
    std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};

std::mutex current_mutex;
std::shared_ptr<Store>& current_slot() {
    static std::shared_ptr<Store> slot;
    return slot;
}

std::shared_ptr<Store> current() {
    static const std::shared_ptr<Store> system = std::make_shared<SystemStore>();
    std::lock_guard lock(current_mutex);
    return current_slot() ? current_slot() : system;
}

} // namespace

std::filesystem::path entry_file(std::string_view service, std::string_view user) {
    return platform::config_base_dir() / "io.vuda.Wrenlo" / "credentials" /
           (common::percent_encoded(user) + "." + common::percent_encoded(service));
}

Result<std::optional<std::string>> load(std::string_view service, std::string_view user) {
    return current()->load(service, user);
}

Result<void> store(std::string_view service, std::string_view user, std::string_view secret) {
    return current()->store(service, user, secret);
}

Result<void> remove(std::string_view service, std::string_view user) {
    return current()->remove(service, user);
}

std::shared_ptr<Store> memory_store() {
    return std::make_shared<MemoryStore>();
}

void set_store_for_tests(std::shared_ptr<Store> store) {
    std::lock_guard lock(current_mutex);
    current_slot() = std::move(store);
}

} // namespace platform::credentials
