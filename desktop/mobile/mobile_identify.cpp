// The phone's identify request (format gate, decode, detection, naming, optional keeping) and
// the health answer.
#include "desktop/mobile/mobile_identify.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/geo/mappable.hpp"
#include "core/geo_prior/place.hpp"
#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"
#include "core/keywords/forms.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/ingest/interactive_identification.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace server {
namespace {

/// At most this many boxes are classified per picture.
constexpr std::size_t MAX_DETECTIONS = 20;
// Sentences for the phone; the underlying error text goes to internal_err as the log detail.
constexpr std::string_view NOT_IDENTIFIED = "the photo could not be identified";
constexpr std::string_view PHOTO_NOT_KEPT = "the photo was identified but could not be kept";

// Coordinates pass through single precision, which leaves about seven significant digits. Without
// a position the result is null, whatever `source` says.
nlohmann::json place_json(std::optional<std::pair<double, double>> position, const char* source) {
    if (!position) return nullptr;
    return {{"lat", double(float(position->first))},
            {"lon", double(float(position->second))},
            {"source", source}};
}

/// The label up to its first " (".
std::string raw_scientific_name(const std::string& label) {
    const auto cut = label.find(" (");
    return cut == std::string::npos ? label : label.substr(0, cut);
}

// Stands in for named_species when no taxonomy is loaded. It takes the encoder's candidates in
// their given order, at most `top_k`, with null for what only the taxonomy knows. The objects
// carry no "lineage" or "geoKm" key.
nlohmann::json raw_species(const std::vector<bioclip::SpeciesResult>& candidates,
                           std::size_t top_k) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < candidates.size() && i < top_k; ++i) {
        const auto& c = candidates[i];
        out.push_back({{"commonName", c.common_name ? nlohmann::json(*c.common_name) : nullptr},
                       {"domestic", false},
                       {"geo", nullptr},
                       {"rank", "species"},
                       {"scientificName", raw_scientific_name(c.label)},
                       {"score", c.confidence},
                       {"taxonId", nullptr}});
    }
    return out;
}

/// The species objects of resolved candidates; the caller holds the taxonomy lock.
nlohmann::json named_species(const taxonomy::TaxonomyDb& taxonomy,
                             const std::vector<bioclip::SpeciesResult>& candidates,
                             const std::optional<geo_prior::Place>& place,
                             const std::optional<std::string>& breed_label, std::size_t top_k,
                             const std::vector<std::string>& languages) {
    std::vector<std::pair<std::int64_t, float>> ids;
    for (const auto& c : candidates) ids.emplace_back(std::int64_t(c.catalog_id), c.confidence);
    // Resolution gets the full candidate list together with place and breed, and the cut to
    // `top_k` follows. Cutting first would withhold candidates from it. If resolution fails, the
    // list is empty and the detection ends up with an empty species array.
    std::vector<taxonomy::ResolvedCandidate> resolved =
        taxonomy.resolve_candidates_for(ids, place, breed_label)
            .value_or(std::vector<taxonomy::ResolvedCandidate>{});
    if (resolved.size() > top_k) resolved.resize(top_k);
    std::vector<std::string> names;
    for (const auto& r : resolved) names.push_back(r.scientific_name);
    // One lookup serves the names left after the cut. A failed lookup only costs the common names;
    // the species are still listed.
    const auto common = taxonomy.common_names_cascade(names, languages)
                            .value_or(std::map<std::string, std::string>{});
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : resolved) {
        std::string rank = "species";
        // The four ranks start as null so that the keys are present even when the ancestors cannot
        // be read. The keys also act as the filter below: a node of another rank, such as a
        // kingdom, is ignored.
        nlohmann::json lineage = {
            {"class", nullptr}, {"family", nullptr}, {"genus", nullptr}, {"order", nullptr}};
        if (auto chain = taxonomy.ancestors(r.node_id); chain && !chain->empty()) {
            // The last node of the chain sets the rank, so a candidate resolved to a genus is
            // reported as "genus" and not as the default "species".
            rank = chain->back().rank;
            for (const auto& node : *chain)
                if (lineage.contains(node.rank)) lineage[node.rank] = node.name;
        }
        std::optional<std::string> name;
        // A domestic dog arrives under the wolf's scientific name, so the ordinary lookup would
        // find a name for "Canis lupus". The first language with a dog name wins; if none has one,
        // the ordinary lookup below applies.
        if (r.domestic && r.scientific_name == "Canis lupus")
            for (const std::string& code : languages)
                if (auto dog = keywords::domestic_dog_name(code); dog && !dog->empty()) {
                    name = *dog;
                    break;
                }
        if (!name)
            if (auto it = common.find(r.scientific_name); it != common.end()) name = it->second;
        out.push_back({{"commonName", name ? nlohmann::json(*name) : nullptr},
                       {"domestic", r.domestic},
                       {"geo", r.geo_badge ? nlohmann::json(*r.geo_badge) : nullptr},
                       {"geoKm", r.geo_km ? nlohmann::json(*r.geo_km) : nullptr},
                       {"lineage", std::move(lineage)},
                       {"rank", rank},
                       {"scientificName", r.scientific_name},
                       {"score", r.score},
                       {"taxonId", r.node_id}});
    }
    return out;
}

// The first guess becomes the headline and also stays in the alternatives, so three guesses give
// three alternatives. Missing and empty guesses both give null.
nlohmann::json breed_json(const std::optional<std::vector<bioclip::BreedGuess>>& guesses) {
    if (!guesses || guesses->empty()) return nullptr;
    nlohmann::json alternatives = nlohmann::json::array();
    for (const auto& g : *guesses)
        alternatives.push_back({{"label", g.label}, {"score", g.probability}});
    return {{"alternatives", std::move(alternatives)},
            {"label", guesses->front().label},
            {"score", guesses->front().probability}};
}

// The steady clock does not jump when the system time is set. Part milliseconds are cut off: 1999
// microseconds count as 1.
long long elapsed_ms(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - from)
        .count();
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Decoding, metadata, place and analysis of one upload: the answer's first four keys.
std::expected<nlohmann::json, Response>
analyse_upload(const ServerState& state, const std::string& bytes, const std::string& ext,
               std::optional<std::pair<double, double>> request_place, std::size_t top_k,
               const std::vector<std::string>& languages) {
    const std::filesystem::path name = "upload." + ext;
    // A small file may announce a huge picture: the header is checked before decoding.
    if (auto size = header_size(bytes, ext)) {
        // Widened before multiplying, since a product such as 70000 × 70000 = 4,900,000,000 does
        // not fit in 32 bits and could wrap to a value under the limit. When the header yields no
        // size, this check is skipped and the decoder decides.
        const std::uint64_t pixels = std::uint64_t(size->first) * size->second;
        if (pixels > MAX_UPLOAD_PIXELS)
            return std::unexpected(err(
                422, "image_undecodable",
                fmt::format("image of {}\u00d7{} pixels is over the 100-megapixel limit",
                            size->first, size->second)));
    }
    auto decoded = image_source::decode_image_bytes(as_bytes(bytes), name);
    if (!decoded) return std::unexpected(err(422, "image_undecodable", decoded.error().text()));
    // Metadata is read from the uploaded bytes, because the decoded pixels no longer carry the
    // capture time or coordinates.
    const image_source::PhotoMeta meta = image_source::metadata_from_bytes(as_bytes(bytes), name);
    nlohmann::json place = place_json(request_place, "request");
    std::optional<std::pair<double, double>> position = request_place;
    // The photo's own coordinates count only when the request gave no usable place. `place` and
    // `position` change together, so the answer names the place that the analysis used.
    if (!position) {
        std::optional<double> lat, lon;
        if (meta.lat) lat = *meta.lat;
        if (meta.lon) lon = *meta.lon;
        position = geo::mappable_pair(lat, lon);
        place = place_json(position, "exif");
    }
    auto detections = analyse(state, decoded->rgba, decoded->width, decoded->height, position,
                              top_k, languages);
    if (!detections) {
        // The detector's own text names the runtime and its files: the log has it, the phone a sentence.
        if (detections.error().status >= 500)
            return std::unexpected(internal_err(detections.error().code, NOT_IDENTIFIED,
                                                detections.error().message));
        // Errors below 500 go to the phone with their own code and message.
        return std::unexpected(
            err(detections.error().status, detections.error().code, detections.error().message));
    }
    // The caller adds its further keys to this object, so it must stay a JSON object.
    return nlohmann::json{
        {"capturedAt", meta.captured_at ? nlohmann::json(*meta.captured_at) : nullptr},
        {"detections", std::move(*detections)},
        {"image", {{"height", decoded->height}, {"width", decoded->width}}},
        {"place", std::move(place)}};
}

} // namespace

// Builds the shape shared by named detections and those held back as insects. The latter have an
// empty species array, a null breed and `insect_without_index` set, which tells them apart from an
// ordinary result.
nlohmann::json detection_json(const inference::Detection& detection, nlohmann::json species,
                              nlohmann::json breed, bool insect_without_index) {
    return {{"box",
             {{"x1", detection.x1}, {"x2", detection.x2}, {"y1", detection.y1}, {"y2", detection.y2}}},
            {"breed", std::move(breed)},
            {"detector", {{"class", detection.class_name}, {"score", detection.confidence}}},
            {"insectWithoutIndex", insect_without_index},
            {"species", std::move(species)}};
}

// Runs the detector once, keeps the strongest boxes, then classifies and names them one by one.
// Missing models and a detector failure end the call with an error; a failed classification only
// loses its own box. An empty list is therefore a valid result.
std::expected<std::vector<nlohmann::json>, AnalyseError>
analyse(const ServerState& state, std::span<const std::uint8_t> rgba, std::uint32_t width,
        std::uint32_t height, std::optional<std::pair<double, double>> position, std::size_t top_k,
        const std::vector<std::string>& languages) {
    AppState* app = state.app();
    if (!app) return std::unexpected(AnalyseError{503, "models_not_ready", "detector not loaded"});
    const inference::Detector detector = app->detector.get();
    if (!detector)
        return std::unexpected(AnalyseError{503, "models_not_ready", "detector not loaded"});
    // The shared pointer keeps this engine alive to the end of the call, even if the application's
    // encoder is replaced meanwhile.
    const std::shared_ptr<const bioclip::BioclipEngine> engine = app->encoder.get();
    if (!engine)
        return std::unexpected(AnalyseError{503, "models_not_ready", "BioCLIP not loaded"});
    // Read once, so one picture is judged by one threshold even if the setting changes during the
    // run.
    const float min_confidence = app->settings.get().rtdetr_min_confidence;

    auto found = identify_run_detector(detector, rgba, width, height);
    if (!found) return std::unexpected(AnalyseError{500, "detection_failed", found.error().message});
    // A score equal to the threshold passes. NaN scores must not get through, as they would break
    // the ordering that the sort below relies on.
    std::vector<inference::Detection> kept;
    for (const auto& d : *found)
        if (!std::isnan(d.confidence) && d.confidence >= min_confidence) kept.push_back(d);
    // Strongest first, and equal scores keep the detector's order. The sort has to come before the
    // cut, or the boxes dropped would not be the weakest: of 25 boxes the 5 lowest go.
    std::ranges::stable_sort(kept, [](const auto& a, const auto& b) {
        return a.confidence > b.confidence;
    });
    if (kept.size() > MAX_DETECTIONS) kept.resize(MAX_DETECTIONS);

    // Stays empty without a position, with the setting turned off, or when no place can be made
    // from the coordinates; candidates are then resolved without regard to location.
    std::optional<geo_prior::Place> place;
    if (position) {
        std::string enabled;
        {
            // The inner block gives the read connection back before the slow classification
            // starts. A setting that was never stored counts as "1", that is, enabled.
            auto reader = app->db.read_pool.lock();
            enabled = database_migrations::get_setting(reader.conn(), "geo_prior_enabled", "1");
        }
        if (enabled == "1") place = geo_prior::Place::make(position->first, position->second);
    }

    // The span does not own its pixels. One copy under shared ownership serves all the boxes, so
    // the picture is not copied again for each.
    const auto pixels = std::make_shared<const common::PixelBytes>(rgba.begin(), rgba.end());
    // At least five candidates are requested even when the phone wants fewer, so that resolution
    // has some to choose from. With `top_k` 1 the encoder is asked for 5 and the answer shows at
    // most 1; with 8 it is asked for 8.
    const std::size_t asked = std::max<std::size_t>(top_k, 5);
    std::vector<nlohmann::json> objects;
    for (const auto& detection : kept) {
        ClassifyOutcome outcome =
            classify_bounded(state, engine, pixels, width, height, detection, asked);
        if (!outcome) {
            applog::durable("[mobile] classify failed: " + outcome.error().message);
            continue;
        }
        const bioclip::Identified& identified = outcome->identified;
        // Tested before the candidates are looked at, so such a box is still reported, flagged and
        // without species, and not dropped by the empty check below.
        if (identified.held_back_for_insects) {
            objects.push_back(detection_json(detection, nlohmann::json::array(), nullptr, true));
            continue;
        }
        if (identified.candidates.empty()) continue;
        // The breed is sought for the strongest candidate only, with up to three guesses. It runs
        // before the taxonomy lock is taken, so other users of the taxonomy do not wait for it.
        const auto guesses = engine->breed_for(*pixels, width, height, detection,
                                               identified.candidates.front().label, 3);
        std::optional<std::string> breed_label;
        if (guesses && !guesses->empty()) breed_label = guesses->front().label;
        nlohmann::json species;
        {
            // The lock covers both the test for a taxonomy and its use, so the object cannot be
            // swapped in between by a holder of the same mutex. It is taken anew for each box and
            // released before the next classification.
            std::lock_guard lock(app->taxonomy_mutex);
            species = app->taxonomy ? named_species(*app->taxonomy, identified.candidates, place,
                                                    breed_label, top_k, languages)
                                    : raw_species(identified.candidates, top_k);
        }
        objects.push_back(detection_json(detection, std::move(species), breed_json(guesses), false));
    }
    return objects;
}

// Checks go from cheap to costly: boundary, application, form, format, models, and only then
// decoding and analysis. The photo is stored last, so an upload that could not be identified
// leaves nothing behind.
Result<Response> identify(ServerState& state, const Request& request) {
    const auto started = std::chrono::steady_clock::now();
    const auto device = device_of(request);
    // A missing content type is treated as empty text and ends in the same 400 as a body that is
    // not multipart.
    auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.body_reader)
        return Response::text(400, "expected a multipart/form-data body with a boundary");
    AppState* app = state.app();
    if (!app) return err(503, "models_not_ready", "Wrenlo is still loading its models");

    MultipartReader reader(*request.body_reader, *boundary);
    auto form = read_form(reader);
    // The form reader's error is already a finished response and is passed on as it is.
    if (!form) return std::move(form.error());
    if (!form->image) return err(400, "image_required", "multipart part `image` is missing");
    const auto ext = sniff_ext(*form->image);
    // The named format is tested before the empty result. Comparing an empty optional with "heic"
    // is simply false, so unknown bytes reach the next check.
    if (ext == "heic")
        return err(415, "heic_unsupported", "HEIC is decoded on macOS only; send JPEG");
    if (!ext) return err(415, "unsupported_image", "expected JPEG, HEIC or PNG");
    const std::vector<std::string> languages = accept_languages(request);
    const auto request_place = geo::mappable_pair(form->lat, form->lon);

    // Asked here to refuse before the costly decoding. analyse asks again, because it takes its
    // own references and the models may have changed since.
    const bool detector_ready = app->detector.get() != nullptr;
    const bool encoder_ready = app->encoder.get() != nullptr;
    if (!detector_ready || !encoder_ready)
        return err(503, "models_not_ready", "Wrenlo is still loading its models");

    // Lives until the function returns, so it spans both the analysis and the storing, on error
    // paths too.
    InteractiveIdentification pause(*app);
    // Declared outside the try block because it is used after it. The empty response is only a
    // starting value: the call either replaces it or throws, and a throw returns from the handler.
    std::expected<nlohmann::json, Response> answer = std::unexpected(Response{});
    try {
        answer = analyse_upload(state, *form->image, *ext, request_place, form->top_k, languages);
    } catch (const std::exception& e) {
        return internal_err("internal", NOT_IDENTIFIED, e.what());
    }
    if (!answer) return std::move(answer.error());

    // Stays null when the form did not ask for the photo to be kept, so the key is present either
    // way.
    nlohmann::json stored = nullptr;
    if (form->store) {
        try {
            auto kept = store_upload(state, *form->image, *ext);
            // Failing to keep the photo turns the whole answer into an error, although the
            // identification had succeeded.
            if (!kept) return internal_err("store_failed", PHOTO_NOT_KEPT, kept.error());
            stored = std::move(*kept);
        } catch (const std::exception& e) {
            return internal_err("internal", PHOTO_NOT_KEPT, e.what());
        }
    }
    nlohmann::json& object = *answer;
    object["apiVersion"] = "1";
    object["stored"] = std::move(stored);
    object["languages"] = languages;
    // Counts from the entry of the handler, so reading the upload and storing the photo are
    // included.
    const long long ms = elapsed_ms(started);
    object["elapsedMs"] = ms;
    perf_log(fmt::format("stage=mobile_identify ms={} device={}", ms,
                         device ? device->id : std::string("-")));
    // Bytes that are not valid UTF-8 are replaced in the output. With the default handling dump
    // would throw here, outside the try blocks above.
    return Response::json(200,
                          object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Answers 200 even while the application is still loading; the two ready flags are then false.
// They report the detector and the encoder separately, and identify needs both.
Result<Response> mobile_health(ServerState& state, const Request& request) {
    const auto device = device_of(request);
    AppState* app = state.app();
    const bool detector_ready = app && app->detector.get() != nullptr;
    const bool encoder_ready = app && app->encoder.get() != nullptr;
    nlohmann::json answer = {
        {"apiVersion", "1"},
        {"appVersion", state.options().version},
        {"bioclipReady", encoder_ready},
        {"device",
         device ? nlohmann::json{{"id", device->id}, {"name", device->name}} : nlohmann::json(nullptr)},
        {"installId", install_id_of(state)},
        {"modelReady", detector_ready},
        {"platform", "linux"},
        {"serverName", server_name()}};
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
