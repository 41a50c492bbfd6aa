// Enumeration of a catalog's photos with their stored facts.
#include "core/lrcat/photos.hpp"

#include "core/common/text_map.hpp"
#include "core/image_source/exposure_format.hpp"
#include "core/lrcat/facts.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace lrcat {
namespace {

using TextCell = std::optional<std::string_view>;

/// Whether the text holds only Unicode white space. A visible ASCII first byte (most place
/// names) answers at once, without the Unicode property look-up.
bool is_blank(std::string_view text) {
    if (text.empty()) return true;
    const auto first = static_cast<unsigned char>(text.front());
    if (first > 0x20 && first < 0x7f) return false;
    std::size_t at = 0;
    while (const std::size_t n = xmp::white_space_at(text, at))
        at += n;
    return at == text.size();
}

SharedText non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

SharedText non_blank(std::string_view text) {
    if (is_blank(text)) return std::nullopt;
    return std::string(text);
}

SharedText color_of(std::string_view text) {
    return canonical_color_label(text);
}

std::int64_t saturating_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(r);
}

/// Answers of a text function remembered by argument: a catalog holds few distinct apertures,
/// shutter speeds and ISO values, each formatted once per enumeration, and the previous row's
/// answers at once (rows come in runs of one setting). Bounded, so a catalog of all-distinct
/// values costs no more than formatting each.
template <class Key, class Value> class Memo {
public:
    template <class Make> const Value& get(const Key& key, Make&& make) {
        if (last_ && last_key_ == key) return *last_;
        last_key_ = key;
        if (auto it = seen_.find(key); it != seen_.end()) return *(last_ = &it->second);
        if (seen_.size() < kMax) return *(last_ = &seen_.emplace(key, make()).first->second);
        spare_ = make();
        return *(last_ = &spare_);
    }

private:
    static constexpr std::size_t kMax = 4096;
    std::unordered_map<Key, Value> seen_;
    Value spare_;
    Key last_key_{};
    const Value* last_ = nullptr; ///< into `seen_` (its nodes never move) or `spare_`
};

/// The shared values of one text column, each made once from its cell by `make`: the previous
/// row's cell answers at once (catalog rows come in runs of one camera, lens or place), others
/// are remembered up to a bound, past which each row gets a value of its own.
class ColumnTexts {
public:
    explicit ColumnTexts(SharedText (*make)(std::string_view)) : make_(make) {}

    SharedText get(TextCell cell) {
        if (!cell) return std::nullopt;
        const std::string_view text = *cell;
        if (has_last_ && text == last_text_) return last_;
        auto found = seen_.find(text);
        if (found != seen_.end()) {
            last_ = found->second;
        } else {
            last_ = make_(text);
            if (seen_.size() < kMax) seen_.emplace(std::string(text), last_);
        }
        last_text_.assign(text);
        has_last_ = true;
        return last_;
    }

private:
    static constexpr std::size_t kMax = 4096;
    SharedText (*make_)(std::string_view);
    common::TextMap<SharedText> seen_;
    std::string last_text_;
    SharedText last_;
    bool has_last_ = false;
};

/// Texts of their own per row (paths, capture times), kept in blocks shared by the rows'
/// records: one shared count per thousand texts instead of one per text.
class RowTexts {
public:
    SharedText keep(std::string text) {
        if (!block_ || block_->size() == kBlock) {
            block_ = std::make_shared<std::vector<std::string>>();
            block_->reserve(kBlock); // never grows: records point into it
        }
        block_->push_back(std::move(text));
        return SharedText(std::shared_ptr<const std::string>(block_, &block_->back()));
    }

private:
    static constexpr std::size_t kBlock = 1024;
    std::shared_ptr<std::vector<std::string>> block_;
};

/// A double's bits: one key per stored value, NaN included.
std::uint64_t bits_of(double v) {
    std::uint64_t out = 0;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

/// absolutePath + pathFromRoot + idx_filename.
std::string joined_path(std::string_view root, TextCell folder, std::string_view file) {
    std::string out;
    out.reserve(root.size() + (folder ? folder->size() : 0) + file.size());
    out += root;
    if (folder) out += *folder;
    out += file;
    return out;
}

} // namespace

const std::string& enumerate_photos_sql() {
    static const std::string sql =
        "SELECT i.id_local, i.id_global, CAST(COALESCE(i.pick, 0) AS INTEGER), "
        "CAST(COALESCE(i.rating, 0) AS INTEGER), i.colorLabels, i.captureTime, rf.absolutePath, "
        "fo.pathFromRoot, f.idx_filename, e.gpsLatitude, e.gpsLongitude, "
        "CAST(COALESCE(e.hasGPS, 0) AS INTEGER), e.focalLength, e.aperture, e.shutterSpeed, "
        "e.isoSpeedRating, cm.value, le.value, " +
        std::string(kIptcSelect) +
        " FROM Adobe_images i"
        " LEFT JOIN AgLibraryFile f ON f.id_local = i.rootFile"
        " LEFT JOIN AgLibraryFolder fo ON fo.id_local = f.folder"
        " LEFT JOIN AgLibraryRootFolder rf ON rf.id_local = fo.rootFolder"
        " LEFT JOIN AgHarvestedExifMetadata e ON e.image = i.id_local"
        " LEFT JOIN AgInternedExifCameraModel cm ON cm.id_local = e.cameraModelRef"
        " LEFT JOIN AgInternedExifLens le ON le.id_local = e.lensRef" +
        std::string(kIptcJoins);
    return sql;
}

Result<std::vector<LrcatPhoto>> enumerate_photos(const Connection& conn) {
    auto st = conn.prepare(enumerate_photos_sql());
    if (!st) return std::unexpected(st.error());
    std::vector<LrcatPhoto> out;
    // Sized once: growing a list of large records by doubling would hold two copies at a time.
    if (auto n = count_photos(conn); n && *n > 0) out.reserve(std::size_t(*n));
    Memo<std::uint64_t, SharedText> apertures, shutters, isos;
    ColumnTexts colors(color_of), cameras(non_empty), lenses(non_empty), countries(non_blank),
        country_codes(non_blank), cities(non_blank), locations(non_blank), states(non_blank);
    RowTexts own;
    auto done = st->each([&](const Row& row) {
        auto id_local = row.integer(0);
        auto id_global = row.text_view(1);
        auto pick = row.integer(2);
        auto rating = row.integer(3);
        if (!id_local || !id_global || !pick || !rating) return;
        // A cell of the wrong class fails the whole row; texts are read in place and copied
        // only when kept.
        bool ok = true;
        auto text = [&](int col) {
            auto v = row.opt_text_view(col);
            ok = ok && v.has_value();
            return v ? *v : TextCell{};
        };
        auto number = [&](int col) {
            auto v = row.opt_number(col);
            ok = ok && v.has_value();
            return v ? *v : std::nullopt;
        };
        const TextCell color = text(4), capture = text(5), root_path = text(6),
                       folder_path = text(7), file_name = text(8), camera = text(16),
                       lens = text(17), country = text(18), country_code = text(19),
                       city = text(20), location = text(21), state = text(22);
        auto lat = number(9), lon = number(10), focal = number(12), aperture = number(13),
             shutter = number(14), iso = number(15);
        auto has_gps = row.integer(11);
        if (!ok || !has_gps) return;
        LrcatPhoto& p = out.emplace_back();
        p.id_local = *id_local;
        p.id_global.assign(*id_global);
        p.rejected = *pick < 0;
        if (*rating > 0) p.rating = std::int32_t(std::min<std::int64_t>(*rating, INT32_MAX));
        p.color_label = colors.get(color);
        if (capture && !capture->empty()) p.capture_time = own.keep(std::string(*capture));
        if (root_path && file_name)
            p.path = own.keep(joined_path(*root_path, folder_path, *file_name));
        if (*has_gps != 0) {
            if (lat) p.latitude = float(*lat);
            if (lon) p.longitude = float(*lon);
        }
        if (focal) p.focal_mm = image_source::normalize_focal_mm(*focal);
        if (aperture)
            p.aperture = apertures.get(bits_of(*aperture),
                                       [&] { return SharedText(format_aperture_apex(*aperture)); });
        if (shutter)
            p.shutter = shutters.get(bits_of(*shutter),
                                     [&] { return SharedText(format_shutter_apex(*shutter)); });
        if (iso)
            p.iso = isos.get(bits_of(*iso), [&] {
                auto digits = std::to_string(saturating_round(*iso));
                return digits != "0" ? SharedText(std::move(digits)) : SharedText();
            });
        p.camera_model = cameras.get(camera);
        p.lens = lenses.get(lens);
        p.country = countries.get(country);
        p.country_code = country_codes.get(country_code);
        p.city = cities.get(city);
        p.location = locations.get(location);
        p.state = states.get(state);
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

Result<IdSet> all_photo_ids(const Connection& conn) {
    auto st = conn.prepare("SELECT id_global FROM Adobe_images WHERE id_global IS NOT NULL");
    if (!st) return std::unexpected(st.error());
    IdSet out;
    auto done = st->each([&](const Row& row) {
        if (auto id = row.text(0)) out.insert(std::move(*id));
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

Result<std::vector<std::string>> folders_holding(const Connection& conn, const IdSet& known_ids) {
    auto known = known_locals(conn, known_ids);
    if (!known) return std::unexpected(known.error());
    std::vector<std::string> out;
    if (known->empty()) return out;
    auto st = conn.prepare("SELECT CAST(i.id_local AS INTEGER), CAST(fo.rootFolder AS INTEGER), "
                           "COALESCE(fo.pathFromRoot,'') FROM Adobe_images i JOIN AgLibraryFile f "
                           " ON f.id_local  = i.rootFile JOIN AgLibraryFolder fo ON fo.id_local = "
                           "f.folder");
    if (!st) return std::unexpected(st.error());
    auto done = st->each([&](const Row& row) {
        auto local = row.integer(0);
        auto root = row.integer(1);
        auto path = row.text(2);
        if (local && root && path && known->contains(*local))
            out.push_back("f:" + std::to_string(*root) + ":" + *path);
    });
    if (!done) return std::unexpected(done.error());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace lrcat
