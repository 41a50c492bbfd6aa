// Folder listings by stem, a few folders kept at a time.
#include "core/xmp/stem_listing.hpp"

#include "core/xmp/sidecar_owner.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace xmp {

namespace {

/// A folder changed this recently may change again within the same timestamp tick.
constexpr std::int64_t settled_ns = 3'000'000'000;
// Bounds the cache; a lookup scans at most this many entries, so a plain deque is enough.
constexpr std::size_t kept_folders = 8;

// Device, inode and modification time are compared together with the path, so another folder put
// at the same path is not mistaken for the listed one.
struct FolderListing {
    std::string folder;
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_ns = 0;
    std::vector<std::pair<std::string, std::string>> by_stem; ///< (stem, name), sorted
};

std::mutex listings_mutex;
std::deque<std::shared_ptr<const FolderListing>> listings; ///< most recent first

std::int64_t ns_of(const struct ::timespec& t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::shared_ptr<const FolderListing> read_listing(const std::string& folder,
                                                  const struct ::stat& st) {
    auto out = std::make_shared<FolderListing>();
    out->folder = folder;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->mtime_ns = ns_of(st.st_mtim);
    out->by_stem = photos_by_stem(folder);
    return out;
}

// Returns null when the path cannot be examined or is no folder. The lock is released while the
// folder is read, so two threads may read the same folder at once; each gets a valid listing.
std::shared_ptr<const FolderListing> listing_of(const std::string& folder) {
    struct ::stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    {
        std::lock_guard lock(listings_mutex);
        for (const auto& kept : listings) {
            if (kept->folder == folder && kept->dev == st.st_dev && kept->ino == st.st_ino &&
                kept->mtime_ns == ns_of(st.st_mtim))
                return kept;
        }
    }
    // `st` was taken before the reading. A change made meanwhile gives the folder a newer time
    // than the one stored, so the next lookup misses and reads again.
    auto fresh = read_listing(folder, st);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // With a folder changed 1 s ago the listing is returned but not kept; at 3 s or more it is
    // kept. A modification time in the future gives a negative age and is not kept either.
    if (now_ns - fresh->mtime_ns >= settled_ns) {
        std::lock_guard lock(listings_mutex);
        // Drops the outdated listing of this folder, or one that another thread stored meanwhile,
        // so that a folder has one entry.
        std::erase_if(listings, [&](const auto& kept) { return kept->folder == folder; });
        listings.push_front(fresh);
        // Hits do not reorder the deque, so the entry dropped is the one read longest ago, even if
        // it was used recently.
        if (listings.size() > kept_folders) listings.pop_back();
    }
    return fresh;
}

} // namespace

std::vector<std::pair<std::string, std::string>>
photos_by_stem(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> by_stem;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A separate error code keeps a failed type query on one entry from ending the loop, which
        // stops on `ec`.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (!is_photo_name(name)) continue;
        std::string stem(stem_of_name(name));
        by_stem.emplace_back(std::move(stem), std::move(name));
    }
    // Pairs sort by stem, then name, which puts photos of one stem side by side; the binary search
    // in `stem_photos_in` depends on it.
    std::ranges::sort(by_stem);
    return by_stem;
}

std::vector<std::string> stem_photos_in(const std::filesystem::path& folder,
                                        std::string_view stem, const std::string& self) {
    // `self` goes in before the folder is consulted, so it is returned even when the folder cannot
    // be listed or no longer holds it.
    std::vector<std::string> names{self};
    const auto listing = listing_of(folder.empty() ? std::string(".") : folder.string());
    if (!listing) return names;
    const auto range = std::ranges::equal_range(
        listing->by_stem, stem, {}, [](const auto& entry) { return std::string_view(entry.first); });
    for (const auto& [entry_stem, name] : range) {
        if (name != self) names.push_back(name);
    }
    return names;
}

} // namespace xmp
