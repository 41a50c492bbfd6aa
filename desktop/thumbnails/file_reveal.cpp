// Revealing files through the platform's file manager, replaceable for tests.
#include "desktop/thumbnails/file_reveal.hpp"

#include "desktop/platform/file_manager.hpp"

#include <mutex>

namespace server {
namespace {

// Shows a file through an installed revealer or, when none is set, the platform's file manager;
// one mutex guards the shared revealer slot for both the setter and the reader.
std::mutex& revealer_mutex() {
    static std::mutex mutex;
    return mutex;
}

FileRevealer& installed_revealer() {
    static FileRevealer revealer;
    return revealer;
}

bool has_control_character(const std::filesystem::path& path) {
    for (unsigned char c : path.native())
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

} // namespace

void reveal_in_explorer(const std::filesystem::path& path) {
    std::error_code ec;
    if (has_control_character(path) || !std::filesystem::is_regular_file(path, ec)) return;
    // The callback is copied under the lock and run after its release, so a revealer that itself
    // calls set_file_revealer does not deadlock on the mutex.
    FileRevealer revealer;
    {
        std::lock_guard lock(revealer_mutex());
        revealer = installed_revealer();
    }
    if (revealer) {
        revealer(path);
        return;
    }
    (void)platform::show_in_file_manager(std::filesystem::absolute(path, ec));
}

void set_file_revealer(FileRevealer revealer) {
    std::lock_guard lock(revealer_mutex());
    installed_revealer() = std::move(revealer);
}

} // namespace server
