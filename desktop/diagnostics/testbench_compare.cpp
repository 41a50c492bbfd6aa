// Grading and confirming on the test bench: observations gathered from the store, the core
// bench's comparison and confirmations, one reference file rewritten at a time.
#include "desktop/diagnostics/testbench_compare.hpp"

#include "core/testbench/compare.hpp"
#include "core/testbench/confirm.hpp"
#include "desktop/diagnostics/testbench_observe.hpp"
#include "desktop/diagnostics/testbench_routes.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace server {
namespace {

// A confirmation reads, changes and rewrites the whole file: one at a time.
std::mutex& reference_mutex() {
    // The static is created on first use, which the language makes thread-safe. One mutex serves
    // all sources, so confirmations for different sources also wait for each other.
    static std::mutex mutex;
    return mutex;
}

/// What one grading needs: the source's reference and its observations.
struct BenchRun {
    // Kept from the load so that the save goes to the same folder, even if the folder setting
    // changes in between.
    std::filesystem::path folder;
    testbench::Reference reference;
    std::vector<testbench::ObservedPhoto> observed;
    // The detection floor the boxes were selected with; the comparison reports it as
    // thresholdUsed.
    float floor = 0;
};

// Loads everything both routes work on. A failure comes back as a finished answer, which the
// callers return unchanged. The application state is dereferenced unchecked, so callers must have
// tested it for null first.
std::expected<BenchRun, Response> bench_run(ServerState& state, const std::string& source) {
    AppState& app = *state.app();
    const auto known = bench_source(app, source);
    if (!known) return std::unexpected(bench_error(404, "unknown_source"));
    BenchRun run;
    // This call takes the writer lock for itself and has released it on return, before the read
    // connection is taken further down.
    run.folder = testbench_ref_dir(state);
    auto reference = testbench::load(run.folder, source, known->kind);
    if (!reference)
        return std::unexpected(bench_error(
            500, logged_failure("the reference could not be read", reference.error().message)));
    run.reference = std::move(*reference);
    run.floor = home_cache::detector_threshold(state);
    // The read connection is held from here to the end of the function; bench_source has already
    // given back the one it used.
    auto reader = app.db.read_pool.lock();
    auto observed = observe_source(*reader, source, run.floor);
    if (!observed)
        return std::unexpected(bench_error(
            500, logged_failure("the results could not be read", observed.error().message)));
    run.observed = std::move(*observed);
    return run;
}

// Copies just the geometry keys the box has, so a box stored without geometry becomes an empty
// object.
nlohmann::json geometry(const testbench::ValueMap& box) {
    nlohmann::json out = nlohmann::json::object();
    for (std::string_view key : testbench::GEOMETRY_KEYS)
        if (auto at = box.find(std::string(key)); at != box.end())
            out[std::string(key)] = at->second;
    return out;
}

nlohmann::json verdict_json(const testbench::FieldVerdict& v) {
    nlohmann::json out{{"field", v.field},       {"tab", tab_name(v.tab)},
                       {"label", v.label},       {"status", testbench::status_text(v.status)},
                       {"observed", v.observed}, {"reference", v.reference},
                       {"changed", v.changed}};
    // The two indexes appear in the answer only when the verdict has them, so a client must treat
    // them as optional.
    if (v.pair_index) out["pairIndex"] = *v.pair_index;
    if (v.box_index) out["boxIndex"] = *v.box_index;
    return out;
}

// Either pointer may be null, for a photo known to one side only; the boxes of that side then stay
// null in each pair.
nlohmann::json photo_json(const testbench::PhotoVerdict& verdict, const testbench::PhotoRef* entry,
                          const testbench::ObservedPhoto* observation) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& pair : verdict.box_pairs) {
        nlohmann::json row{{"observed", nullptr}, {"reference", nullptr}};
        // The pair holds positions in the boxes of the observation and of the reference entry. The
        // range check keeps a position past the end from being read, and the row keeps its null.
        if (pair.observed && observation && *pair.observed < observation->boxes.size())
            row["observed"] = geometry(observation->boxes[*pair.observed]);
        if (pair.reference && entry && *pair.reference < entry->boxes.size())
            row["reference"] = geometry(entry->boxes[*pair.reference]);
        pairs.push_back(std::move(row));
    }
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& field : verdict.fields)
        fields.push_back(verdict_json(field));
    return {{"key", verdict.key},
            {"lrId", verdict.lr_id},
            {"thumbVersion", verdict.thumb_version},
            {"inObserved", verdict.in_observed},
            {"inReference", verdict.in_reference},
            {"boxPairs", std::move(pairs)},
            {"fields", std::move(fields)}};
}

/// The observation of each key; the later of two with one key wins, as in the comparison.
std::map<std::string, const testbench::ObservedPhoto*>
by_key(const std::vector<testbench::ObservedPhoto>& observed) {
    // The pointers lead into the caller's vector, so it must stay alive and unchanged while the
    // map is in use. The map also puts the keys in sorted order.
    std::map<std::string, const testbench::ObservedPhoto*> out;
    for (const auto& photo : observed)
        out[photo.key] = &photo;
    return out;
}

Response core_refusal(const Error& error) {
    // Errors other than not_found become 400, because at this point the request was read but could
    // not be applied to the reference.
    return bench_error(error.code == Errc::not_found ? 404 : 400, error.message);
}

/// The confirmation request, read from its JSON body.
struct ConfirmBody {
    std::string source;
    std::optional<std::string> key;
    std::optional<std::string> field;
    // Signed on purpose of range checking: a negative index can be seen and refused before it is
    // converted to std::size_t.
    std::optional<std::int64_t> pair_index;
    std::optional<std::int64_t> box_index;
    // Empty when the member is absent; an explicit JSON null is a present value holding null, and
    // the two reach the core as different things.
    std::optional<nlohmann::json> value;
    // "all", "photo" or "unconfirm"; absent means one field is confirmed, and other text is
    // refused.
    std::optional<std::string> scope;
    std::optional<std::string> tab;
    // Used by the scope "all" only.
    bool overwrite = false;
};

Read<ConfirmBody> read_confirm_body(const Request& request) {
    auto body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    ConfirmBody out;
    out.source = fields.required_text("source");
    out.key = fields.text("key");
    out.field = fields.text("field");
    out.pair_index = fields.int64("pairIndex");
    out.box_index = fields.int64("boxIndex");
    out.scope = fields.text("scope");
    out.tab = fields.text("tab");
    out.overwrite = fields.boolean("overwrite").value_or(false);
    // The members read above are relied on only after finish() has passed.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    // Taken from the body directly because it may be of any JSON type, which the typed readers do
    // not cover.
    if (auto value = body->find("value"); value != body->end()) out.value = *value;
    return out;
}

// Applies one confirmation to the reference; the number of changes or the answer to give.
std::expected<std::uint64_t, Response> apply_confirm(BenchRun& run, const ConfirmBody& body) {
    // The tab is checked before the scope, so an unknown name is refused even for a single field,
    // where the tab has no other use. Without a tab the core receives an empty optional.
    std::optional<testbench::Tab> tab;
    if (body.tab) {
        tab = tab_of_name(*body.tab);
        if (!tab) return std::unexpected(bench_error(400, "unknown tab"));
    }
    // The pointers stay valid because only run.reference changes below, while run.observed is left
    // alone.
    const auto observed = by_key(run.observed);
    // A photo the run did not produce confirms against an empty observation: its values go.
    auto observation_of = [&](const std::string& key) {
        auto at = observed.find(key);
        if (at != observed.end()) return *at->second;
        testbench::ObservedPhoto none;
        none.key = key;
        return none;
    };
    // An empty optional never equals a text, so a body without a scope passes by these comparisons
    // and reaches the single-field case.
    if (body.scope == "all") {
        // The keys are collected first because confirming changes the reference, which must not
        // happen while its photos are iterated. With a and b observed and b and c in the
        // reference, the list is a, b, c, and c is confirmed against an empty observation.
        std::vector<std::string> keys;
        for (const auto& [key, photo] : observed)
            keys.push_back(key);
        for (const auto& [key, entry] : run.reference.photos)
            if (!observed.contains(key)) keys.push_back(key);
        std::uint64_t changed = 0;
        for (const auto& key : keys) {
            auto done =
                testbench::confirm_photo(run.reference, observation_of(key), tab, body.overwrite);
            // Earlier photos may already be changed in memory here. The caller saves only on
            // success, so the file keeps its former content.
            if (!done) return std::unexpected(core_refusal(done.error()));
            changed += *done;
        }
        return changed;
    }
    if (!body.key) return std::unexpected(bench_error(400, "key"));
    const testbench::ObservedPhoto observation = observation_of(*body.key);
    if (body.scope == "photo") {
        // Overwriting is fixed to false for one photo, whatever the body says.
        auto done = testbench::confirm_photo(run.reference, observation, tab, false);
        if (!done) return std::unexpected(core_refusal(done.error()));
        return *done;
    }
    // Needs no observed values, only the key and the optional tab; its result is passed on as the
    // number of changes.
    if (body.scope == "unconfirm") return testbench::unconfirm(run.reference, *body.key, tab);
    if (body.scope) return std::unexpected(bench_error(400, "unknown scope"));
    if (!body.field) return std::unexpected(bench_error(400, "field"));
    // Must come before the casts below, where -1 would turn into a huge index.
    if ((body.pair_index && *body.pair_index < 0) || (body.box_index && *body.box_index < 0))
        return std::unexpected(bench_error(400, "negative index"));
    // When both indexes are sent, pairIndex decides and boxIndex is not used. With neither,
    // confirm gets an empty box index.
    auto done = body.pair_index
                    ? testbench::confirm_at_pair(run.reference, observation, *body.field,
                                                 std::size_t(*body.pair_index), body.value)
                    : testbench::confirm(
                          run.reference, observation, *body.field,
                          body.box_index ? std::optional<std::size_t>(std::size_t(*body.box_index))
                                         : std::nullopt,
                          body.value);
    if (!done) return std::unexpected(core_refusal(done.error()));
    // A confirmed single field counts as one change.
    return 1;
}

} // namespace

Result<Response> get_testbench_compare(ServerState& state, const Request& request) {
    // The gate comes first, so outside development mode the answer is 403 whatever the query
    // holds.
    if (auto off = bench_off(state)) return *off;
    if (state.app() == nullptr) return Response::text(503, "the server state is not ready");
    auto query = QueryFields::parse(request.query);
    const auto source = query.text("source");
    if (auto done = query.finish(); !done) return done.error().response();
    if (!source || source->empty()) return bench_error(400, "source");

    // The reference mutex is not taken, as grading writes nothing. A save replaces the file by a
    // rename, so a load meets the old file or the new one, not a half-written one.
    auto run = bench_run(state, *source);
    if (!run) return std::move(run.error());
    const auto comparison = testbench::compare_all(run->reference, run->observed);
    const auto observed = by_key(run->observed);
    nlohmann::json photos = nlohmann::json::array();
    for (const auto& verdict : comparison.photos) {
        // The verdict's key is looked up on both sides; a photo missing from one gives a null
        // pointer there, which photo_json accepts.
        const auto entry = run->reference.photos.find(verdict.key);
        const auto observation = observed.find(verdict.key);
        photos.push_back(photo_json(verdict,
                                    entry == run->reference.photos.end() ? nullptr : &entry->second,
                                    observation == observed.end() ? nullptr : observation->second));
    }
    const auto& s = comparison.summary;
    nlohmann::json answer{{"summary",
                           {{"photos", s.photos},
                            {"ok", s.ok},
                            {"failed", s.failed},
                            {"unset", s.unset},
                            {"photosMissing", s.photos_missing},
                            {"photosNew", s.photos_new}}},
                          {"thresholdUsed", run->floor},
                          {"photos", std::move(photos)}};
    return Response::json(200, answer.dump());
}

Result<Response> post_testbench_confirm(ServerState& state, const Request& request) {
    if (auto off = bench_off(state)) return *off;
    if (state.app() == nullptr) return Response::text(503, "the server state is not ready");
    // The body is read before the lock is taken, so a malformed request is answered without
    // waiting for a confirmation in progress.
    auto body = read_confirm_body(request);
    if (!body) return body.error().response();

    // Held over load, change and save. With a lock around the save alone, two requests could start
    // from the same file and the later save would drop the earlier one's change.
    std::lock_guard lock(reference_mutex());
    auto run = bench_run(state, body->source);
    if (!run) return std::move(run.error());
    auto changed = apply_confirm(*run, *body);
    if (!changed) return std::move(changed.error());
    // Reached only when the whole confirmation succeeded; the file is also rewritten when the
    // number of changes is 0.
    if (auto saved = testbench::save(run->folder, run->reference); !saved)
        return bench_error(
            500, logged_failure("the comparison could not be saved", saved.error().message));
    return Response::json(200, nlohmann::json{{"ok", true}, {"changed", *changed}}.dump());
}

} // namespace server
