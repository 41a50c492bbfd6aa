// The owner of a shared stem's "<stem>.xmp" and the library look-up behind it.
#include "core/xmp/sidecar_owner.hpp"

#include "core/image_source/decode.hpp"

#include <algorithm>
#include <mutex>

namespace xmp {

namespace {

// Decides which photo of a shared stem uses the stem's sidecar, by combining names with what the
// library has stored. held_owner_names asks the installed look-up about full paths and maps its
// answers back to names; such names are what owns_stem_sidecar takes as held_owners. The look-up
// is shared state guarded by the mutex, and while none is installed no owners are reported.
std::mutex lookup_mutex;
HeldStemLookup held_lookup;

std::string lower_ext(std::string_view name) {
    return image_source::ext_of(std::filesystem::path(name));
}

bool is_raw_name(std::string_view name) {
    return image_source::is_raw_ext(lower_ext(name));
}

} // namespace

void set_held_stem_lookup(HeldStemLookup lookup) {
    std::lock_guard lock(lookup_mutex);
    held_lookup = std::move(lookup);
}

std::string_view stem_of_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".jpg" is its own stem, while "a.b.jpg" gives
    // "a.b".
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool is_photo_name(std::string_view name) {
    const std::string ext = lower_ext(name);
    return !ext.empty() && (ext == "jpg" || ext == "jpeg" || image_source::is_supported_ext(ext));
}

bool owns_stem_sidecar(const StemFacts& f) {
    const bool raw = is_raw_name(f.name);
    if (!raw && f.own_exists) return false;
    // Only a single stored owner settles the matter; with none or several, the names below decide.
    if (f.held_owners.size() == 1) return f.held_owners.front() == f.name;
    std::size_t raws = 0;
    bool self_listed = false;
    for (std::string_view other : f.stem_photos) {
        if (is_raw_name(other)) ++raws;
        self_listed = self_listed || other == f.name;
    }
    // One RAW beside a JPEG owns the sidecar and the JPEG does not; with two RAWs nobody does.
    if (raws > 0) return raw && raws == 1;
    return f.stem_photos.size() == 1 && self_listed;
}

Result<std::vector<std::string>> held_owner_names(const std::filesystem::path& folder,
                                                  const std::vector<std::string_view>& names) {
    if (names.empty()) return std::vector<std::string>{};
    HeldStemLookup lookup;
    {
        std::lock_guard lock(lookup_mutex);
        // Copied so that the call below runs without the lock; a slow look-up then blocks no other
        // caller, and one that installs a replacement cannot deadlock.
        lookup = held_lookup;
    }
    if (!lookup) return std::vector<std::string>{};
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (std::string_view name : names) paths.push_back((folder / name).string());
    auto held_photos = lookup(paths);
    if (!held_photos) return std::unexpected(std::move(held_photos.error()));
    // Paths by position, sorted: a folder's thousands of photos are matched without a scan each.
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts positions rather than paths, so that paths[i] still belongs to names[i].
    std::ranges::sort(order, {}, [&](std::size_t i) -> const std::string& { return paths[i]; });
    std::vector<std::string> owners;
    for (const HeldStemPhoto& held : *held_photos) {
        if (!held.owns_stem_sidecar) continue;
        const auto it = std::ranges::lower_bound(
            order, held.path, {}, [&](std::size_t i) -> const std::string& { return paths[i]; });
        // lower_bound yields the first path not less than the held one, so equality must be
        // tested; a path that was not asked about is dropped.
        if (it != order.end() && paths[*it] == held.path) owners.emplace_back(names[*it]);
    }
    std::ranges::sort(owners);
    // unique removes only neighbouring duplicates and so relies on the sort; a photo reported
    // twice must count once, since owns_stem_sidecar tests for exactly one owner.
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
}

Result<std::vector<std::string>>
held_stem_owners(const std::filesystem::path& folder,
                 const std::vector<std::string_view>& stem_photos) {
    if (stem_photos.size() < 2) return std::vector<std::string>{};
    return held_owner_names(folder, stem_photos);
}

} // namespace xmp
