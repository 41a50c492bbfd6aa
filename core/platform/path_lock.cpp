// Process-wide table of per-path mutexes; entries disappear when their last holder leaves.
#include "core/platform/path_lock.hpp"

#include <map>
#include <string>

namespace platform {

// Gives each path one shared mutex, found through a table of weak pointers. The table owns
// nothing: the `PathLock` objects keep an entry alive, and the last to leave removes it.
struct PathLock::Entry {
    std::mutex mutex;
    std::string key;
};

namespace {

std::mutex table_mutex;
std::map<std::string, std::weak_ptr<PathLock::Entry>>& table() {
    static std::map<std::string, std::weak_ptr<PathLock::Entry>> t;
    return t;
}

std::string key_of(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return (ec ? path : abs).lexically_normal().string();
}

} // namespace

PathLock::PathLock(const std::filesystem::path& path) {
    const std::string key = key_of(path);
    {
        std::lock_guard guard(table_mutex);
        auto& slot = table()[key];
        entry_ = slot.lock();
        if (!entry_) {
            entry_ = std::make_shared<Entry>();
            entry_->key = key;
            slot = entry_;
        }
    }
    // Taken after `table_mutex` is released, so waiting for one path does not hold up the others.
    // The mutex is not recursive: a thread must not lock a path it already holds.
    lock_ = std::unique_lock(entry_->mutex);
}

PathLock::~PathLock() {
    lock_.unlock();
    std::lock_guard guard(table_mutex);
    // The key is copied because the reset below may destroy the entry. Resetting under
    // `table_mutex` keeps a new holder from picking up the entry between the expiry check and the
    // erase.
    const std::string key = entry_->key;
    entry_.reset();
    auto it = table().find(key);
    if (it != table().end() && it->second.expired()) table().erase(it);
}

} // namespace platform
