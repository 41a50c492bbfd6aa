// Photos held by a running validation or box edit, the per-thread notice of a failed file write
// and the failures a backlog pass has told.
#include "desktop/metadata/file_sync_hold.hpp"

#include <algorithm>
#include <mutex>

namespace server {

namespace {

std::mutex held_mutex;
std::vector<std::string> held_photos; // one entry per live hold that lists the photo

thread_local FileWriteWatch* current_watch = nullptr;
thread_local FileSyncLogOnce* current_log_once = nullptr;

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

FileSyncLogOnce::FileSyncLogOnce() : outer_(current_log_once) {
    current_log_once = this;
}

FileSyncLogOnce::~FileSyncLogOnce() {
    current_log_once = outer_;
}

bool FileSyncLogOnce::first(std::string_view path) {
    if (std::ranges::find(told_, path) != told_.end()) return false;
    told_.emplace_back(path);
    return true;
}

bool log_file_sync_failure(std::string_view path) {
    return current_log_once == nullptr || current_log_once->first(path);
}

} // namespace server
