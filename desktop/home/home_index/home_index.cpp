// The index record, its grouping order and its calendar helpers.
#include "desktop/home/home_index/home_index.hpp"

#include "core/bursts/bursts.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace server::home_index {

// Only the generation is set; all columns keep their default state until a build fills them.
HomeIndex HomeIndex::empty(std::uint64_t gen) {
    HomeIndex index;
    index.gen = gen;
    return index;
}

// The memo's mutex cannot move; a moved index starts with a fresh mutex and takes the sets.
HomeIndex::HomeIndex(HomeIndex&& other) noexcept {
    *this = std::move(other);
}

// The members are listed by hand because the mutex rules out a defaulted move. A new column has to
// be added here as well, or it silently stays behind in the source whenever an index is moved.
HomeIndex& HomeIndex::operator=(HomeIndex&& o) noexcept {
    strs = std::move(o.strs);
    photo_id = std::move(o.photo_id);
    lr_id_bytes = std::move(o.lr_id_bytes);
    lr_id_ends = std::move(o.lr_id_ends);
    thumb_version = std::move(o.thumb_version);
    catalog = std::move(o.catalog);
    captured_ms = std::move(o.captured_ms);
    session_start_known = std::move(o.session_start_known);
    captured_after_session = std::move(o.captured_after_session);
    lens = std::move(o.lens);
    camera = std::move(o.camera);
    country = std::move(o.country);
    country_code = std::move(o.country_code);
    place = std::move(o.place);
    place_key = std::move(o.place_key);
    place_qualified = std::move(o.place_qualified);
    lat = std::move(o.lat);
    lon = std::move(o.lon);
    has_gps = std::move(o.has_gps);
    rating = std::move(o.rating);
    color_label = std::move(o.color_label);
    format = std::move(o.format);
    focal_mm = std::move(o.focal_mm);
    rel_dir = std::move(o.rel_dir);
    session_id = std::move(o.session_id);
    iso = std::move(o.iso);
    det_start = std::move(o.det_start);
    det_photo = std::move(o.det_photo);
    det_conf = std::move(o.det_conf);
    det_flags = std::move(o.det_flags);
    species = std::move(o.species);
    det_key = std::move(o.det_key);
    det_group = std::move(o.det_group);
    groups = std::move(o.groups);
    tax_order = std::move(o.tax_order);
    common_name = std::move(o.common_name);
    breed = std::move(o.breed);
    breed_lower = std::move(o.breed_lower);
    cover_score = std::move(o.cover_score);
    aesthetics = std::move(o.aesthetics);
    iucn_score = std::move(o.iucn_score);
    iucn_code = std::move(o.iucn_code);
    focus_label = std::move(o.focus_label);
    bbox = std::move(o.bbox);
    top_conf = std::move(o.top_conf);
    gen = o.gen;
    // The memo is guarded by the source's mutex, so it is taken under that lock.
    std::lock_guard lock(o.memo_mutex);
    memo = std::move(o.memo);
    return *this;
}

// Counts capacity, not size, since that is what the vectors hold in memory. sizeof does not
// evaluate v[0], so empty columns are fine. The memo is not part of the sum.
std::size_t HomeIndex::approx_bytes() const {
    auto b = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return strs.approx_bytes() + b(photo_id) + b(lr_id_bytes) + b(lr_id_ends) + b(thumb_version) +
           b(catalog) + b(captured_ms) + b(session_start_known) + b(captured_after_session) +
           b(lens) + b(camera) + b(country) + b(country_code) + b(place) + b(place_key) +
           b(place_qualified) + b(lat) + b(lon) + b(has_gps) + b(rating) + b(color_label) +
           b(format) + b(focal_mm) + b(rel_dir) + b(session_id) + b(iso) + b(det_start) +
           b(det_photo) + b(det_conf) + b(det_flags) + b(species) + b(det_key) + b(det_group) +
           b(groups) + b(tax_order) + b(common_name) + b(breed) + b(breed_lower) + b(cover_score) +
           b(aesthetics) + b(iucn_score) + b(iucn_code) + b(focus_label) + b(bbox) + b(top_conf);
}

// A counting sort by photo, then a small sort by detection id within each. With det_photo {1, 0,
// 1}, ids {9, 5, 7} and n = 3, starts becomes {0, 1, 3, 3} and order {1, 2, 0}. Every value in
// det_photo has to be below n.
GroupOrder group_order(const std::vector<std::uint32_t>& det_photo,
                       const std::vector<std::int64_t>& det_id, std::size_t n) {
    GroupOrder out;
    out.starts.assign(n + 1, 0);
    // Counts go one slot to the right, so that the running sum below turns slot p into the first
    // row of photo p.
    for (std::uint32_t p : det_photo)
        ++out.starts[p + 1];
    for (std::size_t p = 0; p < n; ++p)
        out.starts[p + 1] += out.starts[p];
    // A separate copy of the starts, advanced as rows are placed; `starts` itself must stay intact
    // for the result.
    std::vector<std::uint32_t> cursor(out.starts.begin(), out.starts.end() - 1);
    out.order.assign(det_photo.size(), 0);
    for (std::size_t k = 0; k < det_photo.size(); ++k)
        out.order[cursor[det_photo[k]]++] = static_cast<std::uint32_t>(k);
    // The placing above keeps stream order within a photo, which depends on how workers shared the
    // chunks; sorting by id removes that dependence.
    for (std::size_t p = 0; p < n; ++p) {
        auto first = out.order.begin() + out.starts[p];
        auto last = out.order.begin() + out.starts[p + 1];
        if (last - first >= 2)
            std::sort(first, last,
                      [&](std::uint32_t a, std::uint32_t b) { return det_id[a] < det_id[b]; });
    }
    return out;
}

// The day is taken from the milliseconds as they are, without any time zone shift.
std::string day_key(std::int64_t ms) {
    std::int64_t days = ms / 86'400'000;
    // Division truncates towards zero, so times before day 0 need one day less: -1 ms gives
    // quotient 0 and remainder -1, hence day -1. An exact multiple has remainder 0 and stays.
    if (ms % 86'400'000 < 0) --days;
    const bursts::CivilDate date = bursts::civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

} // namespace server::home_index
