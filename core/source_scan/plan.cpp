// Planning over the stored photos' index: the scanned list is traversed once and no photo file
// is opened (identities are taken by `fill_file_ids` only where a decision needs them).
#include "core/source_scan/plan.hpp"

#include "core/image_source/decode.hpp"
#include "core/platform/mount_top.hpp"
#include "core/source_scan/disk_identities.hpp"
#include "core/source_scan/trash_item.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace source_scan {

namespace {

/// Folder text (up to the last "/") and the file name of a walk path.
std::pair<std::string_view, std::string_view> plan_split_dir(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

/// The stem of a file name as a path sees it ("a.b.c" -> "a.b"; ".x" and "x" unchanged).
std::string_view plan_stem(std::string_view name) {
    if (name == "..") return name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

/// `stem` in lower case, written into `out`: ASCII letters alone for an ASCII stem, the Unicode
/// lower case otherwise.
std::string_view plan_lower_stem(std::string_view stem, std::string& out) {
    const bool ascii =
        std::all_of(stem.begin(), stem.end(), [](char c) { return std::uint8_t(c) < 0x80; });
    if (!ascii) {
        out = xmp::to_lower_unicode(stem);
        return out;
    }
    out.clear();
    for (char c : stem) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

/// FNV-1a over the folder number and the lower-case stem.
std::uint64_t plan_key_hash(std::uint32_t folder, std::string_view lower_stem) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto eat = [&](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    for (int shift = 0; shift < 32; shift += 8) eat(static_cast<unsigned char>(folder >> shift));
    for (char c : lower_stem) eat(static_cast<unsigned char>(c));
    h ^= h >> 29;
    return h;
}

/// Whether `companion`'s signature text equals `sig`, formatted without allocating.
bool plan_sig_equals(const std::optional<CompanionStat>& companion, std::string_view sig) {
    if (!companion) return sig == "absent";
    char buf[48];
    const auto mtime = std::to_chars(buf, buf + sizeof buf - 1, companion->mtime);
    if (mtime.ec != std::errc()) return false;
    char* end = mtime.ptr;
    *end++ = ':';
    const auto size = std::to_chars(end, buf + sizeof buf, companion->size);
    if (size.ec != std::errc()) return false;
    return std::string_view(buf, std::size_t(size.ptr - buf)) == sig;
}

/// `places` without their trailing separators.
std::vector<std::string_view> plan_trimmed_places(const std::vector<std::string_view>& places) {
    std::vector<std::string_view> out;
    out.reserve(places.size());
    for (std::string_view place : places) {
        while (!place.empty() && (place.back() == '/' || place.back() == '\\'))
            place.remove_suffix(1);
        out.push_back(place);
    }
    return out;
}

/// Whether `path` is one of `places` (trimmed) or lies below one.
bool plan_at_or_below(std::string_view path, const std::vector<std::string_view>& places) {
    for (const std::string_view place : places) {
        if (path == place || (path.size() > place.size() && path.starts_with(place) &&
                              (path[place.size()] == '/' || path[place.size()] == '\\')))
            return true;
    }
    return false;
}

} // namespace

std::size_t fill_file_ids(const KnownIndex& known, std::vector<ScannedFile>& files) {
    std::size_t read = 0;
    std::size_t next = 0; // the stored photo after the last one found
    for (auto& file : files) {
        if (file.stat.ino != 0) continue;
        // Read with the facts: taken as it is, so a photo saved through a new file has the
        // number it has now (its birth time came with the facts too).
        if (file.listed_ino != 0) {
            file.stat.ino = file.listed_ino;
            continue;
        }
        const KnownFile* stored = known.at_path_from(file.path, next);
        if (stored != nullptr) next = known.position(*stored) + 1;
        if (stored != nullptr && stored->ino != 0 && stored->mtime == file.stat.mtime &&
            stored->size == file.stat.size)
            continue; // unchanged at its stored path: the stored identity stands
        const std::optional<FileStat> now = file_stat(file.path);
        file.stat.ino = now ? now->ino : 0;
        file.stat.birth_ns = now ? now->birth_ns : std::nullopt;
        ++read;
    }
    return read;
}

std::size_t fill_file_ids(const std::vector<KnownFile>& known, std::vector<ScannedFile>& files) {
    return fill_file_ids(KnownIndex(known), files);
}

std::pair<std::vector<ScannedFile>, PairCompanions>
collapse_raw_jpeg_pairs(const KnownIndex& known, std::vector<ScannedFile> files) {
    // Pass 1: the (folder, lower-case stem) group of every RAW or JPEG file of a folder that
    // holds a RAW (elsewhere nothing can fold). Groups are numbered, so the later passes need
    // no allocation per file; folders are numbered too, and a file's folder is most often the
    // one of the file before it.
    constexpr std::uint32_t no_group = UINT32_MAX;
    struct Group {
        std::uint32_t raws = 0, jpegs = 0;
        bool has_stored = false;
        std::size_t min_raw = 0, min_jpeg = 0;
    };
    enum class Kind : std::uint8_t { other, raw, jpeg };
    std::vector<Kind> kind(files.size(), Kind::other);
    std::unordered_map<std::string_view, std::uint32_t> folder_ids;
    std::vector<bool> folder_has_raw;
    std::vector<std::uint32_t> folder_of(files.size(), 0);
    std::string_view last_folder;
    std::uint32_t last_id = UINT32_MAX;
    std::string ext;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [folder, name] = plan_split_dir(files[i].path);
        // The extension in ASCII lower case; only ASCII extensions can name a RAW or a JPEG.
        const std::string_view stem = plan_stem(name);
        ext.assign(stem.size() < name.size() ? name.substr(stem.size() + 1) : std::string_view());
        for (char& c : ext) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        // JPEG first: most files are, and the RAW list is long.
        const bool jpeg = ext == "jpg" || ext == "jpeg";
        const bool raw = !jpeg && image_source::is_raw_ext(ext);
        if (!raw && !jpeg) continue;
        kind[i] = raw ? Kind::raw : Kind::jpeg;
        if (last_id == UINT32_MAX || folder != last_folder) {
            auto [it, fresh] = folder_ids.try_emplace(folder, std::uint32_t(folder_has_raw.size()));
            if (fresh) folder_has_raw.push_back(false);
            last_folder = folder;
            last_id = it->second;
        }
        folder_of[i] = last_id;
        if (raw) folder_has_raw[last_id] = true;
    }
    if (std::find(folder_has_raw.begin(), folder_has_raw.end(), true) == folder_has_raw.end())
        return {std::move(files), PairCompanions{}};

    // Groups by open addressing on (folder, lower-case stem): a slot holds a group whose first
    // file stands for its key, so no key is kept per file.
    std::vector<Group> groups;
    std::vector<std::uint32_t> group_of(files.size(), no_group);
    std::vector<std::size_t> group_first;
    std::vector<std::uint64_t> group_hash;
    const std::uint64_t mask = std::bit_ceil(std::uint64_t(files.size()) * 2 + 2) - 1;
    std::vector<std::uint32_t> table(mask + 1, no_group);
    std::string lower, other_lower;
    auto stem_of = [&](std::size_t i) { return plan_stem(plan_split_dir(files[i].path).second); };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (kind[i] == Kind::other || !folder_has_raw[folder_of[i]]) continue;
        const std::string_view key = plan_lower_stem(stem_of(i), lower);
        const std::uint64_t hash = plan_key_hash(folder_of[i], key);
        for (std::uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t g = table[slot];
            if (g == no_group) {
                table[slot] = group_of[i] = std::uint32_t(groups.size());
                groups.emplace_back();
                group_first.push_back(i);
                group_hash.push_back(hash);
                break;
            }
            const std::size_t first = group_first[g];
            if (group_hash[g] == hash && folder_of[first] == folder_of[i] &&
                plan_lower_stem(stem_of(first), other_lower) == key) {
                group_of[i] = g;
                break;
            }
        }
    }

    // Pass 2: members per side, whether one is already stored, and the smallest path per side.
    std::vector<bool> stored(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (group_of[i] == no_group) continue;
        const ScannedFile& f = files[i];
        stored[i] = known.at_path(f.path) != nullptr ||
                    (f.stat.ino != 0 &&
                     known.has_facts(f.stat.ino, f.stat.size, f.stat.mtime, f.stat.birth_ns));
        Group& g = groups[group_of[i]];
        g.has_stored = g.has_stored || stored[i];
        const bool is_raw = kind[i] == Kind::raw;
        std::uint32_t& count = is_raw ? g.raws : g.jpegs;
        std::size_t& min = is_raw ? g.min_raw : g.min_jpeg;
        if (count++ == 0 || f.path < files[min].path) min = i;
    }

    // Pass 3: in a group with both sides, a stored member keeps only the stored files (the new
    // ones are the other half of a known shot); otherwise the JPEGs fold into the RAWs.
    std::vector<bool> dropped(files.size(), false);
    bool any_dropped = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (group_of[i] == no_group) continue;
        const Group& g = groups[group_of[i]];
        if (g.raws == 0 || g.jpegs == 0) continue;
        if (g.has_stored ? !stored[i] : kind[i] != Kind::raw) dropped[i] = any_dropped = true;
    }
    if (!any_dropped) return {std::move(files), PairCompanions{}};

    PairCompanions companions;
    for (const Group& g : groups) {
        if (g.raws > 0 && g.jpegs > 0 && !g.has_stored)
            companions.emplace(files[g.min_raw].path, files[g.min_jpeg]);
    }
    std::vector<ScannedFile> kept;
    kept.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!dropped[i]) kept.push_back(std::move(files[i]));
    }
    return {std::move(kept), std::move(companions)};
}

std::pair<std::vector<ScannedFile>, PairCompanions>
collapse_raw_jpeg_pairs(const std::vector<KnownFile>& known, std::vector<ScannedFile> files) {
    return collapse_raw_jpeg_pairs(KnownIndex(known), std::move(files));
}

bool dop_changed(const KnownFile& known, const ScannedFile& file) {
    if (known.dxo_pending) return true;
    if (!known.dop_sig) return file.dop.has_value();
    return !plan_sig_equals(file.dop, *known.dop_sig);
}

RefreshItem refresh_of(const KnownFile& known, const ScannedFile& file, bool content_changed) {
    RefreshItem out;
    out.lr_id = known.lr_id;
    out.path = file.path;
    out.rel_dir = file.rel_dir;
    out.sidecar_sig = sidecar_sig_of(file.sidecar);
    out.dop_sig = sidecar_sig_of(file.dop);
    out.mtime = file.stat.mtime;
    out.size = file.stat.size;
    // No identity read: the stored one stands, with its birth time.
    out.ino = file.stat.ino != 0 ? file.stat.ino : known.ino;
    out.birth_ns = file.stat.ino != 0 ? file.stat.birth_ns : known.birth_ns;
    out.content_changed = content_changed;
    out.dop_changed = dop_changed(known, file);
    return out;
}

IngestItem ingest_of(const ScannedFile& file) {
    return IngestItem{
        new_folder_lr_id(file.rel_dir, file.path, file.stat.ino, file.stat.mtime, file.stat.size),
        file.path,
        file.rel_dir,
        file.stat.mtime,
        file.stat.size,
        file.stat.ino,
        file.stat.birth_ns,
        file.mount_top ? *file.mount_top : std::string()};
}

IngestItem companion_ingest(const ScannedFile& file) {
    return ingest_of(file);
}

namespace {

/// Gives a new file an identifier no stored photo of the source holds: one whose own a stored
/// photo has (found again at another file by its bytes while this file was away) would be read
/// into that photo at every scan. The stored identifiers are gathered at the first new file.
class FreshIds {
public:
    explicit FreshIds(const std::vector<KnownFile>& known) : known_(known) {}

    IngestItem operator()(IngestItem item) {
        if (known_.empty()) return item;
        if (ids_.empty()) {
            ids_.reserve(known_.size());
            for (const KnownFile& k : known_) ids_.insert(k.lr_id);
        }
        for (int tries = 0; tries < 4 && ids_.contains(item.lr_id); ++tries)
            item.lr_id = other_folder_lr_id(item.lr_id);
        return item;
    }

private:
    const std::vector<KnownFile>& known_;
    std::unordered_set<std::string_view> ids_;
};

} // namespace

/// A photo read again in place whose file system's top folder is new to the store: written
/// with the identities, the identity the refresh stores with it.
void backfill_refreshed_top(ScanPlan& plan, const KnownFile& known, const ScannedFile& file) {
    if (!file.mount_top || *file.mount_top == known.mount_top) return;
    const RefreshItem& refresh = plan.refresh.back();
    plan.ino_backfill.push_back({known.lr_id, refresh.ino, refresh.birth_ns, *file.mount_top});
}

ScanPlan plan_scan(const KnownIndex& index, const std::vector<ScannedFile>& files) {
    const std::vector<KnownFile>& known = index.files();
    DiskIdentities disk(index, files);
    std::vector<bool> matched(known.size(), false);
    auto match = [&](const KnownFile& k) {
        const std::size_t at = index.position(k);
        if (matched[at]) return false;
        matched[at] = true;
        return true;
    };

    ScanPlan plan;
    FreshIds fresh(known);
    std::size_t next = 0; // the stored photo after the last one found
    for (const auto& s : files) {
        const KnownFile* o = index.at_path_from(s.path, next);
        const bool same_content =
            o != nullptr && o->mtime == s.stat.mtime && o->size == s.stat.size;
        if (o != nullptr) next = index.position(*o) + 1;
        if (same_content && match(*o)) {
            const bool sidecar_changed = o->sidecar_sig
                                             ? !plan_sig_equals(s.sidecar, *o->sidecar_sig)
                                             : s.sidecar.has_value();
            if (sidecar_changed || dop_changed(*o, s)) {
                plan.refresh.push_back(refresh_of(*o, s, false));
                backfill_refreshed_top(plan, *o, s);
            } else {
                ++plan.unchanged;
                const bool new_id =
                    s.stat.ino != 0 && (s.stat.ino != o->ino || s.stat.birth_ns != o->birth_ns);
                const bool new_top = s.mount_top && *s.mount_top != o->mount_top;
                if (new_id || new_top)
                    plan.ino_backfill.push_back({o->lr_id, new_id ? s.stat.ino : o->ino,
                                                 new_id ? s.stat.birth_ns : o->birth_ns,
                                                 new_top ? *s.mount_top : std::string()});
            }
            continue;
        }
        // Another stored photo moved here (over the one stored at this path, if any).
        if (const KnownFile* n = disk.moved_from(s, matched); n != nullptr && match(*n)) {
            plan.moves.push_back(MoveItem{n->lr_id, s.path, s.rel_dir, s.stat.mtime, s.stat.size,
                                          s.stat.ino, s.stat.birth_ns,
                                          s.mount_top ? *s.mount_top : std::string()});
            continue;
        }
        // The stored photo edited, unless its own file lies elsewhere (then this one is new).
        if (o != nullptr && !same_content && !disk.moved_away(*o) && match(*o)) {
            plan.refresh.push_back(refresh_of(*o, s, true));
            backfill_refreshed_top(plan, *o, s);
            continue;
        }
        plan.ingest.push_back(fresh(ingest_of(s)));
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!matched[i]) plan.retire.push_back(known[i].lr_id);
    }
    return plan;
}

ScanPlan plan_scan(const std::vector<KnownFile>& known, const std::vector<ScannedFile>& files) {
    return plan_scan(KnownIndex(known), files);
}

ScanPlan plan_rescan_full(const KnownIndex& index, const std::vector<ScannedFile>& files) {
    const std::vector<KnownFile>& known = index.files();
    DiskIdentities disk(index, files);
    std::vector<bool> matched(known.size(), false);
    ScanPlan plan;
    FreshIds fresh(known);
    for (const auto& s : files) {
        // As in `plan_scan`: the stored photo unchanged at its path, else another moved here,
        // else the stored photo edited unless its own file lies elsewhere.
        const KnownFile* at = index.at_path(s.path);
        if (at != nullptr && matched[index.position(*at)]) at = nullptr;
        const bool same_content =
            at != nullptr && at->mtime == s.stat.mtime && at->size == s.stat.size;
        const KnownFile* candidate = same_content ? at : disk.moved_from(s, matched);
        if (candidate == nullptr && at != nullptr && !disk.moved_away(*at)) candidate = at;
        IngestItem item = ingest_of(s);
        if (candidate != nullptr) {
            matched[index.position(*candidate)] = true;
            item.lr_id = candidate->lr_id;
            // No identity read (the stored one stood): keep it, or the next scan sees a rename
            // as a retirement and a new photo.
            if (item.ino == 0) {
                item.ino = candidate->ino;
                item.birth_ns = candidate->birth_ns;
            }
            if (candidate->path != item.path)
                plan.renamed.push_back(MoveItem{item.lr_id, item.path, item.rel_dir, item.mtime,
                                                item.size, item.ino, item.birth_ns,
                                                item.mount_top});
        } else {
            item = fresh(std::move(item));
        }
        plan.ingest.push_back(std::move(item));
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!matched[i]) plan.retire.push_back(known[i].lr_id);
    }
    return plan;
}

ScanPlan plan_rescan_full(const std::vector<KnownFile>& known,
                          const std::vector<ScannedFile>& files) {
    return plan_rescan_full(KnownIndex(known), files);
}

std::size_t hold_unreadable_retires(ScanPlan& plan, const std::vector<KnownFile>& known,
                                    const std::vector<UnreadablePath>& unreadable) {
    if (unreadable.empty() || plan.retire.empty()) return 0;
    std::vector<std::string_view> paths;
    for (const auto& u : unreadable) paths.push_back(u.path);
    const std::vector<std::string_view> places = plan_trimmed_places(paths);
    std::unordered_set<std::string_view> held;
    for (const auto& k : known) {
        if (!k.path.empty() && plan_at_or_below(k.path, places)) held.insert(k.lr_id);
    }
    if (held.empty()) return 0;
    const std::size_t before = plan.retire.size();
    std::erase_if(plan.retire, [&](const std::string& id) { return held.contains(id); });
    return before - plan.retire.size();
}

std::size_t hold_absent_mount_retires(ScanPlan& plan, const std::vector<KnownFile>& known) {
    if (plan.retire.empty()) return 0;
    const std::unordered_set<std::string_view> retiring(plan.retire.begin(), plan.retire.end());
    // Asked once per top folder: a source's photos lie on few file systems.
    std::unordered_map<std::string_view, bool> top_there;
    std::unordered_set<std::string_view> held;
    for (const KnownFile& k : known) {
        if (k.mount_top.empty() || !retiring.contains(k.lr_id)) continue;
        auto [at, fresh] = top_there.try_emplace(k.mount_top, false);
        if (fresh) at->second = platform::is_mount_top(std::filesystem::path(k.mount_top));
        if (!at->second) held.insert(k.lr_id);
    }
    if (held.empty()) return 0;
    const std::size_t before = plan.retire.size();
    for (const std::string& id : plan.retire)
        if (held.contains(id)) plan.held_away.push_back(id);
    std::erase_if(plan.retire, [&](const std::string& id) { return held.contains(id); });
    return before - plan.retire.size();
}

std::size_t retires_out_of_walk(const ScanPlan& plan, const std::vector<KnownFile>& known,
                                const std::filesystem::path& root,
                                const std::vector<std::string>& passed_over,
                                const TrashItems& trashed) {
    if (plan.retire.empty()) return 0;
    const std::unordered_set<std::string_view> retiring(plan.retire.begin(), plan.retire.end());
    const std::vector<std::string_view> places =
        plan_trimmed_places(std::vector<std::string_view>(passed_over.begin(), passed_over.end()));
    std::size_t out = 0;
    TrashItemLooks looks;
    for (const KnownFile& k : known) {
        if (k.path.empty() || !retiring.contains(k.lr_id)) continue;
        if (plan_at_or_below(k.path, places) || in_trash_now(k, trashed, looks) ||
            in_trash_folder(rel_dir_of(root, k.path)))
            ++out;
    }
    return out;
}

std::vector<std::string> retiring_folders(const ScanPlan& plan,
                                          const std::vector<KnownFile>& known) {
    const std::unordered_set<std::string_view> retiring(plan.retire.begin(), plan.retire.end());
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> out;
    for (const KnownFile& k : known) {
        if (k.path.empty() || !retiring.contains(k.lr_id)) continue;
        const std::size_t slash = k.path.find_last_of('/');
        if (slash == std::string::npos) continue;
        const std::string_view folder = std::string_view(k.path).substr(0, slash == 0 ? 1 : slash);
        if (seen.insert(folder).second) out.emplace_back(folder);
    }
    return out;
}

std::optional<ImplausibleRetire> implausible_retire(std::uint64_t known_count,
                                                    std::uint64_t held_back,
                                                    std::uint64_t files_on_disk,
                                                    const ScanPlan& plan) {
    if (known_count <= held_back || plan.retire.empty()) return std::nullopt;
    const std::uint64_t k = known_count - held_back;
    if (files_on_disk == 0) return SourceVanished{k};
    if (k < 10) return std::nullopt;
    const std::uint64_t accounted =
        plan.moves.size() + plan.unchanged + plan.ingest.size() + plan.refresh.size() +
        plan.restore.size();
    const std::uint64_t lost = accounted < k ? k - accounted : 0;
    if (lost * 100 >= k * 50) return MassLoss{lost, k};
    return std::nullopt;
}

} // namespace source_scan
