// The detached task that finishes an identified photo after the plug-in got its answer: stores
// the thumbnail, the photo and its boxes (at most 4 photos at a time), then names the species
// from the stored thumbnail (at most 3 at a time), tracked stage by stage for the watchdog.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/inference/detector.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/rt/sync.hpp"
#include "desktop/server/server_state.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct AppState;

/// What the identify handler hands to its detached task; the task owns all of it.
struct IdentifyWork {
    std::string lr_id;
    /// The handler's ingest permit, held until the task ends (empty only when none was taken).
    rt::Semaphore::Permit ingest_permit;
    /// The uploaded JPEG rendition.
    std::string jpeg;
    /// The handler's decoded pixels (`width` x `height`, possibly a reduced-scale decode that
    /// still covers the thumbnail); present exactly when decoding and detection succeeded.
    std::optional<common::PixelBytes> rgba;
    /// The thumbnail being made from `rgba` while the detector ran (`start_identify_thumb`),
    /// taken once by the persist stage. It reads `rgba`'s pixels, so it is declared after them:
    /// destroyed first, it waits for that work.
    mutable std::future<std::optional<IdentifyThumb>> thumb_ahead;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// The upload's own size when `rgba` is a reduced-scale decode of it; 0 x 0 when `rgba` is
    /// at the upload's size (see `identify_upload_size`).
    std::uint32_t upload_width = 0;
    std::uint32_t upload_height = 0;
    /// Every detection the detector returned (the minimum confidence applies when read).
    std::vector<inference::Detection> detections;
    Gear gear;
    std::optional<double> lat;
    std::optional<double> lon;
    /// The Lightroom crop "left:top:right:bottom:angle" as parsed by `parse_lr_crop`.
    std::optional<std::array<double, 5>> lr_crop;
    /// The open catalog path held in the state (never empty when present).
    std::optional<std::string> catalog_path;
    std::optional<std::string> country;
    std::optional<std::string> location;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> iso_country_code;
    std::optional<std::int32_t> rating;
    std::optional<std::string> color_label;
    std::optional<bool> edited;
    /// The photo's file path in Lightroom.
    std::optional<std::string> path;
    std::optional<std::string> captured_at;
    std::optional<std::string> preview_digest;
    std::optional<std::string> develop_sig;
    /// Position in the plug-in's batch.
    std::optional<std::int64_t> index;
    bool force = false;
    /// Whether the detector returned at least one detection.
    bool classify = false;
    /// "master", "raw" or "preview".
    std::string_view source = "preview";
};

/// The upload's own width and height: what the photo's frame is stored with, whatever scale
/// `rgba` was decoded at.
std::pair<std::uint32_t, std::uint32_t> identify_upload_size(const IdentifyWork& work);

/// Whether the task goes on to the species stage: the photo had detections, species
/// identification is on and an encoder is loaded.
bool identify_species_stage_runs(const AppState& app, const IdentifyWork& work);

/// Runs the task to its end on the calling (blocking) thread: persist stage, then, when the
/// photo had detections, species identification is on and an engine is loaded, the species
/// stage and the "species-identified" event. When a species permit is free once the thumbnail
/// is written, the stage's encoder calls start then, while the rows are stored
/// (`start_classify_ahead`), and the stage keeps that permit. Never throws; a stage that throws is logged and
/// the task goes on.
void run_identify_task(ServerState state, IdentifyWork work);

/// Starts `run_identify_task` on a thread of its own and returns at once; no handle is kept,
/// but the task is counted as running until its thread has let go of `state`.
void spawn_identify_task(ServerState state, IdentifyWork work);

/// Waits until every task started by `spawn_identify_task` in this process has ended and let go
/// of its state (so whoever drops the state last is its owner, never a task); false when
/// `limit` passed first, with tasks still running.
bool wait_identify_tasks_ended(std::chrono::milliseconds limit);

/// Reopens the stored thumbnail of `lr_id` and classifies its boxes. A thumbnail that cannot be
/// read or decoded is reported on stderr ("[wrenlo] bioclip resume read|decode ...") and counted
/// as one more failed attempt on the photo's unclassified boxes. Runs on a blocking thread.
void reclassify_image_from_thumb(const ServerState& state, std::string_view lr_id,
                                 std::string_view thumb_hint, std::optional<float> min_confidence,
                                 std::optional<std::string_view> prep_label);

} // namespace server
