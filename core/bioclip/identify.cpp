// Ranking entry points of the engine and crop identification: gates, insect hold-back, the
// dog-prototype rule and the two dog rescues.
#include "core/bioclip/engine.hpp"

#include "core/common/text.hpp"
#include "core/applog/applog.hpp"
#include "core/bioclip/crop.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace bioclip {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    const auto d = Clock::now() - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return (double(secs.count()) + double(nanos.count()) / 1e9) * 1000.0;
}

// Folds only A-Z, whatever the locale; any other byte must match exactly. The size test comes
// first because the loop indexes b with a's length.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The loop runs over a's length, so b must be at least as long; both callers compare the sizes
// first. The sum is a cosine only when the two vectors have unit length.
float dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

// The comparison is case-sensitive: "OFF" or "false" leaves the prototype rule armed, as does an
// unset variable.
bool prototype_disarmed() {
    const char *v = std::getenv("WRENLO_DOG_PROTOTYPE");
    if (!v) return false;
    const std::string_view value(v);
    return value == "0" || value == "off";
}

// Case matters here, unlike in dog_candidate. "Canis lupus familiaris" and "Canis lupus (x)" pass,
// while "Canis lupusoid" fails on the character after the prefix.
bool is_canis_lupus_label(std::string_view label) {
    const std::string_view t = common::trim_ascii(label);
    constexpr std::string_view prefix = "Canis lupus";
    if (!t.starts_with(prefix)) return false;
    // An exact match has to return here, since the next line reads one character past the prefix.
    if (t.size() == prefix.size()) return true;
    const char next = t[prefix.size()];
    return next == ' ' || next == '(';
}

// Scans the catalog from the start on each call, and the first match wins. Both names are trimmed
// and compared without regard to ASCII case.
std::optional<SpeciesResult> dog_candidate(const std::vector<CatalogRow> &catalog, float cos,
                                           float confidence) {
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const CatalogRow &row = catalog[i];
        // Rows with fewer than seven ranks, or with either of the two ranks unset, are skipped
        // before anything is dereferenced.
        if (row.ranks.size() < 7 || !row.ranks[5] || !row.ranks[6]) continue;
        if (!iequals_ascii(common::trim_ascii(*row.ranks[5]), "canis") ||
            !iequals_ascii(common::trim_ascii(*row.ranks[6]), "lupus"))
            continue;
        SpeciesResult r = candidate_for_row(catalog, i);
        // candidate_for_row fills only the catalog side, so the scores are set here. The marker
        // makes the JSON writer emit viaDogPrototype, by which rescale_candidates_json later tells
        // this entry from those with a softmax confidence.
        r.confidence = confidence;
        r.cosine = cos;
        r.via_dog_prototype = true;
        r.dog_prototype_cos = cos;
        return r;
    }
    return std::nullopt;
}

// --- ranking -------------------------------------------------------------------------------

Result<std::vector<SpeciesResult>>
BioclipEngine::rank_in(std::span<const std::shared_ptr<const VectorIndex>> shards,
                       std::span<const float> embedding, std::size_t top_k, std::size_t overfetch_k,
                       float min_cosine) const {
    return classify_with_shards_min_cosine(shards, catalog_, embedding, top_k, overfetch_k,
                                           min_cosine);
}

Result<std::vector<SpeciesResult>> BioclipEngine::rank(std::span<const float> embedding,
                                                       std::size_t top_k, std::size_t overfetch_k,
                                                       float min_cosine) const {
    // Holding the snapshot for the whole call keeps its shards alive even if another set is
    // swapped in during the search.
    const auto snapshot = index_snapshot();
    return rank_in(snapshot->shards, embedding, top_k, overfetch_k, min_cosine);
}

Result<std::vector<SpeciesResult>> BioclipEngine::rank_embedding(std::span<const float> embedding,
                                                                 std::size_t top_k) const {
    return rank(embedding, top_k, kDefaultOverfetch, kDefaultMinCosine);
}

namespace {

Result<std::vector<SpeciesResult>>
classify_crop(const BioclipEngine &engine, std::span<const std::uint8_t> pixels,
              std::uint32_t width, std::uint32_t height, const inference::Detection &detection,
              std::size_t top_k, std::size_t overfetch_k, float min_cosine) {
    // The handle shares ownership of its session, so the session lives at least until this call
    // ends.
    const ModelSession session = engine.pick_encoder();
    auto embedding = encode_crop_sync(session, pixels, width, height, detection);
    if (!embedding) return std::unexpected(embedding.error());
    return engine.rank(*embedding, top_k, overfetch_k, min_cosine);
}

} // namespace

Result<std::vector<SpeciesResult>>
BioclipEngine::classify_sync(std::span<const std::uint8_t> pixels, std::uint32_t width,
                             std::uint32_t height, const inference::Detection &detection,
                             std::size_t top_k) const {
    return classify_crop(*this, pixels, width, height, detection, top_k, kDefaultOverfetch,
                         kDefaultMinCosine);
}

Result<std::vector<SpeciesResult>>
BioclipEngine::classify_sync_overfetch(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, const inference::Detection &detection,
                                       std::size_t top_k, std::size_t overfetch_k) const {
    return classify_crop(*this, pixels, width, height, detection, top_k, overfetch_k,
                         kDefaultMinCosine);
}

Result<std::vector<SpeciesResult>>
BioclipEngine::classify_sync_unfiltered(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height, const inference::Detection &detection,
                                        std::size_t top_k) const {
    // The lowest float as minimum lets every finite cosine through. The "Animalia" filter, the
    // catalog range check and top_k still apply.
    return classify_crop(*this, pixels, width, height, detection, top_k, kDefaultOverfetch,
                         std::numeric_limits<float>::lowest());
}

Result<ClassifyProfile> BioclipEngine::classify_sync_profiled_overfetch(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    const inference::Detection &detection, std::size_t top_k, std::size_t overfetch_k) const {
    // The clock restarts after each stage, so the three timings do not overlap. An error returns
    // at once and drops the timings taken so far.
    ClassifyProfile profile;
    auto start = Clock::now();
    auto input = preprocess_crop(pixels, width, height, detection);
    if (!input) return std::unexpected(input.error());
    profile.timings.preprocess_ms = ms_since(start);
    start = Clock::now();
    auto embedding = encode_pixels(pick_encoder(), std::move(*input));
    if (!embedding) return std::unexpected(embedding.error());
    profile.timings.encode_ms = ms_since(start);
    start = Clock::now();
    auto ranked = rank(*embedding, top_k, overfetch_k, kDefaultMinCosine);
    if (!ranked) return std::unexpected(ranked.error());
    profile.timings.search_ms = ms_since(start);
    profile.candidates = std::move(*ranked);
    return profile;
}

Result<ClassifyProfile> BioclipEngine::classify_sync_profiled(std::span<const std::uint8_t> pixels,
                                                              std::uint32_t width,
                                                              std::uint32_t height,
                                                              const inference::Detection &detection,
                                                              std::size_t top_k) const {
    return classify_sync_profiled_overfetch(pixels, width, height, detection, top_k,
                                            kDefaultOverfetch);
}

// --- identification ------------------------------------------------------------------------

void BioclipEngine::apply_dog_prototype(std::vector<SpeciesResult> &list,
                                        std::span<const float> embedding, std::size_t top_k) const {
    // Puts a dog entry at the head of the list when the embedding is clearly nearer to the dog
    // prototype than to the best-ranked species. An empty list is left alone here;
    // identify_sync_profiled has its own rescues for that case.
    if (prototype_disarmed() || list.empty() || !prototypes_) return;
    const auto prototype = prototypes_->dog_prototype();
    // A prototype of another length cannot be compared, and dot would read past its end if it were
    // shorter.
    if (!prototype || prototype->size() != embedding.size()) return;
    const float cos = dot(embedding, *prototype);
    SpeciesResult &top = list.front();
    const float top_conf = top.confidence;
    const float top_cos = top.cosine;
    const std::string top_label = top.label;
    // A top result that is already Canis lupus, or that has a higher cosine than the prototype,
    // stays first; only the prototype cosine is noted on it below.
    if (!is_canis_lupus_label(top_label) && !(top_cos > cos)) {
        // Two conditions must hold: a cosine of at least 0.55 and a lead of at least 0.03. With a
        // prototype cosine of 0.62, a top-1 at 0.58 can be overtaken (lead 0.04), but one at 0.60
        // cannot (lead 0.02).
        if (cos < 0.55f || cos - top_cos < 0.03f) {
            applog::durable(fmt::format("[prototype chien] cos={:.4f} > top-1 {:.4f} ({}) mais "
                                        "sous le plancher ou la marge -> inchange",
                                        cos, top_cos, top_label));
        } else if (auto felid = prototypes_->cosine_to_felids(embedding); felid && *felid >= cos) {
            // A tie goes to the felids. When no felid cosine is available this branch is passed
            // over and the dog can still be inserted.
            applog::durable(fmt::format("[prototype chien] cos={:.4f} > top-1 {:.4f} ({}) mais "
                                        "un felin ressemble plus -> inchange",
                                        cos, top_cos, top_label));
        } else if (auto dog = dog_candidate(catalog_, cos, top_conf)) {
            // The dog takes over the confidence of the entry it displaces, so the list does not
            // show a first place with less confidence than the second. With a top-1 confidence of
            // 0.70 both entries read 0.70, and the list no longer sums to 1.
            applog::durable(fmt::format("[prototype chien] cos={:.4f} > top-1 {:.4f} ({}) -> "
                                        "Canis lupus en tete",
                                        cos, top_cos, top_label));
            list.insert(list.begin(), std::move(*dog));
            // The insertion can make the list one longer than asked for, in which case the last
            // candidate is dropped.
            if (list.size() > top_k) list.resize(top_k);
            // dog_candidate has already stored the prototype cosine on the new head, so the
            // assignment below is not needed.
            return;
        }
    }
    // Reached whenever the order did not change, including when the catalog has no Canis lupus
    // row. The cosine is recorded all the same, so the stored candidate shows what the rule
    // compared.
    list.front().dog_prototype_cos = cos;
}

std::optional<SpeciesResult> BioclipEngine::dog_rescue(const LoadedIndex &snapshot,
                                                       std::span<const std::uint8_t> pixels,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const inference::Detection &detection,
                                                       std::span<const float> embedding) const {
    // The shared lock is held until return because breed_ is used throughout. Other readers may
    // run alongside, but a writer taking this mutex exclusively waits for the classifier and the
    // wide search to finish.
    std::shared_lock lock(breed_mutex_);
    if (!breed_) return std::nullopt;
    auto guesses = breed_->top_k(pixels, width, height, detection, 1);
    if (!guesses) {
        // A classifier failure only costs the rescue: it is logged and identification goes on
        // without it.
        applog::durable("[repechage] classifieur de race indisponible: " + guesses.error().message);
        return std::nullopt;
    }
    if (guesses->empty()) return std::nullopt;
    const BreedGuess &guess = guesses->front();
    // A "wolf" guess is no evidence for a dog, and a probability below 0.15 is too weak; exactly
    // 0.15 is accepted.
    if (guess.label == "wolf" || guess.probability < 0.15f) return std::nullopt;
    // The normal search found nothing above its minimum cosine, so this one lowers the minimum to
    // 0 and keeps up to 64 candidates. Neighbours with a negative cosine are still left out.
    auto wide = rank_in(snapshot.shards, embedding, 64, kDefaultOverfetch, 0.0f);
    if (!wide) {
        applog::durable("[repechage] recherche elargie impossible: " + wide.error().message);
        return std::nullopt;
    }
    // Candidates come nearest first, so the first Canis lupus label is the best one. The logged
    // rank counts from 0 within the filtered list, not among the raw neighbours.
    for (std::size_t i = 0; i < wide->size(); ++i) {
        if (!is_canis_lupus_label((*wide)[i].label)) continue;
        applog::durable(fmt::format("[repechage] race={} p={:.4f} -> REPECHE {} (rang {}, "
                                    "cos={:.4f})",
                                    guess.label, guess.probability, (*wide)[i].label, i,
                                    (*wide)[i].cosine));
        // The confidence was normalised over the whole wide list, so it can be well below 1
        // although the caller will return this candidate alone.
        return std::move((*wide)[i]);
    }
    applog::durable(fmt::format("[repechage] race={} p={:.4f} -> abstention: aucun chien dans "
                                "les {} premiers voisins",
                                guess.label, guess.probability, wide->size()));
    return std::nullopt;
}

Result<IdentifyProfile> BioclipEngine::identify_sync_profiled(std::span<const std::uint8_t> pixels,
                                                              std::uint32_t width,
                                                              std::uint32_t height,
                                                              const inference::Detection &detection,
                                                              std::size_t top_k) const {
    IdentifyProfile out;
    auto start = Clock::now();
    auto input = preprocess_crop(pixels, width, height, detection);
    if (!input) return std::unexpected(input.error());
    out.timings.preprocess_ms = ms_since(start);
    start = Clock::now();
    auto embedding = encode_pixels(pick_encoder(), std::move(*input));
    if (!embedding) return std::unexpected(embedding.error());
    out.embedding = std::move(*embedding);
    out.timings.encode_ms = ms_since(start);
    start = Clock::now();
    // A view into out.embedding, which must not be reassigned or resized while the gates, ranking
    // and rescues below use it.
    const std::span<const float> emb = out.embedding;

    // A gate rejection is a success with no candidates, not an error. The embedding and the
    // timings are still returned, and search_ms then covers the gates as well.
    auto rejected = [&] {
        out.timings.search_ms = ms_since(start);
        return out;
    };
    // The gate fails open: an error in its score is printed and the crop goes on. Only a
    // false-positive probability of 0.99 or more stops it.
    if (animal_gate_) {
        auto p = animal_gate_->p_false_positive(emb);
        if (!p) {
            std::fprintf(stderr, "[gate] p_fp indisponible, on laisse passer: %s\n",
                         p.error().message.c_str());
        } else if (*p >= 0.99f) {
            fp_rejected_.fetch_add(1);
            return rejected();
        }
    }
    if (plant_gate_) {
        // The score must exceed the threshold strictly, and a missing score lets the crop through.
        if (auto score = plant_gate_->score(emb); score && *score > plant_gate_->threshold()) {
            plant_rejected_.fetch_add(1);
            return rejected();
        }
    }

    // One snapshot serves the insect check, the ranking and the dog rescue, so all three see the
    // same set even if the index is replaced meanwhile. For that reason rank_in is called below
    // rather than rank, which would take a snapshot of its own.
    const auto snapshot = index_snapshot();
    // This check follows the gates, so a crop they reject gets its empty answer even with no shard
    // loaded.
    if (snapshot->shards.empty()) return fail(Errc::unavailable, "aucun index d'especes charge");
    // Without insect data the ranking could only offer other animals, so the crop is marked and
    // returned before any search.
    if (!snapshot->insects && detection.class_name == "insect") {
        out.identified.held_back_for_insects = true;
        return rejected();
    }

    auto ranked = rank_in(snapshot->shards, emb, top_k, kDefaultOverfetch, kDefaultMinCosine);
    if (!ranked) return std::unexpected(ranked.error());
    std::vector<SpeciesResult> list = std::move(*ranked);
    apply_dog_prototype(list, emb, top_k);

    // Rescues run only when nothing passed the filters. The breed classifier is tried first, the
    // prototype second.
    if (list.empty()) {
        std::optional<SpeciesResult> rescue =
            dog_rescue(*snapshot, pixels, width, height, detection, emb);
        if (!rescue && !prototype_disarmed() && prototypes_) {
            const auto prototype = prototypes_->dog_prototype();
            // The length must match before dot runs, as in apply_dog_prototype.
            if (prototype && !prototype->empty() && prototype->size() == emb.size()) {
                const float cos = dot(emb, *prototype);
                const auto felid = prototypes_->cosine_to_felids(emb);
                // The floor is the same 0.55, but no margin applies because there is no top-1 to
                // beat. A felid cosine must be strictly lower: 0.60 against 0.60 gives no rescue.
                if (cos >= 0.55f && (!felid || *felid < cos)) {
                    // As the only candidate it gets the full confidence of 1. A catalog without a
                    // Canis lupus row leaves the list empty.
                    rescue = dog_candidate(catalog_, cos, 1.0f);
                    if (rescue)
                        applog::durable(
                            fmt::format("[repechage prototype] cos={:.4f} -> Canis lupus", cos));
                }
            }
        }
        if (rescue) list.push_back(std::move(*rescue));
    }

    out.timings.search_ms = ms_since(start);
    // Only the first candidate carries the embedding. It receives its own copy, since
    // out.embedding is returned to the caller as well.
    if (!list.empty())
        list.front().embedding = std::make_shared<const std::vector<float>>(out.embedding);
    out.identified.candidates = std::move(list);
    return out;
}

Result<Identified> BioclipEngine::identify_sync(std::span<const std::uint8_t> pixels,
                                                std::uint32_t width, std::uint32_t height,
                                                const inference::Detection &detection,
                                                std::size_t top_k) const {
    auto profile = identify_sync_profiled(pixels, width, height, detection, top_k);
    if (!profile) return std::unexpected(profile.error());
    return std::move(profile->identified);
}

std::optional<std::vector<BreedGuess>>
BioclipEngine::breed_for(std::span<const std::uint8_t> pixels, std::uint32_t width,
                         std::uint32_t height, const inference::Detection &detection,
                         std::string_view species_label, std::size_t k) const {
    // The label is tested before the lock, so other species never wait on the classifier or run
    // it.
    if (!is_canis_lupus_label(species_label)) return std::nullopt;
    std::shared_lock lock(breed_mutex_);
    if (!breed_) return std::nullopt;
    auto guesses = breed_->top_k(pixels, width, height, detection, k);
    if (!guesses) {
        std::fprintf(stderr, "[race] indisponible pour cette zone, on continue sans: %s\n",
                     guesses.error().message.c_str());
        return std::nullopt;
    }
    // An empty guess list becomes nothing, so a returned vector has at least one guess.
    if (guesses->empty()) return std::nullopt;
    return std::move(*guesses);
}

} // namespace bioclip
