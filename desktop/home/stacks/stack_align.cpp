// The stack species alignment pass: plan under read connections, write under the writer.
#include "desktop/home/stacks/stack_align.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/database/database_migrations.hpp"
#include "core/geo_prior/place.hpp"
#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/ingest/classify_photo.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace server::stacks {
namespace {

// Gives the detections that form one track across a burst stack a common species proposal, ranked
// from the mean of their embeddings. align_stacks supplies the model as a ranker and a thumbnail
// encoder; align_with collects the detections already marked, has plan_stack_species build a Plan
// over read connections, and only then takes the writer. The plan's complete flag links the two
// halves: a failed read of photos or detections sets it to false, and then no old marker is
// cleared and no stored embedding deleted.
struct MemberPhoto {
    std::string lr_id;
    std::int64_t image_id = 0;
    std::optional<geo_prior::Place> place;
    std::optional<std::string> thumbnail;
};

// What decides whether a detection may be written. A detection without an entry was rejected, fell
// below the confidence floor or could not be read, and takes no part in the tracks.
struct DetState {
    bool settled = false;
    std::optional<std::string> candidates_geo;
};

// Limits the placeholders of one statement: 1200 ids are read as 500, 500 and 200.
constexpr std::size_t kChunk = 500;

// The member photos by lr_id, read in chunks; a failed chunk leaves the plan incomplete.
std::unordered_map<std::string, MemberPhoto>
member_photos(db::Connection& conn, const std::vector<std::string>& ids, bool& complete) {
    std::unordered_map<std::string, MemberPhoto> out;
    for (std::size_t at = 0; at < ids.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, ids.size() - at);
        std::string sql = "SELECT lr_id, id, lat, lon, location_accuracy_m, thumbnail_path FROM "
                          "images WHERE lr_id IN (";
        std::vector<db::Param> binds;
        for (std::size_t i = 0; i < n; ++i) {
            sql += i == 0 ? "?" : ",?";
            binds.emplace_back(ids[at + i]);
        }
        sql += ")";
        auto rows = conn.execute(sql, binds);
        if (!rows) {
            // The remaining chunks are still read, but align_with must not take the photos missing
            // here as having left their stacks.
            complete = false;
            continue;
        }
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto lr_id = rows->get_text(r, 0);
            auto id = rows->get_int64(r, 1);
            if (!lr_id || !id) continue;
            MemberPhoto photo{*lr_id, *id,
                              geo_prior::Place::make(rows->get_double(r, 2), rows->get_double(r, 3),
                                                     rows->get_int64(r, 4)),
                              rows->get_text(r, 5)};
            out.insert_or_assign(std::move(*lr_id), std::move(photo));
        }
    }
    return out;
}

std::unordered_map<std::int64_t, DetState> det_states(db::Connection& conn,
                                                      const std::vector<std::int64_t>& image_ids,
                                                      float floor, bool& complete) {
    std::unordered_map<std::int64_t, DetState> out;
    // A detection without a confidence passes the floor. COALESCE keeps rows with a NULL state,
    // since NULL <> 'rejected' is NULL and would drop them.
    auto rows = conn.execute("SELECT d.id, d.state IN ('validated','overridden'), d.candidates_geo "
                             "FROM detections d\nWHERE d.image_id IN (" +
                                 stack_species::id_list(image_ids) +
                                 ") AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= "
                                 "?) AND COALESCE(d.state, '') <> 'rejected'",
                             {static_cast<double>(floor)});
    if (!rows) {
        complete = false;
        return out;
    }
    // A NULL state makes the IN test NULL as well, which is read as not settled.
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_int64(r, 0))
            out[*id] = DetState{rows->get_bool(r, 1).value_or(false), rows->get_text(r, 2)};
    return out;
}

// The stack's candidates for one detection: re-ranked at the photo's place when asked, with the
// marker on the first entry; nothing when the text is no JSON array.
std::optional<std::string> proposal_for(AppState& app, const std::string& stack_text,
                                        const MemberPhoto* photo, bool geo_on,
                                        const stack_species::MemberDet& det, std::size_t views) {
    // The stack's own ranking is the fallback: it stays when the place is unknown, the taxonomy is
    // not loaded or the re-ranking gives nothing.
    std::string text = stack_text;
    if (geo_on && photo != nullptr && photo->place) {
        std::lock_guard lock(app.taxonomy_mutex);
        if (app.taxonomy) {
            auto ranked =
                app.taxonomy->geo_ranked_candidates_json(text, *photo->place, std::nullopt);
            if (ranked && *ranked) text = **ranked;
        }
    }
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests.
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    // Only the first entry carries the marker: the number of track members and the label that led
    // this detection's own candidates before.
    if (!list.empty() && list[0].is_object())
        list[0]["stack"] = {{"mean", true},
                            {"views", views},
                            {"was", stack_species::top_label(det.candidates).value_or("")}};
    // dump() without an indent writes "stack":{ with no space, the very form align_with searches
    // for with LIKE. Indented output would hide the markers from it.
    return list.dump();
}

// Plans one stack into `plan`.
void plan_stack(AppState& app, Plan& plan, const Stack& stack,
                const std::unordered_map<std::string, MemberPhoto>& photos,
                const SpeciesRanker& rank, const ThumbEncoder& encode, float floor, bool geo_on) {
    std::vector<const MemberPhoto*> frames;
    for (const std::string& lr_id : stack.members)
        if (auto it = photos.find(lr_id); it != photos.end()) frames.push_back(&it->second);
    // A single frame has nothing to be averaged with. Its detections also stay out of member_ids,
    // so their stored embeddings are not kept by the pruning in align_with.
    if (frames.size() < 2) return;
    std::vector<std::int64_t> image_ids;
    std::unordered_map<std::int64_t, const MemberPhoto*> by_image;
    for (const MemberPhoto* p : frames) {
        image_ids.push_back(p->image_id);
        by_image[p->image_id] = p;
    }

    std::unordered_map<std::int64_t, DetState> states;
    std::vector<stack_species::MemberDet> dets;
    {
        // The guard lives only in this block, so no pooled connection is held while thumbnails are
        // decoded and the model runs.
        db::ReadGuard conn = app.db.read_pool.lock();
        states = det_states(*conn, image_ids, floor, plan.complete);
        auto members = stack_species::member_dets(*conn, image_ids);
        if (!members) {
            plan.complete = false;
            return;
        }
        dets = std::move(*members);
    }
    // Filled from all detections, before the filter on states, so that rejected or low-confidence
    // ones keep their stored embeddings too.
    for (const auto& d : dets)
        plan.member_ids.insert(d.id);

    // The detections are moved out of dets, which must not be read after this loop.
    std::vector<stack_species::MemberDet> kept;
    for (auto& d : dets)
        if (states.contains(d.id)) kept.push_back(std::move(d));
    for (auto& d : kept) {
        // Only detections that lack an embedding, were not made by hand and have a top label are
        // worth a model run.
        if (d.embedding || d.manual || !stack_species::top_label(d.candidates)) continue;
        auto photo = by_image.find(d.image_id);
        if (photo == by_image.end()) continue;
        if (auto embedding = encode(photo->second->lr_id, photo->second->thumbnail, d.box)) {
            // The plan gets its copy first, as the next line empties the source by moving it into
            // kept, where the tracks use it at once.
            plan.new_embeddings.emplace_back(d.id, *embedding);
            d.embedding = std::move(*embedding);
        }
    }
    auto tracks = stack_species::plan_tracks(image_ids, kept);
    // Any other answer than a list of tracks ends this stack without proposals; the embeddings
    // computed above stay in the plan and are still stored.
    if (!std::holds_alternative<std::vector<stack_species::TrackPlan>>(tracks)) return;
    for (const auto& track : std::get<std::vector<stack_species::TrackPlan>>(tracks)) {
        if (!std::holds_alternative<stack_species::Vote>(track.verdict)) continue;
        // The spans point into the embeddings of kept, which must stay unchanged until the mean is
        // taken. views takes every member, vectors only those with an embedding: a track of 4 with
        // one missing gives 4 views and 3 vectors.
        std::vector<std::span<const float>> vectors;
        std::vector<std::string> views;
        for (std::size_t m : track.members) {
            if (kept[m].embedding) vectors.emplace_back(*kept[m].embedding);
            views.push_back(kept[m].candidates);
        }
        auto mean = stack_species::mean_embedding(vectors);
        if (!mean) continue;
        auto ranked = rank(*mean, 5);
        if (!ranked || ranked->empty()) continue;
        // Changes the confidences in place, so it has to run before the list is turned into text.
        stack_species::confidence_from_views(*ranked, views);
        const std::string text = candidates_to_store(*ranked);
        for (std::size_t m : track.members) {
            const auto& det = kept[m];
            auto state = states.find(det.id);
            // A settled detection helps to form the mean but is never given a proposal itself.
            if (state == states.end() || state->second.settled) continue;
            auto photo = by_image.find(det.image_id);
            auto proposal =
                proposal_for(app, text, photo == by_image.end() ? nullptr : photo->second, geo_on,
                             det, track.members.size());
            if (!proposal) continue;
            // An entry without text means "already stored". align_with then writes nothing, yet
            // finds the id among the proposals and leaves its marker alone; without the entry the
            // marker would be cleared.
            if (proposal == state->second.candidates_geo)
                plan.proposals[det.id] = std::nullopt;
            else
                plan.proposals[det.id] = std::move(*proposal);
        }
    }
}

// The photos of the detections, for their place ranking.
std::vector<std::string> photos_of(AppState& app, const std::vector<std::int64_t>& ids) {
    std::vector<std::string> out;
    if (ids.empty()) return out;
    db::ReadGuard conn = app.db.read_pool.lock();
    auto rows = conn->query("SELECT DISTINCT i.lr_id FROM detections d JOIN images i ON i.id = "
                            "d.image_id WHERE i.lr_id IS NOT NULL AND d.id IN (" +
                            stack_species::id_list(ids) + ")");
    // A failed query gives an empty list, the same as no photos.
    for (std::size_t r = 0; rows && r < rows->row_count(); ++r)
        if (auto lr_id = rows->get_text(r, 0)) out.push_back(std::move(*lr_id));
    return out;
}

} // namespace

// Loads the photos of all stacks and the place setting through one connection, given back before
// the loop because plan_stack takes its own for each stack. Member ids from every stack go into
// the same chunked read, so small stacks share statements.
Plan plan_stack_species(ServerState& state, const std::vector<Stack>& stacks,
                        const SpeciesRanker& rank, const ThumbEncoder& encode, float floor) {
    Plan plan;
    AppState* app = state.app();
    if (app == nullptr) return plan;
    std::vector<std::string> ids;
    for (const Stack& s : stacks)
        ids.insert(ids.end(), s.members.begin(), s.members.end());
    std::unordered_map<std::string, MemberPhoto> photos;
    bool geo_on = false;
    {
        db::ReadGuard conn = app->db.read_pool.lock();
        photos = member_photos(*conn, ids, plan.complete);
        geo_on = database_migrations::get_setting(*conn, "geo_prior_enabled", "1") == "1";
    }
    for (const Stack& s : stacks)
        plan_stack(*app, plan, s, photos, rank, encode, floor, geo_on);
    return plan;
}

// The closure holds the engine and a cache of decoded thumbnails through shared pointers, so both
// outlive this call and copies of the encoder share them. The cache has no lock, so calls must not
// overlap.
ThumbEncoder thumb_encoder(ServerState& state,
                           std::shared_ptr<const bioclip::BioclipEngine> engine) {
    auto cache = std::make_shared<
        std::unordered_map<std::string, std::shared_ptr<const inference::RgbaImage>>>();
    AppState* app = state.app();
    const std::filesystem::path thumbs = app != nullptr ? app->thumbs_dir : std::filesystem::path();
    return [cache, engine,
            thumbs](const std::string& lr_id, const std::optional<std::string>& thumbnail,
                    const stack_species::Box& box) -> std::optional<std::vector<float>> {
        auto it = cache->find(lr_id);
        if (it == cache->end()) {
            // Bounds the memory held: the 33rd photo empties the whole cache. That invalidates the
            // iterator, which is set again by the emplace below.
            if (cache->size() >= 32) cache->clear();
            auto image = decode_thumbnail_file(thumb_read_path(
                thumbs, lr_id,
                thumbnail ? std::optional<std::string_view>(*thumbnail) : std::nullopt));
            // Stays null when decoding fails and is cached like that, so further boxes of the same
            // photo do not try the file again.
            std::shared_ptr<const inference::RgbaImage> held;
            if (image) held = std::make_shared<const inference::RgbaImage>(std::move(*image));
            it = cache->emplace(lr_id, std::move(held)).first;
        }
        if (!it->second) return std::nullopt;
        // The given box stands in for a detector result, with full confidence; of the profile that
        // comes back only the embedding is used.
        const inference::Detection detection{1, "bird", 1.0f, box[0], box[1], box[2], box[3]};
        auto profile = engine->identify_sync_profiled(it->second->pixels, it->second->width,
                                                      it->second->height, detection, 5);
        if (!profile || profile->embedding.empty()) return std::nullopt;
        return std::move(profile->embedding);
    };
}

// Answers the number of detections changed, new proposals and cleared markers together. The order
// matters: markers and index are read first, planning runs with neither that connection nor the
// writer held, and writing comes last.
std::size_t align_with(ServerState& state, const SpeciesRanker& rank, const ThumbEncoder& encode) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    const float floor =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    std::vector<std::int64_t> marked;
    std::shared_ptr<const StackIndex> index;
    {
        db::ReadGuard conn = app->db.read_pool.lock();
        auto rows = conn->query("SELECT id FROM detections WHERE candidates_geo LIKE "
                                "'%\"stack\":{%'");
        for (std::size_t r = 0; rows && r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) marked.push_back(*id);
        index = current(state, *conn);
    }
    // Without an index this stays empty, and every marked detection is cleared below.
    std::optional<Plan> plan;
    if (index) plan = plan_stack_species(state, index->stacks, rank, encode, floor);

    std::size_t count = 0;
    std::vector<std::int64_t> cleared;
    {
        auto writer = app->db.writer.lock();
        // Entries without text are skipped, and a failed update is not counted.
        if (plan)
            for (const auto& [id, text] : plan->proposals)
                if (text && writer->execute("UPDATE detections SET candidates_geo = ? WHERE id = ?",
                                            {*text, id}))
                    ++count;
        // An incomplete plan may lack a proposal merely because a read failed, so clearing waits
        // for a complete one. Example: with 1, 2 and 3 marked and proposals for 1 and 2, only 3 is
        // reset to NULL.
        if (!plan || plan->complete)
            for (std::int64_t id : marked) {
                if (plan && plan->proposals.contains(id)) continue;
                if (writer->execute("UPDATE detections SET candidates_geo = NULL WHERE id = ?",
                                    {id})) {
                    ++count;
                    cleared.push_back(id);
                }
            }
        if (plan) {
            // A failure here is only logged; the proposals written above stand without the stored
            // vectors.
            if (auto stored = stack_species::store_embeddings(
                    *writer, stack_species::EMBEDDING_MODEL, plan->new_embeddings);
                !stored)
                applog::durable("[piles] empreintes recalculées non gardées : " +
                                stored.error().message);
            // Prunes embeddings of detections no longer in a planned stack. The ones just stored
            // survive, since their ids are in member_ids too. An empty set in a complete plan
            // means no stack is left, so the table is emptied.
            if (plan->complete) {
                const std::vector<std::int64_t> keep(plan->member_ids.begin(),
                                                     plan->member_ids.end());
                (void)writer->execute(
                    keep.empty() ? std::string("DELETE FROM detection_embeddings")
                                 : "DELETE FROM detection_embeddings WHERE detection_id NOT IN (" +
                                       stack_species::id_list(keep) + ")");
            }
        }
    }
    // Runs after the writer is released. The cleared rows have lost their place ranking, so their
    // photos are handed on to have it refreshed.
    if (!cleared.empty()) {
        const std::vector<std::string> photos = photos_of(*app, cleared);
        (void)refresh_geo_verdicts_for_photos(state, photos);
    }
    return count;
}

// Without a loaded engine nothing is touched, and existing markers stay. Both closures share
// ownership of the engine, so it lives through the pass even if the application lets go of it
// meanwhile.
std::size_t align_stacks(ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::shared_ptr<bioclip::BioclipEngine> engine = app->encoder.get();
    if (!engine) return 0;
    const SpeciesRanker rank = [engine](std::span<const float> embedding, std::size_t k) {
        return engine->rank_embedding(embedding, k);
    };
    return align_with(state, rank, thumb_encoder(state, engine));
}

} // namespace server::stacks
