// The species engine: construction, encoder pick and the index set's reloads.
#include "core/bioclip/engine.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/crop.hpp"
#include "core/bioclip/encoder_ep.hpp"
#include "core/breed/prototypes.hpp"
#include "core/download/pending.hpp"
#include "core/plant_gate/plant_gate.hpp"
#include "core/platform/processors.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

namespace bioclip {

namespace {

void progress(const std::string &line) {
    // The line goes in as an argument and not as the format string, so a percent sign in a file
    // path is printed as it stands.
    std::fprintf(stderr, "%s\n", line.c_str());
}

/// The components compiled into the program: the plant gate (the encoder carries no version,
/// so none is compared; the environment switch is read on every engine build) and the
/// prototypes. The ONNX gates and the breed model are installed by the model loader.
void install_shipped_components(BioclipEngine &engine) {
    engine.set_plant_gate(plant_gate::PlantGate::for_encoder(std::nullopt));
    engine.set_prototypes(breed::shipped_prototypes());
}

} // namespace

// The index set goes behind a shared pointer to const: a search can keep the set it started with
// while a reload puts another in its place.
BioclipEngine::BioclipEngine(std::vector<ModelSession> encoders, std::vector<CatalogRow> catalog,
                             LoadedIndex index)
    : encoders_(std::move(encoders)), catalog_(std::move(catalog)),
      index_(std::make_shared<const LoadedIndex>(std::move(index))) {}

// Loads encoder, catalog and index in turn and returns at the first failure, so an engine exists
// only once all three have loaded. The last parameter is accepted but has no effect.
Result<std::unique_ptr<BioclipEngine>> BioclipEngine::from_file(
    const std::filesystem::path &encoder_path, const std::filesystem::path &index_path,
    const std::filesystem::path &catalog_path, bool use_accelerator, bool disable_gpu_accel,
    const std::optional<std::filesystem::path> &crash_sentinel, bool /*dual_encoder*/) {
    progress(fmt::format("[bioclip] step 1: loading encoder from {}", encoder_path.string()));
    auto pool =
        load_encoder_session(encoder_path, use_accelerator, disable_gpu_accel, crash_sentinel);
    if (!pool) return std::unexpected(pool.error());
    progress(fmt::format("[bioclip] step 1 done ({} encoder(s); ANE encoder attaches in the "
                         "background if wanted)",
                         pool->size()));
    progress(fmt::format("[bioclip] step 2: loading catalog from {}", catalog_path.string()));
    auto catalog = load_catalog(catalog_path);
    if (!catalog) return std::unexpected(catalog.error());
    progress(fmt::format("[bioclip] step 2 done: {} species", catalog->size()));
    progress(
        fmt::format("[bioclip] step 3: loading usearch shard(s) from {}", index_path.string()));
    // The catalog has to be loaded first, because its row count is an input to loading the index
    // set.
    auto index = load_index_set(index_path, catalog->size());
    if (!index) return std::unexpected(index.error());
    progress(fmt::format("[bioclip] step 3 done ({} shard(s), insects={})", index->shards.size(),
                         index->insects));
    auto engine = std::make_unique<BioclipEngine>(std::move(*pool), std::move(*catalog),
                                                  std::move(*index));
    install_shipped_components(*engine);
    return engine;
}

// Builds a pool of exactly one session from memory, without the calibration and crash sentinel
// that load_encoder_session deals with. Session errors keep their code and gain a prefix naming
// the stage that failed.
Result<std::unique_ptr<BioclipEngine>>
BioclipEngine::from_bytes(std::vector<std::uint8_t> encoder_bytes,
                          const std::filesystem::path &index_path,
                          const std::filesystem::path &catalog_path, bool use_accelerator) {
    const unsigned threads = dml_encoder_threads(platform::usable_processors());
    auto builder =
        inference::build_session_with_threads(use_accelerator, threads, "BIOCLIP_ENCODER");
    if (!builder)
        return fail(builder.error().code, "bioclip session builder: " + builder.error().message);
    auto session = std::move(*builder).commit_from_memory(encoder_bytes);
    // Swapping with an empty vector gives the model's buffer back at once, where clear() would
    // keep its capacity. It happens before the error check and before the catalog and index load,
    // so the buffer does not add to their memory use.
    std::vector<std::uint8_t>().swap(encoder_bytes);
    if (!session)
        return fail(session.error().code,
                    "load BioCLIP encoder from bytes: " + session.error().message);
    auto catalog = load_catalog(catalog_path);
    if (!catalog) return std::unexpected(catalog.error());
    auto index = load_index_set(index_path, catalog->size());
    if (!index) return std::unexpected(index.error());
    std::vector<ModelSession> pool;
    pool.emplace_back(std::move(*session));
    auto engine =
        std::make_unique<BioclipEngine>(std::move(pool), std::move(*catalog), std::move(*index));
    install_shipped_components(*engine);
    return engine;
}

// Hands out sessions in rotation: with two in the pool, successive calls get 0, 1, 0, 1. The pool
// must not be empty, since the count is reduced modulo its size.
ModelSession BioclipEngine::pick_encoder() const {
    std::shared_lock lock(encoders_mutex_);
    // Relaxed order is enough, as the counter only has to give each caller a distinct number and
    // publishes no other data.
    const std::size_t n = next_encoder_.fetch_add(1, std::memory_order_relaxed);
    return encoders_[n % encoders_.size()];
}

const char *BioclipEngine::backend() const {
    std::shared_lock lock(encoders_mutex_);
    return ModelSession::backend();
}

std::size_t BioclipEngine::encoder_count() const {
    std::shared_lock lock(encoders_mutex_);
    return encoders_.size();
}

Result<std::vector<float>> BioclipEngine::embed_crop(std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height,
                                                     const inference::Detection &detection) const {
    // pick_encoder returns by value and drops its lock on return, so encoders_mutex_ is not held
    // during the encode.
    const ModelSession session = pick_encoder();
    return encode_crop_sync(session, pixels, width, height, detection);
}

std::map<std::string, std::uint32_t> BioclipEngine::dex_numbers() const {
    // Rebuilt from the catalog on each call. No lock is taken because the methods here leave
    // catalog_ unchanged after construction.
    return build_dex(catalog_);
}

std::shared_ptr<const LoadedIndex> BioclipEngine::index_snapshot() const {
    std::shared_lock lock(index_mutex_);
    return index_;
}

std::size_t BioclipEngine::shard_count() const {
    // The temporary snapshot lives until the end of the statement, which keeps the set alive while
    // its size is read, even if a reload swaps it out meanwhile.
    return index_snapshot()->shards.size();
}

bool BioclipEngine::insect_index_present() const {
    return index_snapshot()->insects;
}

Result<std::pair<std::size_t, bool>>
BioclipEngine::reload_index(const std::filesystem::path &path) {
    // Loading runs outside the lock, so searches go on with the old set, and a failed load leaves
    // index_ untouched.
    auto set = load_index_set(path, catalog_.size());
    if (!set) return std::unexpected(set.error());
    // Taken before the move below, which empties the loaded set.
    const std::pair<std::size_t, bool> outcome{set->shards.size(), set->insects};
    auto fresh = std::make_shared<const LoadedIndex>(std::move(*set));
    {
        std::unique_lock lock(index_mutex_);
        index_.swap(fresh);
    }
    applog::durable(fmt::format("[bioclip] index recharge a chaud: {} fragment(s), insectes={}",
                                outcome.first, outcome.second));
    return outcome; // `fresh` now holds the old set, released here unless a search still has it
}

std::string format_duration(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    // Whole seconds are tested first, so 0 gives "0s" and 5000 gives "5s"; 250 gives "250ms" and
    // 1500 gives "1.5s".
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    if (ms < 1000) return fmt::format("{}ms", ms);
    return fmt::format("{}s", double(ms) / 1000.0);
}

Result<std::pair<std::size_t, bool>>
BioclipEngine::replace_index_files(const std::filesystem::path &index_path,
                                   std::chrono::milliseconds timeout,
                                   const std::filesystem::path &models_folder) {
    // A broken download must not cost the working set: check every parked index file first.
    if (auto checked = check_parked_indexes(download::pending_in(models_folder)); !checked)
        return std::unexpected(checked.error());

    // Held until the new set is in place or the old one is back. index_snapshot waits meanwhile,
    // so no new user can take the set from index_ while the loop below waits for existing ones to
    // finish.
    std::unique_lock lock(index_mutex_);
    std::shared_ptr<const LoadedIndex> aside = std::move(index_);
    // Readers dereference index_ without a null check, so an empty set stands in for the old one.
    // It remains if the load fails and there was no old set to restore.
    auto empty = std::make_shared<LoadedIndex>();
    empty->insects = aside ? aside->insects : false;
    index_ = empty;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A count of 1 means only this function still holds the old set. An idle index passes even
    // with a zero timeout, while a busy one is polled every 20 ms: with a 50 ms timeout, it gives
    // up at the first check past 50, at about 60.
    while (aside && aside.use_count() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // apply_pending has not run yet, so returning the old set undoes everything done so
            // far.
            index_ = std::move(aside);
            return fail(Errc::busy, fmt::format("index encore utilisé après {} — la mise à jour "
                                                "sera posée au prochain lancement",
                                                format_duration(timeout)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The old files stay mapped until the new set has loaded: replacing a mapped file by rename
    // leaves the mapping on the old content, so the old set can come back if the new one fails.
    download::apply_pending(models_folder);
    auto set = load_index_set(index_path, catalog_.size());
    if (!set) {
        if (aside) index_ = std::move(aside);
        return std::unexpected(set.error());
    }
    const std::pair<std::size_t, bool> outcome{set->shards.size(), set->insects};
    aside.reset();
    index_ = std::make_shared<const LoadedIndex>(std::move(*set));
    // Released before logging, so waiting searches are not held up by the log write.
    lock.unlock();
    applog::durable(
        fmt::format("[bioclip] index relâché, remplacé et rechargé: {} fragment(s), insectes={}",
                    outcome.first, outcome.second));
    return outcome;
}

void BioclipEngine::set_breed(std::shared_ptr<const BreedClassifier> classifier) {
    std::unique_lock lock(breed_mutex_);
    // A null classifier unloads the breed model, and breed_loaded then returns false.
    breed_ = std::move(classifier);
}

bool BioclipEngine::breed_loaded() const {
    std::shared_lock lock(breed_mutex_);
    return breed_ != nullptr;
}

} // namespace bioclip
