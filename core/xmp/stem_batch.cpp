// Folder facts kept for one batch.
#include "core/xmp/stem_batch.hpp"

#include "core/xmp/sidecar_owner.hpp"
#include "core/xmp/stem_listing.hpp"

#include <string_view>

namespace xmp {

namespace {

// Reads a folder's photo listing and library owners on first request and shares the result between
// the threads of a batch. The map's lock is held only to find or create a folder's slot; the
// slot's own lock covers the slow reading, so different folders load in parallel. Deeper code
// reaches the batch through this thread-local pointer, which a scope object sets and restores, so
// each thread needs its own scope.
thread_local StemBatch* batch_in_scope = nullptr;

/// The names of `by_stem` whose stem another photo of the folder shares.
std::vector<std::string_view>
shared_stem_names(const std::vector<std::pair<std::string, std::string>>& by_stem) {
    // The views point into `by_stem`, which must outlive them. Comparing neighbours suffices
    // because the list is sorted by stem.
    std::vector<std::string_view> shared;
    for (std::size_t i = 0; i < by_stem.size(); ++i) {
        const bool with_previous = i > 0 && by_stem[i - 1].first == by_stem[i].first;
        const bool with_next = i + 1 < by_stem.size() && by_stem[i + 1].first == by_stem[i].first;
        if (with_previous || with_next) shared.push_back(by_stem[i].second);
    }
    return shared;
}

} // namespace

std::shared_ptr<const BatchFolder> StemBatch::folder(const std::filesystem::path& dir) {
    const std::string key = dir.empty() ? std::string(".") : dir.string();
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        auto& kept = folders_[key];
        if (!kept) kept = std::make_shared<Slot>();
        slot = kept;
    }
    std::lock_guard reading(slot->reading);
    if (slot->facts) return slot->facts;
    auto fresh =
        std::make_shared<BatchFolder>(BatchFolder{photos_by_stem(key), std::vector<std::string>{}});
    fresh->owners = held_owner_names(key, shared_stem_names(fresh->by_stem));
    // Facts whose owner question failed go to this caller but are not kept, so the next call lists
    // and asks again.
    if (fresh->owners) slot->facts = fresh;
    return fresh;
}

// Scopes may nest: the destructor puts back the batch that was current before, so they must end in
// reverse order on the thread that made them.
StemBatchScope::StemBatchScope(StemBatch& batch) : previous_(batch_in_scope) {
    batch_in_scope = &batch;
}

StemBatchScope::~StemBatchScope() {
    batch_in_scope = previous_;
}

StemBatch* current_stem_batch() {
    return batch_in_scope;
}

} // namespace xmp
