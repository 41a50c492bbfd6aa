// The application members of the shared server state: database handles, in-memory settings,
// queues, permits, the UI event channel and the slots of models and links. A member whose
// subsystem has not filled it is empty (a model that is not loaded is null, a taxonomy that is
// not open is absent), never a made-up value.
#pragma once

#include "core/db/database_handles.hpp"
#include "core/detector_load/detector_load.hpp"
#include "core/dxo_cache/dxo_cache.hpp"
#include "core/ep_probe/ep_probe.hpp"
#include "core/geo/country_index.hpp"
#include "core/source_health/reachability.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/rt/sync.hpp"
#include "desktop/rt/writer_first_mutex.hpp"
#include "desktop/rt/watch.hpp"
#include "desktop/keywords/audit_state.hpp"
#include "desktop/server/background_activity.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/thumbnails/hires_store.hpp"
#include "desktop/ingest/identify_place.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/ingest/ingest_tracker.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_rewrite_state.hpp"
#include "desktop/models/loaded_model.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/models/regate_state.hpp"
#include "desktop/sources/removal_progress.hpp"
#include "desktop/batch/rerun_progress.hpp"
#include "desktop/sources/scan_progress.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/home/stack_settings.hpp"
#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/detections/validate_progress.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/batch/work_queue.hpp"
#include "desktop/batch/work_runners.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace bioclip {
class BioclipEngine;
} // namespace bioclip

namespace focus_advanced {
class FocusAdvancedEngine;
} // namespace focus_advanced

namespace inference {
class DetectorSession;
} // namespace inference

namespace server {
class MobileState;

class LrCloudState;
} // namespace server

namespace server::home_index {
class HomeIndexSlot;
} // namespace server::home_index
namespace server::home_cache {
class ResponseCache;
} // namespace server::home_cache

namespace server {

/// The last open-in-app request, kept until the page claims it or a newer one replaces it.
struct PendingOpen {
    std::vector<std::string> lr_ids;
    std::optional<std::string> focus;
    std::optional<std::string> origin;
    std::chrono::steady_clock::time_point at;
};

/// The Lightroom crash recoveries so far: the last detected crash (seconds since 1970), crashes
/// detected, recoveries that saw the plug-in reconnect after a crash, and failed recoveries.
struct LrRecoveryCounters {
    std::optional<std::uint64_t> last_crash_at;
    std::uint64_t crashes_detected = 0;
    std::uint64_t reconnected_after_crash = 0;
    std::uint64_t failed = 0;
};

/// What the last successful species-engine load was built from; a reload on the CPU reuses it.
struct BioclipLoadPaths {
    std::filesystem::path encoder;
    std::filesystem::path index_folder;
    std::filesystem::path catalog;
    /// The model folders of that pass, in search order (the optional models are looked up here).
    std::vector<std::filesystem::path> model_folders;
    /// The data folder that holds the accelerator latch files.
    std::filesystem::path data_dir;
};

/// Progress of the catalog metadata sweep reported through "/image-metadata": photos sent so
/// far, photos of the whole sweep, and the time of the last report (seconds since 1970).
struct MetadataSweepProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t at = 0;
};

struct AppState {
    AppState(db::DatabaseHandles handles, std::optional<taxonomy::TaxonomyDb> taxonomy,
             std::filesystem::path thumbs, ServerSettings loaded, UiEventSender sender,
             std::size_t ingest_count)
        : db(std::move(handles)), taxonomy(std::move(taxonomy)), thumbs_dir(std::move(thumbs)),
          settings(std::move(loaded)), ingest_permits(ingest_count), events(std::move(sender)) {}

    /// Writer, data generation, read pool and interactive pool.
    db::DatabaseHandles db;

    /// The open taxonomy, absent when none could be opened. May be taken while the writer is held,
    /// never the other way round.
    std::mutex taxonomy_mutex;
    std::optional<taxonomy::TaxonomyDb> taxonomy;

    /// The country index built at start from the built-in outlines; null when it failed to
    /// load. Read-only and shared without a lock.
    std::shared_ptr<const geo::GeoIndex> geo_index;

    /// Actions for the Lightroom plug-in, first in first out; waiters woken by `pending_notify`.
    std::mutex pending_mutex;
    std::deque<PendingAction> pending_actions;
    rt::Notify pending_notify;

    /// The thumbnails folder inside the data folder.
    const std::filesystem::path thumbs_dir;

    /// High-resolution renderings posted by the Lightroom plug-in, latest 24.
    rt::Locked<HiresStore> hires_store;

    /// Settings consulted per photo, read at start.
    rt::Locked<ServerSettings> settings;
    /// Burst stacks on or off and their gap; read without a lock.
    StackSettings stack_settings;

    /// The object detector; null while not loaded.
    rt::Locked<std::shared_ptr<inference::DetectorSession>> detector;

    /// The species encoder; null while not loaded.
    rt::Locked<std::shared_ptr<bioclip::BioclipEngine>> encoder;

    /// The advanced focus engine (subject mask, optional eye detector); null while not loaded.
    /// Users copy the pointer under the lock and score without holding it.
    rt::Locked<std::shared_ptr<focus_advanced::FocusAdvancedEngine>> focus_engine;

    std::atomic<bool> breed_backfill_running{false};
    std::atomic<bool> focus_backfill_running{false};
    /// Set from the start to the end of an advanced focus install.
    std::atomic<bool> focus_finalizing{false};
    /// The single-flight guard of the classifier backlog re-classification.
    std::atomic<bool> encoder_backlog_running{false};
    /// The single-flight guard of the detector backlog (photos stored without a detector).
    std::atomic<bool> detector_backlog_running{false};
    /// Reported by the health answer as "gpuAccelDegraded".
    std::atomic<bool> gpu_accel_degraded{false};

    /// Photos in species classification, being stored, and in flight after an identify request.
    rt::Semaphore species_permits{3};
    rt::Semaphore persist_permits{4};
    rt::Semaphore ingest_permits;
    /// Identify tasks in flight by task number, with their current stage.
    rt::Locked<std::map<std::uint64_t, IngestInflight>> ingest_tracker;
    /// Draws the task numbers of the identify tasks.
    std::atomic<std::uint64_t> ingest_task_seq{0};
    /// "/identify" requests between their form checks and their answer.
    std::atomic<std::uint64_t> identify_inflight{0};
    /// Interactive identifications (box refine, phone identify) whose encoder work is running;
    /// a photo classification waits briefly before each box while it is non-zero.
    std::atomic<std::uint64_t> classify_pause{0};

    /// The scope armed for a Lightroom batch: (text, photo ids).
    rt::Locked<
        std::optional<std::pair<std::string, std::shared_ptr<const std::vector<std::string>>>>>
        armed_lr_scope;
    /// Bulk writers (catalog retirements, metadata tranches) hold a permit around their writer
    /// holds, taken before the writer lock.
    rt::Semaphore bulk_write_gate{1};
    /// "/detections/batch-form" requests running at once: a further one answers 503 "busy"
    /// rather than take a third handler thread for seconds.
    rt::Semaphore batch_form_permits{2};
    /// Set while a "/backup" request makes its copy: a second one is refused, not queued.
    std::atomic<bool> backup_copying{false};
    /// Called by a "/detections/batch-form" request once it holds its permit, before its first
    /// read; unset in the program (tests hold requests open here).
    std::function<void()> batch_form_started;
    /// The photo ids the plug-in last reported as selected in Lightroom; absent until it does.
    rt::Locked<std::optional<std::vector<std::string>>> reported_lr_selection;

    /// Sending end of the UI event channel (capacity 256).
    UiEventSender events;

    /// What the Lightroom plug-in last reported: open catalog id, its path, when it was heard
    /// from (seconds since 1970); all absent until it calls.
    rt::Locked<std::optional<std::string>> lr_open_catalog;
    rt::Locked<std::optional<std::string>> lr_catalog_path;
    rt::Locked<std::optional<std::int64_t>> lr_last_seen;
    /// The plug-in version shipped with the application, stored by the setup hook.
    rt::Locked<std::optional<std::string>> lr_plugin_version;
    /// The version the plug-in last reported in its heartbeat.
    rt::Locked<std::optional<std::string>> lr_reported_plugin_version;
    /// The session that identified photos reuse, and the flag that makes the next photo open a
    /// new one (raised by an upload whose index is 1). Empty / false at start.
    rt::Locked<IdentifySession> identify_session;
    rt::Locked<bool> lr_new_session{false};
    /// Set while a Lightroom crash recovery runs (taken by exchange: one at a time).
    std::atomic<bool> lr_recovering{false};
    rt::Locked<LrRecoveryCounters> lr_recovery_counters;

    /// Hi-res recalculation progress.
    rt::Locked<RecalcProgress> recalc_progress;

    /// The analysis queue, the batch state and the running batch's work.
    WorkQueue work;
    /// What starts and restores each kind of job; filled once at start, read without a lock.
    WorkRunners work_runners;
    /// Identify progress of the uploads (or of a server-side run).
    rt::Locked<ProcessingProgress> processing_progress;
    /// Seconds since 1970 until which a Lightroom cancel counts as an echo; 0 = no window.
    rt::Locked<std::uint64_t> lr_cancel_until;
    /// Numbers the runs of independent-file, Google pick and re-acquire ingests.
    std::atomic<std::uint64_t> run_seq{1};
    /// Progress of the running re-run.
    rt::Locked<RerunProgress> rerun_progress;
    /// Progress of the running folder scan or loose-file ingest; idle at start.
    rt::Locked<ScanProgress> scan_progress;
    /// Resume keys of restored batches that must start paused; each runner takes its own out.
    rt::Locked<std::set<std::string>> paused_resume_keys;

    /// The home index and statistics facts (created empty with the state).
    std::shared_ptr<home_index::HomeIndexSlot> home_slot;
    /// Cached dashboard bodies (created empty with the state).
    std::shared_ptr<home_cache::ResponseCache> response_cache;

    /// Removals and scans hold it exclusively; read views, heartbeat, stacks and classification
    /// share it. Writers first: overlapping readers cannot keep a waiting scan out.
    rt::WriterFirstMutex removal_gate;
    /// Heavy reads hold it shared while they read; its exclusive side is unused, so readers
    /// never wait on each other.
    std::shared_mutex read_semaphore;
    /// Species number of each binomial in the loaded species encoder's catalogue; empty while
    /// no encoder is loaded. Filled by `fill_species_numbers`.
    rt::Locked<std::map<std::string, std::uint32_t, std::less<>>> species_numbers;

    /// Milliseconds since 1970 of the geographic prior pass's latest write; 0 = none yet.
    std::atomic<std::uint64_t> geo_prior_write_stamp{0};
    /// Background passes and their progress.
    server::Passes passes;

    /// The pending open-in-app request; absent when none waits.
    rt::Locked<std::optional<PendingOpen>> pending_open;

    /// Whether the main window has the focus, set by the window event handler.
    std::atomic<bool> main_window_focused{false};

    /// The shell's resources folder, where the shipped species list lies; absent until the setup
    /// hook ran, or when the shell has none.
    rt::Locked<std::optional<std::filesystem::path>> shell_resource_dir;

    /// Bumped after model files changed on disk; the model loaders wait on it. Closed when the
    /// state ends.
    rt::Watch<std::uint64_t> models_generation{0};
    /// The index folder the species engine was built from and whether it covers insects;
    /// absent while no engine is loaded.
    rt::Locked<std::optional<std::pair<std::filesystem::path, bool>>> loaded_index_source;

    /// The detector's record, its last load failure (absent after a success), the accelerator
    /// verdict in force, and the model generation its last pass saw.
    rt::Locked<std::optional<LoadedModel>> detector_model;
    rt::Locked<std::optional<detector_load::DetectorLoadError>> detector_load_error;
    rt::Locked<std::optional<ep_probe::DetectorEpRecord>> detector_ep_record;
    std::atomic<std::uint64_t> detector_models_generation{0};
    /// The species engine's record, its last load failure (absent after a success; kinds
    /// "notFound", "noSpeciesList", "failed"), what it was built from, and the model generation
    /// its loader's last pass saw.
    rt::Locked<std::optional<LoadedModel>> encoder_model;
    rt::Locked<std::optional<detector_load::DetectorLoadError>> species_load_error;
    rt::Locked<std::optional<BioclipLoadPaths>> bioclip_load_paths;
    std::atomic<std::uint64_t> species_models_generation{0};

    /// The insect re-gating: followed detections, then the run's labels. Taken in that order
    /// when both are held.
    rt::Locked<server::RegateTracker> regate_tracker;
    rt::Locked<server::RegateInfo> regate_info;

    /// Per-kind import switches, set at start from the settings and the environment.
    ImportSwitches import_switches;
    /// Whether source folders answer; shared with the probe threads.
    std::shared_ptr<source_health::Reachability> reachability =
        std::make_shared<source_health::Reachability>();

    /// The running batch validation's progress; inactive when none runs.
    rt::Locked<ValidateProgress> validate_progress;
    /// The last burst-stack index; empty until the stacks subsystem builds one.
    stacks::StackCache stack_cache;
    /// The catalog metadata sweep's latest progress report.
    rt::Locked<MetadataSweepProgress> metadata_sweep;
    /// PhotoLab cache roots set by tests; absent: the roots of this machine, computed per lookup.
    rt::Locked<std::optional<std::vector<dxo_cache::CacheRoot>>> dxo_roots_override;
    /// The last Lightroom catalog whose places were read live, kept open for the next request.
    CatalogPlaceReads catalog_place_reads;
    /// Keyword and metadata deliveries to the plug-in in flight, the flush tally, live marks.
    /// Never held together with the action queue's lock, nor while taking the writer.
    rt::Locked<KeywordDeliveries> keyword_deliveries;
    /// What the plug-in last reported of a photo: its keywords, its field values (each map
    /// under its own lock, never both together).
    rt::Locked<std::map<std::string, std::vector<std::string>, std::less<>>> reported_keywords;
    rt::Locked<std::map<std::string, nlohmann::json, std::less<>>> reported_fields;
    /// Progress of the running catalog, session or orphan removal; idle at start.
    RemovalProgress removal_progress;
    /// The keyword rewrite job's status, awaited photos and cancel flag; idle at start.
    std::shared_ptr<server::RewriteState> rewrite_job =
        std::make_shared<server::RewriteState>();
    /// The cached Google access token (none after a failure, a disconnection or a start) and the
    /// cached connection state (none until first worked out); each held only to read or replace.
    rt::Locked<std::optional<server::AccessToken>> google_token;
    rt::Locked<std::optional<bool>> google_connected;
    /// The latest keyword audit, empty until one starts; a new start replaces it. Its readers
    /// and writers hold the mutex for their whole work.
    std::mutex audit_mutex;
    std::optional<KeywordAudit> keyword_audit;
    /// The phone link's state, loaded at start (`MobileState::load`).
    std::shared_ptr<server::MobileState> mobile;
    /// The Lightroom cloud link, created at start from the setting "lrcloud_connected".
    std::shared_ptr<server::LrCloudState> lrcloud;
};

} // namespace server
