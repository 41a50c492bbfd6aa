// Resources-root reachability, move-target checks, and the staged move with its verification.
#include "core/resources_dir/resources_dir.hpp"
#include "core/common/text.hpp"

#include "core/applog/applog.hpp"
#include "core/config/pending_move.hpp"
#include "core/hash/blake3.hpp"
#include "core/data_dir_guard/data_dir_guard.hpp"
#include "core/platform/free_space.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/system_fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace resources_dir {

namespace {

namespace fs = std::filesystem;

// This list decides what counts as a resource: measuring, the emptiness test, the copy, the
// clean-up and the removal of the old copy loop over it, so anything else in a root is neither
// counted, moved nor deleted.
constexpr const char *subfolders[] = {"models", "terrain"};

std::string trim(std::string_view text) { return std::string(common::trim_ascii(text)); }

// Recurses depth first and records paths relative to `base`, so the lists of two different roots
// can be compared entry by entry. Errors end or skip a part without being reported.
void walk(const Path &base, const Path &folder, std::vector<std::pair<Path, std::uint64_t>> &out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        // The status is read without following links, so a link to a parent folder cannot send the
        // recursion round in circles, and a linked file outside the tree is not counted.
        if (entry_ec || fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            walk(base, it->path(), out);
            continue;
        }
        const auto size = it->file_size(entry_ec);
        if (entry_ec) continue;
        out.emplace_back(it->path().lexically_relative(base), size);
    }
}

// A folder that is missing, unreadable or empty gives false, so an empty "models" left in a target
// does not block a move.
bool lists_something(const Path &folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

std::string display(const Path &p) {
    return platform::display_text(p);
}

// Best effort: the error code is dropped, since the callers are already dealing with a failure
// that they report.
void remove_tree(const Path &p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

} // namespace

std::string debug_string(const Reach &value) {
    if (auto *d = std::get_if<reach::DiskAbsent>(&value))
        return "DiskAbsent { path: " + data_dir_guard::quote_text(display(d->path)) +
               ", disk: " + data_dir_guard::quote_text(d->disk) + " }";
    if (auto *m = std::get_if<reach::Missing>(&value))
        return "Missing(" + data_dir_guard::quote_text(display(m->path)) + ")";
    return "Ok";
}

// The last branch takes whatever type is not named before it and reads its `error`, so a new
// refusal without that member stops the build here instead of getting a wrong code.
std::string reason_code(const Refusal &refusal) {
    return std::visit(
        [](const auto &r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, refusal::TargetUnreachable>)
                return "target_unreachable";
            else if constexpr (std::is_same_v<T, refusal::SameFolder>)
                return "same_folder";
            else if constexpr (std::is_same_v<T, refusal::Nested>)
                return "nested";
            else if constexpr (std::is_same_v<T, refusal::NotEmpty>)
                return "not_empty";
            else if constexpr (std::is_same_v<T, refusal::NoSpace>)
                return "no_space";
            else
                return "not_writable: " + r.error;
        },
        refusal);
}

// An unset or blank setting is `Ok` because `root_from` then falls back to the default root.
// Existence is tested first, so the disk is looked up just for a path that is not there, to tell
// an unplugged disk from a deleted folder.
Reach reachability(const config::WrenloConfig &record,
                   const std::function<bool(const Path &)> &exists, const MountedFn &mounted) {
    if (!record.resources_dir) return reach::Ok{};
    const std::string text = trim(*record.resources_dir);
    if (text.empty()) return reach::Ok{};
    const Path path = text;
    if (exists(path)) return reach::Ok{};
    if (auto disk = data_dir_guard::absent_disk(path, mounted))
        return reach::DiskAbsent{path, *disk};
    return reach::Missing{path};
}

// Uses the same trimming and blank test as `reachability`; the two must agree on when the fallback
// is in force.
Path root_from(const config::WrenloConfig &record, const Path &fallback) {
    if (record.resources_dir) {
        std::string text = trim(*record.resources_dir);
        if (!text.empty()) return text;
    }
    return fallback;
}

// A path ending in a slash has an empty file name, so the slash is stripped before the name is
// compared. "/a/Wrenlo Resources/" is returned as picked, while "/a" becomes "/a/Wrenlo
// Resources".
Path target_for_pick(const Path &picked) {
    const Path trimmed = picked.has_filename() ? picked : picked.parent_path();
    if (trimmed.filename() == "Wrenlo Resources") return picked;
    return picked / "Wrenlo Resources";
}

std::optional<std::uint64_t> free_bytes(const Path &path) {
    auto free = platform::free_space(path);
    if (!free) return std::nullopt;
    return *free;
}

std::vector<std::pair<Path, std::uint64_t>> files_under(const Path &base) {
    std::vector<std::pair<Path, std::uint64_t>> out;
    walk(base, base, out);
    return out;
}

std::uint64_t bytes_in(const Path &root) {
    std::uint64_t total = 0;
    for (const char *name : subfolders)
        for (const auto &[rel, size] : files_under(root / name))
            total += size;
    return total;
}

namespace {

// The tests of both checks that look without touching anything.
std::optional<Refusal> placement_refusal(const Path &current, const Path &target,
                                         std::uint64_t needed, std::optional<std::uint64_t> free) {
    // For "/a/b/" the file name is empty and `parent_path` gives "/a/b"; without this step the
    // parent below would be the target itself instead of "/a".
    const Path trimmed = target.has_filename() ? target : target.parent_path();
    Path parent = trimmed.parent_path();
    if (parent.empty()) parent = target;
    std::error_code ec;
    // A relative target would depend on the folder the program happens to start in.
    if (!target.is_absolute() || !fs::is_directory(parent, ec)) return refusal::TargetUnreachable{};
    // Links are resolved so that two spellings of one folder compare equal. The target may not
    // exist yet, so its parent is resolved and the last name appended. If resolving fails, the
    // path is compared as given.
    Path cur = fs::canonical(current, ec);
    if (ec) cur = current;
    Path tgt_parent = fs::canonical(parent, ec);
    if (ec) tgt_parent = parent;
    const Path tgt = tgt_parent / trimmed.filename();
    if (platform::same_components(cur, tgt)) return refusal::SameFolder{};
    // Both directions are refused. A target under the current "models", for example, would be
    // copied into itself and then deleted along with the old copy.
    if (platform::strictly_inside(tgt, cur) || platform::strictly_inside(cur, tgt))
        return refusal::Nested{};
    // Other contents of the target are no obstacle. These two folders must hold nothing, because
    // `apply_pending` deletes them whole when a copy fails.
    for (const char *name : subfolders)
        if (lists_something(target / name)) return refusal::NotEmpty{};
    // Asks for a twentieth more than the files need: 1000 bytes require 1050 free. The division is
    // in integers, so below 20 bytes the margin is 0. An unknown amount of free space does not
    // refuse.
    if (free && *free < needed + needed / 20) return refusal::NoSpace{needed, *free};
    return std::nullopt;
}

} // namespace

std::optional<Refusal> check_target(const Path &current, const Path &target, std::uint64_t needed,
                                    std::optional<std::uint64_t> free) {
    // Runs before anything is created, so a target refused for its place leaves no new folder
    // behind.
    if (auto refused = placement_refusal(current, target, needed, free)) return refused;
    std::error_code ec;
    // A folder that exists already is no error here. One created here stays, even if the probe
    // below fails.
    fs::create_directories(target, ec);
    if (ec) return refusal::NotWritable{ec.message()};
    const Path probe = target / ".wrenlo-write-probe";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "ok";
        // The two bytes may sit in the stream's buffer until the close, so the stream is tested
        // after it; a write error that shows up on flushing is then caught too.
        out.close();
        // `errno` may still be 0 after a stream failure; EIO then stands in, so the message does
        // not read as success.
        if (!out) return refusal::NotWritable{std::strerror(errno ? errno : EIO)};
    }
    fs::remove(probe, ec);
    return std::nullopt;
}

std::optional<Refusal> check_target_in_place(const Path &current, const Path &target,
                                             std::uint64_t needed,
                                             std::optional<std::uint64_t> free) {
    // Shares its placement tests with `check_target`, but judges writability from permissions
    // instead of a probe file, so the disk is left untouched.
    if (auto refused = placement_refusal(current, target, needed, free)) return refused;
    if (platform::on_system_file_system(target))
        return refusal::NotWritable{"the folder lies on a system file system"};
    // The folder that would receive the new one: the target itself when it exists already.
    std::error_code ec;
    const Path trimmed = target.has_filename() ? target : target.parent_path();
    const Path receiving =
        fs::exists(trimmed, ec) || trimmed.parent_path().empty() ? trimmed : trimmed.parent_path();
    if (!fs::is_directory(receiving, ec)) return refusal::NotWritable{"not a folder"};
    // Adding an entry to a folder takes both write and search permission on it.
    if (::access(receiving.c_str(), W_OK | X_OK) != 0)
        return refusal::NotWritable{std::strerror(errno)};
    return std::nullopt;
}

Result<std::string> blake3_file(const Path &file) {
    // Never a blocking open: a FIFO or a device among the files is refused, not waited on.
    platform::RegularStream in = platform::open_regular_stream(file);
    if (!in) return fail(Errc::io, platform::open_failure_text(errno));
    hash::Blake3 hasher;
    // One mebibyte on the heap, reused for each read, so memory use does not grow with the file
    // size.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        hasher.update(std::string_view(buffer.data(), n));
        // A short read means the end of the file or an error, which `ferror` tells apart after the
        // loop. An empty file ends on the first pass and gets the digest of no bytes.
        if (n < buffer.size()) break;
    }
    if (std::ferror(in.get())) return fail(Errc::io, std::strerror(errno ? errno : EIO));
    return hasher.finalize_hex();
}

// Compares from cheap to costly: the number of files, then for each pair the name and size, then
// the digests. It stops at the first difference.
std::optional<std::string> verify_copy(const Path &source, const Path &copy,
                                       const DigestFn &digest) {
    auto sorted = [](const Path &base) {
        auto list = files_under(base);
        // Directory order is unspecified, so both lists are sorted to make equal trees line up
        // index by index. With a, b against a, c the counts match and the second pair reports that
        // b differs.
        std::sort(list.begin(), list.end());
        return list;
    };
    const auto src = sorted(source);
    const auto dst = sorted(copy);
    if (src.size() != dst.size())
        return fmt::format("{} files copied out of {}", dst.size(), src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        const auto &[rel, size] = src[i];
        if (rel != dst[i].first || size != dst[i].second)
            return fmt::format("{} differs ({} \u2192 {} bytes)", display(rel), size,
                               dst[i].second);
        const DigestFn &hash = digest ? digest : DigestFn(blake3_file);
        auto a = hash(source / rel);
        if (!a) return display(rel) + ": " + a.error().message;
        auto b = hash(copy / dst[i].first);
        if (!b) return display(rel) + ": " + b.error().message;
        if (*a != *b) return display(rel) + " content differs";
    }
    return std::nullopt;
}

// Works on the record in memory and on the folders, but neither saves the record nor deletes the
// source. The caller must do both, in that order.
MoveOutcome apply_pending(config::WrenloConfig &record, const Path &support_dir,
                          const FreeFn &free_fn, const DigestFn &digest) {
    std::optional<std::string> staged = std::move(record.pending_resources_move_to);
    // Moving out of an optional leaves it engaged, so this reset is what clears the staging. It
    // comes before any return, so once the record is saved a failed move is not tried again at the
    // next start.
    record.pending_resources_move_to.reset();
    if (!staged) return outcome::Nothing{};
    const std::string target_text = trim(*staged);
    if (target_text.empty()) return outcome::Nothing{};
    const Path target = target_text;
    const Path current = root_from(record, support_dir);
    // Staging the root already in use is treated as nothing to do, not as a `same_folder` failure.
    if (platform::same_components(target, current)) return outcome::Nothing{};

    const std::uint64_t needed = bytes_in(current);
    const Path trimmed = target.has_filename() ? target : target.parent_path();
    // Free space is asked of the parent, because the target itself may not exist until
    // `check_target` creates it.
    const Path parent = trimmed.parent_path().empty() ? target : trimmed.parent_path();
    const auto free = free_fn ? free_fn(parent) : free_bytes(parent);
    if (auto refused = check_target(current, target, needed, free)) {
        record.resources_move_error = reason_code(*refused);
        return outcome::Failed{*record.resources_move_error};
    }

    std::vector<Path> created;
    for (const char *name : subfolders) {
        std::error_code ec;
        if (!fs::exists(current / name, ec)) continue;
        // Noted before the copy starts, so a half-made folder is also cleaned up.
        created.push_back(target / name);
        std::optional<std::string> reason;
        if (auto copied = config::copy_dir_all(current / name, target / name); !copied)
            reason = fmt::format("copy_failed: {}: {}", name, copied.error().message);
        else if (auto message = verify_copy(current / name, target / name, digest))
            reason = fmt::format("verify_failed: {}: {}", name, *message);
        // A failure undoes the whole move: if "models" was verified and "terrain" then fails, both
        // copies go. `resources_dir` is untouched at this point, so the old root stays in force.
        if (reason) {
            for (const auto &folder : created)
                remove_tree(folder);
            record.resources_move_error = *reason;
            return outcome::Failed{*reason};
        }
    }
    // Moving back to the support folder is stored as no setting at all, which `root_from` resolves
    // to that same folder.
    if (platform::same_components(target, support_dir))
        record.resources_dir.reset();
    else
        record.resources_dir = display(target);
    record.resources_move_error.reset();
    return outcome::Moved{current, target, needed};
}

MoveOutcome apply_pending_now(const FreeFn &free_fn, const DigestFn &digest) {
    return apply_pending_now_in(config::app_support_dir(), free_fn, digest);
}

MoveOutcome apply_pending_now_in(const Path &support, const FreeFn &free_fn,
                                 const DigestFn &digest) {
    config::WrenloConfig record = config::read();
    if (!record.pending_resources_move_to) return outcome::Nothing{};
    MoveOutcome result = apply_pending(record, support, free_fn, digest);
    // The staging was cleared in memory, for a blank target or the current root, so the record is
    // saved even though nothing moved.
    if (std::holds_alternative<outcome::Nothing>(result)) {
        (void)config::write(record);
    } else if (auto *failed = std::get_if<outcome::Failed>(&result)) {
        applog::durable(fmt::format("[resources] staged move NOT done ({}); staying on {}",
                                    applog::escape_control(failed->reason),
                                    applog::escape_control(display(root_from(record, support)))));
        (void)config::write(record);
    } else {
        const auto &moved = std::get<outcome::Moved>(result);
        // The order matters: the old copy may go only once the configuration naming the new root
        // is saved. If the write fails, the new copy is removed instead and the old one kept.
        if (auto written = config::write(record); !written) {
            applog::durable(fmt::format("[resources] config not written ({}); staying on {}",
                                        applog::escape_control(written.error().message),
                                        applog::escape_control(display(moved.from))));
            for (const char *name : subfolders)
                remove_tree(moved.to / name);
        } else {
            applog::durable(fmt::format("[resources] moved {:.2f} GB {} \u2192 {} (verified)",
                                        static_cast<double>(moved.bytes) / 1e9,
                                        applog::escape_control(display(moved.from)),
                                        applog::escape_control(display(moved.to))));
            remove_old(moved.from);
        }
    }
    return result;
}

void remove_old(const Path &old_root) {
    for (const char *name : subfolders) {
        const Path sub = old_root / name;
        std::error_code ec;
        // The link itself is examined, so a linked "models" is unlinked and the files it points to
        // survive.
        const auto status = fs::symlink_status(sub, ec);
        if (fs::is_symlink(status))
            fs::remove(sub, ec);
        else if (fs::exists(status))
            fs::remove_all(sub, ec);
        if (ec)
            applog::durable(fmt::format(
                "[resources] old copy {} left in place ({}) \u2014 safe to delete",
                applog::escape_control(display(sub)), applog::escape_control(ec.message())));
    }
    const Path trimmed = old_root.has_filename() ? old_root : old_root.parent_path();
    // A root with any other name, such as a support folder, is left alone even when empty.
    if (trimmed.filename() == "Wrenlo Resources") {
        std::error_code ec;
        fs::remove(old_root, ec); // only succeeds when nothing else remains
    }
}

} // namespace resources_dir
