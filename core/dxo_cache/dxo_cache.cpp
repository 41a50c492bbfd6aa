// Finding and loading PhotoLab renderings.
#include "core/dxo_cache/dxo_cache.hpp"

#include "core/common/text.hpp"
#include "core/image_source/decode.hpp"
#include "core/inference/jpeg.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/regular_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace dxo_cache {

namespace {

// Turns environment values into an ordered list of cache folders, picks from such a list the
// rendering that belongs to a sidecar variant, and decodes a chosen file into oriented pixels.
// cache_roots feeds roots_in, the resulting order steers find_preview, and newest_entry searches a
// single folder for it. Filesystem errors met during the search count as absence, so an unreadable
// folder simply yields no entry. No state is shared: the caller passes the roots from one step to
// the next.
std::string dxo_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool dxo_is_dir(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// File times may count from another epoch than system times. Without this conversion neither the
// comparison with an edit time nor the seconds in sig() would mean anything.
std::chrono::system_clock::time_point dxo_sys_time(std::filesystem::file_time_type t) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(t));
}

// "YYYY-MM-DDTHH:MM:SS[.fff]" (trailing "Z"s removed) as UTC; nothing before 1970 or malformed.
std::optional<std::chrono::system_clock::time_point> dxo_edit_time(std::string_view text) {
    while (!text.empty() && text.back() == 'Z')
        text.remove_suffix(1);
    // Reads a fixed-width run of digits, with the bounds tested first; a sign or a space makes it
    // fail.
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        if (at + len > text.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    // 19 is the length of "YYYY-MM-DDTHH:MM:SS". The size test must come first, because it keeps
    // the fixed indexes after it in range.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
         mi = number(14, 2), s = number(17, 2);
    // Second 60 is accepted and rolls over in the addition below: 10:59:60 becomes 11:00:00.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    double fraction = 0.0;
    if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20) return std::nullopt;
        // Each digit weighs a tenth of the one before: ".25" gives 2 × 0.1 + 5 × 0.01 = 0.25.
        double scale = 0.1;
        for (std::size_t i = 20; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            fraction += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(*mo),
                                           std::chrono::day(*d)};
    // ok() refuses impossible dates such as 30 February; month and day have had no range check
    // until here.
    if (!date.ok() || *y < 1970) return std::nullopt;
    auto when = std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
                std::chrono::seconds(*s);
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(when) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double>(fraction));
}

// The view borrows the environment's own storage, so it must be used before the variable is
// changed.
std::optional<std::string_view> dxo_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

} // namespace

CacheRoot CacheRoot::from_path(std::filesystem::path path) {
    CacheRoot root;
    root.major = major_of_name(path);
    root.path = std::move(path);
    return root;
}

// Times are cut to whole seconds: a file "A-1.opentry" of 2048 bytes gives
// "A-1.opentry|2048|1700000000" whatever the fraction of that second.
std::string CachedPreview::sig() const {
    const auto since = dxo_sys_time(modified).time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return platform::display_text(path.filename()) + "|" + std::to_string(size) + "|" +
           std::to_string(seconds < 0 ? 0 : seconds);
}

// "com.dxo.PhotoLab7" gives 7, and "DxO PhotoLab 8/Cache" gives 8 through its parent. A name
// without trailing digits, or with a number beyond 32 bits, gives nothing.
std::optional<std::uint32_t> major_of_name(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    if (!p.has_filename()) p = p.parent_path(); // a trailing separator
    std::string name = platform::display_text(p.filename());
    if (common::equals_ascii_nocase(name, "cache")) {
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        name = platform::display_text(p.parent_path().filename());
    }
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    if (start == name.size()) return std::nullopt;
    std::uint32_t major = 0;
    auto [end, ec] = std::from_chars(name.data() + start, name.data() + name.size(), major);
    if (ec != std::errc()) return std::nullopt;
    return major;
}

std::vector<std::string> list_dir_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // The test follows links, so a link to a folder counts as one. An entry whose type cannot
        // be read is skipped.
        if (!it->is_directory(type_ec) || type_ec) continue;
        names.push_back(platform::display_text(it->path().filename()));
    }
    return names;
}

std::vector<CacheRoot> roots_in(std::optional<std::string_view> override_list,
                                std::optional<std::string_view> home,
                                std::optional<std::string_view> state_home) {
    std::vector<CacheRoot> roots;
    // An empty override counts as absent. A non-empty one replaces the search and returns early,
    // so its order is the final order.
    if (override_list && !override_list->empty()) {
        // The platform's path-list form; listed roots are taken as they are.
        std::string_view rest = *override_list;
        while (true) {
            const auto sep = rest.find(':');
            // Without a further ':' the piece is the whole rest. Empty pieces are dropped, so
            // "a::b" gives a and b.
            const auto piece = rest.substr(0, sep);
            if (!piece.empty()) roots.push_back(CacheRoot::from_path(std::filesystem::path(piece)));
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 1);
        }
        return roots;
    }
    if (home && !home->empty()) {
        const auto caches = std::filesystem::path(*home) / "Library" / "Caches";
        for (const auto& name : list_dir_names(caches))
            if (name.starts_with("com.dxo.PhotoLab")) roots.push_back(CacheRoot::from_path(caches / name));
    }
    if (state_home && !state_home->empty()) {
        const auto dxo = std::filesystem::path(*state_home) / "DxO";
        for (const auto& name : list_dir_names(dxo)) {
            if (!common::ascii_lower(name).starts_with("dxo photolab")) continue;
            // Both levels are offered without a check; the filter below drops whichever does not
            // exist.
            roots.push_back(CacheRoot::from_path(dxo / name / "Cache"));
            roots.push_back(CacheRoot::from_path(dxo / name));
        }
    }
    std::erase_if(roots, [](const CacheRoot& r) { return !dxo_is_dir(r.path); });
    // Numbered roots come first, for example 8, 7, then those without a major. Stability matters:
    // a "Cache" folder and its parent have the same major, and "Cache" must stay ahead.
    std::stable_sort(roots.begin(), roots.end(), [](const CacheRoot& a, const CacheRoot& b) {
        if (a.major && b.major) return *a.major > *b.major;
        return a.major.has_value() && !b.major.has_value();
    });
    return roots;
}

std::vector<CacheRoot> cache_roots() {
    auto home = dxo_env("HOME");
    std::optional<std::string> state_home;
    if (auto xdg = dxo_env("XDG_STATE_HOME"); xdg && !xdg->empty())
        state_home = std::string(*xdg);
    else if (home && !home->empty())
        state_home = (std::filesystem::path(*home) / ".local" / "state").string();
    // The view points into state_home, which therefore has to live until roots_in has returned.
    std::optional<std::string_view> state_view;
    if (state_home) state_view = *state_home;
    return roots_in(dxo_env("WRENLO_DXO_CACHE_DIR"), home, state_view);
}

// Only the file name is upper-cased here, so the prefix must arrive in upper case or nothing
// matches. Of two files with equal times the first one met is kept.
std::optional<CachedPreview> newest_entry(const std::filesystem::path& dir,
                                          std::string_view upper_prefix) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<CachedPreview> best;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = dxo_upper(platform::display_text(it->path().filename()));
        if (!name.starts_with(upper_prefix) || !name.ends_with(".OPENTRY")) continue;
        std::error_code meta_ec;
        const auto modified = it->last_write_time(meta_ec);
        // An entry can vanish between listing and reading; it is passed over and the scan goes on.
        if (meta_ec) continue;
        const auto size = it->file_size(meta_ec);
        if (meta_ec) continue;
        if (!best || modified > best->modified) {
            best = CachedPreview{};
            best->path = it->path();
            best->modified = modified;
            best->size = size;
        }
    }
    return best;
}

std::optional<PreviewMatch> find_preview(const dop::DopVariant& variant,
                                         std::optional<std::uint32_t> photo_major,
                                         std::vector<CacheRoot> roots) {
    // The uuid comes from the sidecar and names two cache folders: anything but hexadecimal
    // digits and "-" could lead the search out of the cache.
    const bool plain_uuid = std::all_of(variant.uuid.begin(), variant.uuid.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-';
    });
    if (roots.empty() || variant.uuid.empty() || !plain_uuid) return std::nullopt;
    // Roots of other majors stay in the list as a fallback, in their previous order. The list is a
    // by-value parameter, so the caller's order is untouched.
    if (photo_major)
        std::stable_partition(roots.begin(), roots.end(),
                              [&](const CacheRoot& r) { return r.major == photo_major; });
    const auto edit_time = dxo_edit_time(variant.modified);
    // The closing "-" keeps a shorter uuid from matching a longer one that starts the same way:
    // "AB-" does not match "ABC-1.OPENTRY".
    const std::string prefix = dxo_upper(variant.uuid) + "-";
    struct Kind {
        const char* names[2];
        bool thumbnail;
    };
    static const Kind kinds[] = {{{"previews", "Previews"}, false},
                                 {{"thumbnails", "Thumbnails"}, true}};
    std::optional<CachedPreview> candidate;
    for (const Kind& kind : kinds) {
        for (const CacheRoot& root : roots) {
            if (variant.uuid.size() < 2) continue;
            // The sub-folders use the uuid's characters in their own case: "3fa…" is sought under
            // 3/f, while the file name is matched in upper case.
            const std::string first(1, variant.uuid[0]);
            const std::string second(1, variant.uuid[1]);
            std::optional<CachedPreview> found;
            for (const char* name : kind.names) {
                found = newest_entry(root.path / name / first / second, prefix);
                if (found) break;
            }
            if (!found) continue;
            found->major = root.major;
            found->thumbnail = kind.thumbnail;
            // Two seconds of slack: for an edit at 10:00:10, a file from 10:00:08 is fresh and one
            // from 10:00:07 is not. Without a readable edit time the first rendering found is
            // fresh.
            const bool fresh =
                !edit_time || dxo_sys_time(found->modified) + std::chrono::seconds(2) >= *edit_time;
            if (fresh) return PreviewMatch{std::move(*found), true};
            // The best stale rendering is kept while the search continues, so a fresh thumbnail
            // still beats a stale preview. Among stale ones the newest of a kind wins, and a
            // thumbnail does not replace a preview.
            if (!candidate || (candidate->thumbnail == found->thumbnail &&
                               found->modified > candidate->modified))
                candidate = std::move(found);
        }
    }
    if (!candidate) return std::nullopt;
    return PreviewMatch{std::move(*candidate), false};
}

std::optional<OrientedImage> load_oriented(const std::filesystem::path& path,
                                           std::uint16_t orientation) {
    auto text = platform::read_regular_file(path);
    if (!text) return std::nullopt;
    const std::vector<std::uint8_t> bytes(text->begin(), text->end());
    // FF D8 is the JPEG start-of-image marker; other content goes to the general decoder.
    const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    auto decoded = jpeg ? inference::decode_jpeg_bytes(bytes) : inference::decode_image_bytes(bytes);
    if (!decoded) return std::nullopt;
    image_source::Image image{decoded->width, decoded->height, 4, std::move(decoded->pixels)};
    // Width and height are read from the returned image, because a quarter turn exchanges them.
    image = image_source::apply_orientation(std::move(image), orientation);
    return OrientedImage{image.width, image.height, std::move(image.pixels)};
}

} // namespace dxo_cache
