// The album picker's tree from the album cache, the background count that fills the cache (at
// most one at a time, reused for 600 s), and GET "/source/lrcloud/albums".
#include "core/common/text.hpp"
#include "desktop/lrcloud/cloud_routes.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

namespace server {
namespace {

using nlohmann::json;

/// The page's estimate of one photo's download size in bytes.
constexpr std::uint64_t APPROX_BYTES_PER_PHOTO = 350000;
/// A count is reused while it is at most this many seconds old.
constexpr std::uint64_t COUNT_FRESH_SECS = 600;
/// Album member listings run at once during a count.
constexpr std::size_t ALBUM_LISTINGS_AT_ONCE = 6;

// Compares lowercased names, so "alps" and "Alps" tie and a stable sort leaves them in their
// incoming order.
bool lower_name_before(const Album& a, const Album& b) {
    return common::lower_unicode(a.name) < common::lower_unicode(b.name);
}

// The results of a count's album listings, in album order; filled by up to six threads that may
// outlive the count that started them.
struct AlbumTally {
    // Guards `next` and `results`. `ids` is filled before the first thread starts and does not
    // change afterwards, so it is read without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ids;
    // Index of the next album nobody has claimed.
    std::size_t next = 0;
    // One slot per entry of `ids`; an empty slot means that listing has not ended yet.
    std::vector<std::optional<ApiResult<void>>> results;
};

// Body of one listing thread: it claims albums until none are left. std::thread copies its
// arguments, so `state` refers to the thread's own copy, and the shared tally stays valid after
// `count_albums` has returned early.
void run_album_listings(const ServerState& state, Client api, std::string catalog,
                        std::uint64_t generation, std::shared_ptr<AlbumTally> tally) {
    LrCloudState* cloud = cloud_state(state);
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard lock(tally->mutex);
            if (tally->next >= tally->ids.size()) return;
            // Claiming under the lock gives each album to one thread: with three ids and `next` at
            // 2, this thread takes index 2 and the following claim finds nothing.
            index = tally->next++;
        }
        const std::string& album = tally->ids[index];
        auto members = api.album_asset_ids(catalog, album, never());
        if (members && cloud) {
            std::lock_guard lock(cloud->albums_mutex);
            // A count begun for an earlier generation must not write into a cache that has since
            // been reset.
            if (cloud->albums.generation == generation)
                cloud->albums.counts[album] = members->size();
        }
        {
            // The slot is filled on failure too, because `count_albums` waits for it and would
            // otherwise hang.
            std::lock_guard lock(tally->mutex);
            tally->results[index] = members ? ApiResult<void>{}
                                            : ApiResult<void>(std::unexpected(members.error()));
        }
        tally->changed.notify_all();
    }
}

// Photos in the local mirror that are not marked deleted; 0 when there is no database or the query
// fails. It takes the writer lock itself, so a caller must not already hold it.
std::uint64_t mirror_total(const ServerState& state, const std::string& catalog) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    auto writer = app->db.writer.lock();
    auto rows = writer->execute("SELECT COUNT(*) FROM lrcloud_assets WHERE catalog_id = ? AND "
                                "NOT COALESCE(deleted, FALSE)",
                                {catalog});
    if (!rows || rows->row_count() == 0) return 0;
    const auto count = rows->get_int64(0, 0).value_or(0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

} // namespace

// Builds one album with its subtree. A set's count is the sum of its children: children with 3 and
// 4 give 7, a set without children gives 0, and one child still uncounted makes the set null. A
// plain album takes its count from the cache, or null until its listing is in.
json album_node(const AlbumsCache& cache, const Album& album) {
    json children = json::array();
    // The children's counts add up while every child has one.
    bool summed = true;
    std::uint64_t sum = 0;
    // Children keep the cache's order, which `count_albums` has sorted by name.
    for (const Album& child : cache.albums) {
        if (child.parent != album.id) continue;
        json node = album_node(cache, child);
        if (summed && node["count"].is_number())
            sum += node["count"].get<std::uint64_t>();
        else
            summed = false;
        children.push_back(std::move(node));
    }
    json count = nullptr;
    if (album.is_set) {
        if (summed) count = sum;
    } else if (auto found = cache.counts.find(album.id); found != cache.counts.end()) {
        count = found->second;
    }
    return {{"id", album.id},
            {"title", album.name},
            {"isFolder", album.is_set},
            {"count", count},
            {"children", std::move(children)}};
}

// Needs a cache that does not change meanwhile: the caller passes a private copy or holds
// `albums_mutex`.
json albums_json(const AlbumsCache& cache) {
    std::set<std::string, std::less<>> ids;
    for (const Album& album : cache.albums)
        ids.insert(album.id);
    std::vector<const Album*> roots;
    // An album whose parent is not in the list becomes a root; otherwise it would vanish from the
    // tree.
    for (const Album& album : cache.albums)
        if (!album.parent || !ids.contains(*album.parent)) roots.push_back(&album);
    std::stable_sort(roots.begin(), roots.end(), [](const Album* a, const Album* b) {
        // At the top level, sets come before plain albums.
        if (a->is_set != b->is_set) return a->is_set;
        return lower_name_before(*a, *b);
    });
    json nodes = json::array();
    for (const Album* root : roots)
        nodes.push_back(album_node(cache, *root));
    return {{"ok", true},
            {"albums", std::move(nodes)},
            {"libraryTotal", cache.library_total ? json(*cache.library_total) : json()},
            {"counting", cache.counting},
            {"approxBytesPerPhoto", APPROX_BYTES_PER_PHOTO}};
}

// Runs a whole count: it fetches the album list, starts the member listings, brings the mirror up
// to date for the library total, then waits for the listings. The cache fills step by step, so the
// picker can show partial numbers.
ApiResult<void> count_albums(const ServerState& state, std::uint64_t generation) {
    LrCloudState* cloud = cloud_state(state);
    auto api = client(state);
    if (cloud == nullptr || !api) return std::unexpected(ApiError::of(ApiError::Kind::SignInRequired));
    auto catalog = api->catalog_id(never());
    if (!catalog) return std::unexpected(catalog.error());
    auto albums = api->albums(*catalog, never());
    if (!albums) return std::unexpected(albums.error());
    std::stable_sort(albums->begin(), albums->end(), lower_name_before);
    {
        std::lock_guard lock(cloud->albums_mutex);
        // The cache was reset while the list was being fetched. The result returned here has no
        // effect, since `start_counting` makes the same generation check.
        if (cloud->albums.generation != generation) return {};
        cloud->albums.catalog_id = *catalog;
        // Published before any album is counted, so the tree can already be shown with null
        // counts.
        cloud->albums.albums = *albums;
    }

    auto tally = std::make_shared<AlbumTally>();
    for (const Album& album : *albums)
        if (!album.is_set) tally->ids.push_back(album.id);
    // Sized before the threads start, because they write to the slots by index.
    tally->results.resize(tally->ids.size());
    // Two albums get two threads and forty get six; with none, no thread starts and the wait below
    // ends at once.
    const std::size_t threads = std::min(ALBUM_LISTINGS_AT_ONCE, tally->ids.size());
    for (std::size_t i = 0; i < threads; ++i)
        std::thread(run_album_listings, state, *api, *catalog, generation, tally).detach();

    auto listed = sync_listing(state, *api, *catalog, never(), {});
    if (!listed) return listed;
    // Read after the sync, so the total includes what the listing just brought in.
    const std::uint64_t total = mirror_total(state, *catalog);
    {
        std::lock_guard lock(cloud->albums_mutex);
        if (cloud->albums.generation == generation) cloud->albums.library_total = total;
    }
    std::unique_lock lock(tally->mutex);
    // Waits in album order, so with failures at 1 and 4 the error of 1 is returned, whichever came
    // first. Listings still running then finish on their own.
    for (std::size_t i = 0; i < tally->results.size(); ++i) {
        tally->changed.wait(lock, [&] { return tally->results[i].has_value(); });
        if (!*tally->results[i]) return *tally->results[i];
    }
    return {};
}

// Starts a count in the background and returns at once; false when one is already under way or
// there is no cloud state.
bool start_counting(const ServerState& state) {
    LrCloudState* cloud = cloud_state(state);
    if (cloud == nullptr) return false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(cloud->albums_mutex);
        // Test and set happen under one lock, so two requests arriving together cannot both start
        // a count.
        if (cloud->albums.counting) return false;
        cloud->albums.counting = true;
        cloud->albums.error.reset();
        generation = cloud->albums.generation;
    }
    std::thread([state, generation] {
        auto counted = count_albums(state, generation);
        LrCloudState* held = cloud_state(state);
        if (held == nullptr) return;
        std::lock_guard lock(held->albums_mutex);
        // A connect or disconnect emptied the cache meanwhile: this count is not its.
        if (held->albums.generation != generation) return;
        held->albums.counting = false;
        if (counted) {
            held->albums.counted_at = held->now();
            return;
        }
        if (counted.error().kind == ApiError::Kind::SignInRequired) set_connected(state, false);
        held->albums.error = api_error_code(counted.error());
        // Zero stands for no usable count, so the next request starts a new one.
        held->albums.counted_at = 0;
    }).detach();
    return true;
}

Result<Response> handle_albums(ServerState& state, const Request&) {
    auto reply = [](const json& body) { return Response::json(200, body.dump()); };
    if (!import_on(state, source::SourceKind::lrcloud))
        return reply(forbidden_source(source::SourceKind::lrcloud));
    LrCloudState* cloud = cloud_state(state);
    if (cloud == nullptr || !cloud->connected.get())
        return reply({{"ok", false}, {"error", "lrcloud_not_connected"}});
    AlbumsCache copy;
    {
        std::lock_guard lock(cloud->albums_mutex);
        copy = cloud->albums;
    }
    bool fresh = false;
    if (copy.counted_at != 0) {
        const std::uint64_t now = cloud->now();
        // A count from 1000 is fresh up to 1600 and stale at 1601. If the clock has gone back, the
        // age is taken as 0 instead of wrapping round.
        fresh = (now > copy.counted_at ? now - copy.counted_at : 0) <= COUNT_FRESH_SECS;
    }
    const bool started = !fresh && !copy.counting && start_counting(state);
    // The copy was taken before `start_counting` cleared the error, so a failed count is still
    // reported once while its replacement is already running.
    if (copy.error) return reply({{"ok", false}, {"error", *copy.error}});
    // The count this call started answers as under way even when it has already ended: a
    // failed one must not read as a finished count of an empty library; the next call tells.
    if (started) {
        copy.counting = true;
        return reply(albums_json(copy));
    }
    // Nothing was started here, so the live cache is read again to pick up counts that arrived
    // since the copy.
    std::lock_guard lock(cloud->albums_mutex);
    return reply(albums_json(cloud->albums));
}

} // namespace server
