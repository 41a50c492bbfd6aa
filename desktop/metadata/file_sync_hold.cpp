// Photos held by a running validation or box edit, and the per-thread notice of a failed file write.
#include "desktop/metadata/file_sync_hold.hpp"

#include <algorithm>
#include <mutex>

namespace server {

namespace {

std::mutex held_mutex;
std::vector<std::string> held_photos; // one entry per live hold that lists the photo

thread_local FileWriteWatch* current_watch = nullptr;

} // namespace

FileSyncHold::FileSyncHold(std::vector<std::string> lr_ids) : lr_ids_(std::move(lr_ids)) {
    std::lock_guard lock(held_mutex);
    held_photos.insert(held_photos.end(), lr_ids_.begin(), lr_ids_.end());
}

FileSyncHold::~FileSyncHold() {
    std::lock_guard lock(held_mutex);
    for (const std::string& lr_id : lr_ids_)
        if (auto it = std::ranges::find(held_photos, lr_id); it != held_photos.end())
            held_photos.erase(it);
}

bool file_sync_held(std::string_view lr_id) {
    std::lock_guard lock(held_mutex);
    return std::ranges::find(held_photos, lr_id) != held_photos.end();
}

FileWriteWatch::FileWriteWatch() : outer_(current_watch) {
    current_watch = this;
}

FileWriteWatch::~FileWriteWatch() {
    if (failed_ && outer_ != nullptr) outer_->fail();
    current_watch = outer_;
}

void note_file_sync_failure() {
    if (current_watch != nullptr) current_watch->fail();
}

} // namespace server
