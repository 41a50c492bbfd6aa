// The one store of secrets kept for the user (refresh tokens of connected accounts), keyed by a
// service name and a user name: the desktop's Secret Service, else a private file per entry.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::credentials {

/// Where secrets are kept. The system's store is used unless a test swapped in another.
class Store {
public:
    virtual ~Store() = default;
    /// The secret of (service, user), nothing when none is kept. Fails with the store's text
    /// when it could not be asked and nothing was found.
    virtual Result<std::optional<std::string>> load(std::string_view service,
                                                    std::string_view user) = 0;
    /// Keeps `secret` for (service, user), replacing an earlier one. Fails with the store's
    /// (or the system's) text when it could not be kept anywhere.
    virtual Result<void> store(std::string_view service, std::string_view user,
                               std::string_view secret) = 0;
    /// Forgets (service, user) wherever it is kept; an entry that is not there is no failure.
    /// Fails with the first store's text that could not forget it.
    virtual Result<void> remove(std::string_view service, std::string_view user) = 0;
};

/// The secret of (service, user) from the Secret Service first, then from the private file.
/// Nothing when neither holds one; fails only when nothing was found and a store failed.
Result<std::optional<std::string>> load(std::string_view service, std::string_view user);

/// Keeps the secret in the Secret Service when the session bus has one; otherwise (or when it
/// refuses) in the private file `entry_file(service, user)` (mode 0600, folders 0700, written
/// whole), with one durable log line naming the file when it is created. Fails with the
/// Secret Service's and the file system's texts when neither could keep it.
Result<void> store(std::string_view service, std::string_view user, std::string_view secret);

/// Removes the entry from the Secret Service and the private file. Fails with the first
/// failure's text; both are tried.
Result<void> remove(std::string_view service, std::string_view user);

/// The private file of an entry: "$XDG_CONFIG_HOME/io.vuda.Wrenlo/credentials/<user>.<service>"
/// (default ~/.config), every byte outside letters, digits, "-", ".", "_" and "~" written as %XX.
std::filesystem::path entry_file(std::string_view service, std::string_view user);

/// A store in memory, for tests.
std::shared_ptr<Store> memory_store();

/// Makes `store` the store of every later call; null restores the system's. For tests.
void set_store_for_tests(std::shared_ptr<Store> store);

} // namespace platform::credentials
