// The scan of a cloud source: the values its threads share, the queue from the lister to the
// workers, the workers themselves, the camera metadata of a rendition and the hi-res re-fetch.
#pragma once

#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/ingest/skip_tally.hpp"
#include "desktop/lrcloud/api.hpp"
#include "desktop/server/server_state.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace server {

/// Unbounded queue of assets: sending never waits; receivers see the end once every sender
/// has closed its side and the queue is drained.
class AssetQueue {
public:
    explicit AssetQueue(std::size_t senders = 1) : senders_(senders) {}
    void send(server::CloudAsset asset);
    /// One sender is done.
    void close_sender();
    enum class Wait { got, timed_out, ended };
    Wait receive_for(std::chrono::milliseconds limit, server::CloudAsset& out);
    /// Every sender has closed and nothing is left.
    bool ended();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<server::CloudAsset> items_;
    std::size_t senders_;
};

/// What the lister and the workers of one scan share; lives as long as the run.
struct ScanRun {
    ServerState state;
    std::uint64_t run_id = 0;
    std::string resume_key;
    std::string catalog;    ///< the catalog row's name
    std::string catalog_id; ///< the cloud catalog id
    server::Client client;
    server::CancelCheck cancel;
    /// Asset ids of the requested albums; nothing for the whole catalog.
    std::optional<std::unordered_set<std::string>> album_filter;
    /// `lr_id` → develop signature of the catalog's photos at start.
    std::unordered_map<std::string, std::optional<std::string>> known;

    std::mutex seen_mutex;
    std::unordered_set<std::string> seen;
    AssetQueue queue{1};
    std::mutex receive_mutex; ///< one worker waits on the queue at a time
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> processed{0};
    std::atomic<std::uint64_t> downloaded{0};
    SkipTally skips;

    std::once_flag session_once;
    std::int64_t session_id = 0; ///< 0: none could be made
};

/// The control word while the batch is still `run`'s; nothing once another batch took it.
std::optional<BatchControl> own_control(ScanRun& run);
/// A skip recorded for the photo, counted in the batch and in the run's tally.
void note_skip(ScanRun& run, std::string_view lr_id, std::string_view reason,
               std::string_view label, std::optional<std::string_view> detail);

/// The `sessions` row of the scan (source 'lrcloud_scan'); 0 when its id cannot be read back.
std::int64_t lrcloud_scan_session(const ServerState& state, std::string_view catalog);

/// Pauses the running batch after a cloud failure; a sign-in failure also disconnects the link.
void halt_lrcloud_scan(const ServerState& state, const ApiError& error);

/// The rendition's own camera metadata, overwritten by what the asset knows; never an
/// orientation (renditions come upright).
image_source::PhotoMeta photo_meta(const CloudAsset& asset, std::string_view bytes);

/// The renditions' pixel cap: a header announcing more is not decoded.
inline constexpr std::uint64_t MAX_RENDITION_PIXELS = 100'000'000;
/// The decoded rendition; an error text for bytes that are no image or too large a one.
std::expected<image_source::RgbaImage, std::string> decode_rendition(std::string_view bytes);

/// The hook that gives ingest the "2048" rendition when the analysis frame (`width` × `height`)
/// is smaller and some box is small on it (`wants_hires`); called at most once.
ClassifyHook lrcloud_hires_refetch(Client client, std::string catalog_id,
                                   std::string asset_id, std::string lr_id, std::uint32_t width,
                                   std::uint32_t height, CancelCheck cancel);

/// Tests only: called by a worker before each asset it works (a test throws there).
inline std::function<void()> lrcloud_worker_fault_for_tests;

/// One worker: takes assets until the batch is another's, cancelled, or the queue has ended;
/// idles while the batch is paused and the queue still holds or may still get assets.
void lrcloud_worker_loop(ScanRun& run);

/// Queues the asset when it is an image of the scope that is new or was developed again, once
/// per run; the batch and the progress count it.
void enqueue_lrcloud_asset(ScanRun& run, const CloudAsset& asset);
/// The listing's page callback: the batch's `scanned`, then each asset offered.
void on_lrcloud_page(ScanRun& run, std::uint64_t listed,
                     const std::vector<CloudAsset>& page);
/// CHECKPOINT, progress idle, the batch ended unless halted or another's, the end line, and the
/// resume rows deleted unless halted.
void finish_lrcloud_scan(const ServerState& state, std::uint64_t run_id,
                         const std::string& resume_key, std::uint64_t bytes,
                         const SkipTally* skips);
/// WRENLO_LRCLOUD_WORKERS's count ("+" allowed, 1 to 16), else `scan_workers()`.
std::uint32_t lrcloud_worker_count(std::optional<std::string_view> text);
/// The whole scan on the caller's thread; returns when its threads have ended.
void run_lrcloud_scan(const ServerState& state, const std::string& name,
                      const std::optional<std::vector<std::string>>& albums);
/// Starts `run_lrcloud_scan` on a runner thread for the dispatched batch `dispatched_run`.
void spawn_lrcloud_scan(const ServerState& state, std::uint64_t dispatched_run, std::string name,
                        std::optional<std::vector<std::string>> albums);
/// Scans whose routine has not returned yet (tests wait for 0).
int scans_running();

} // namespace server
