// The staged data-folder move: checked, copied, recorded, and the old folder kept aside.
#include "core/config/pending_move.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/system_fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace config {

namespace {

namespace fs = std::filesystem;

// Carries out a data-folder move staged in the configuration file. apply_pending_move drives it:
// it works out the current folder, has the target checked, copies the contents, records the new
// location and only then renames the old folder out of the way. Because of that order, the
// configuration names the old folder until the copy is complete. A refused target or a failed copy
// clears the staged request, so the next call does not repeat it. The checks create the target
// folder and write a probe file there, so they are not read-only.
Result<void> io_error(const std::error_code& ec) {
    return fail(Errc::io, ec.message());
}

// The path between double quotes with backslashes and double quotes escaped.
std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : platform::display_text(path)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Takes its own copy of the record, so the caller's stays as it was. The other fields are written
// back unchanged; if the write fails, the request stays staged.
void clear_staging(WrenloConfig record) {
    record.pending_move_to.reset();
    (void)write(record);
}

} // namespace

// Copies depth first and stops at the first error, leaving what was already copied in the target.
Result<void> copy_dir_all(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return io_error(ec);
    fs::directory_iterator it(source, ec);
    if (ec) return io_error(ec);
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; the
    // check after the loop tells that apart from a finished listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_error(ec);
        // symlink_status describes the link itself. Following it would make a linked folder look
        // like a real one and pull in files from elsewhere.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return io_error(ec);
        const fs::path to = target / it->path().filename();
        if (fs::is_symlink(status)) continue; // neither the link nor what it points to
        if (fs::is_directory(status)) {
            if (auto copied = copy_dir_all(it->path(), to); !copied) return copied;
        } else if (fs::is_regular_file(status)) {
            // The target may already hold entries of the program's own, which
            // check_data_folder_place accepts; without overwriting, a file of the same name would
            // end the copy with an error.
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
            if (ec) return fail(Errc::io, platform::display_text(it->path()) + ": " + ec.message());
        }
        // Sockets, pipes and devices hold no data to carry over.
    }
    if (ec) return io_error(ec);
    return {};
}

// A target that does not exist yet passes. With an empty `ours` no entry counts as the program's,
// so an existing folder must then be empty.
Result<void> check_data_folder_place(const fs::path& target, const DataEntryFn& ours) {
    if (!target.is_absolute()) return fail(Errc::invalid_argument, "path must be absolute");
    if (platform::on_system_file_system(target))
        return fail(Errc::invalid_argument,
                    "the path lies on a system file system (/proc, /sys, /dev)");
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (!fs::exists(status)) return {};
    if (!fs::is_directory(status)) return fail(Errc::invalid_argument, "the path is not a folder");
    // Copying over another database would lose it, and a foreign write-ahead log would be
    // replayed onto the copy.
    for (const char* name : {"wrenlo.duckdb", "wrenlo.duckdb.wal"})
        if (fs::is_regular_file(target / name, ec))
            return fail(Errc::invalid_argument, "the target already holds a Wrenlo database");
    // The move copies into the folder and narrows what it holds: a folder of the user's own
    // files is never taken.
    // Without the database, a folder of one of the program's names holds the user's files
    // unless it is empty: its files would be made owner-only after the move.
    auto own_entry = [&](const fs::directory_entry& entry) {
        if (!ours || !ours(entry.path().filename().native())) return false;
        std::error_code e;
        if (!fs::is_directory(entry.symlink_status(e))) return true;
        // The order matters: is_empty has to run before its error code is read. A folder that
        // cannot be read is not accepted as empty.
        return fs::is_empty(entry.path(), e) && !e;
    };
    // An error ends the loop just as the last entry does, so ec is tested again below before the
    // folder is accepted.
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec))
        if (!own_entry(*it))
            return fail(Errc::invalid_argument,
                        "the folder holds files of its own: choose a new or empty folder");
    if (ec) return fail(Errc::io, "the folder cannot be read: " + ec.message());
    return {};
}

Result<void> check_move_target(const fs::path& current, const fs::path& target,
                               const DataEntryFn& ours) {
    if (!target.is_absolute())
        return fail(Errc::invalid_argument, "the target is not an absolute path");
    // A path with a trailing slash has no file name: "/a/b/" becomes "/a/b", whose parent is "/a".
    // Without this step the parent would come out as "/a/b", the target itself, which may not
    // exist yet.
    fs::path trimmed = target.has_filename() ? target : target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(trimmed.parent_path(), ec))
        return fail(Errc::invalid_argument, "the target's parent folder does not exist");
    // Resolves links and ".." in the part of the path that exists, so that the two inside tests
    // compare real locations. If that fails, the path is compared as given.
    auto canonical_or = [](const fs::path& p) {
        std::error_code e;
        auto c = fs::weakly_canonical(p, e);
        return e ? p : c;
    };
    const fs::path cur = canonical_or(current);
    const fs::path tgt = canonical_or(target);
    // A target inside the source would make the copy walk into its own output.
    if (platform::strictly_inside(tgt, cur))
        return fail(Errc::invalid_argument, "the target lies inside the data folder");
    // Checked before the folder's contents, so this case gets its own message instead of the one
    // about foreign files.
    if (platform::strictly_inside(cur, tgt))
        return fail(Errc::invalid_argument, "the target contains the data folder");
    if (auto place = check_data_folder_place(target, ours); !place) return place;
    fs::create_directories(target, ec);
    if (ec) return fail(Errc::io, "the target cannot be created: " + ec.message());
    // The process id keeps two processes from sharing a probe. program_data_entry accepts names
    // with this prefix, so a leftover probe does not count as a user's file.
    const fs::path probe = target / (".wrenlo-write-test-" + std::to_string(::getpid()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "wrenlo";
        // Closing explicitly flushes the buffered bytes, so a full disk shows up in the test
        // below; the destructor would hide it.
        out.close();
        if (!out)
            return fail(Errc::io,
                        "the target is not writable: " + std::string(std::strerror(errno)));
    }
    fs::remove(probe, ec);
    return {};
}

// The first free name wins: for "/d/Wrenlo" it tries "Wrenlo.old", then "Wrenlo.old1", then
// "Wrenlo.old2". The name is only found, not reserved.
fs::path old_folder_name(const fs::path& folder) {
    fs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    std::string name = trimmed.filename().string();
    if (name.empty() || !platform::utf8_valid(name)) name = "wrenlo";
    std::error_code ec;
    for (unsigned long n = 0;; ++n) {
        fs::path candidate =
            trimmed.parent_path() / (name + ".old" + (n == 0 ? std::string() : std::to_string(n)));
        // Looking at the link itself makes a dangling link count as taken.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

void apply_pending_move(const DataEntryFn& ours) {
    WrenloConfig record = read();
    if (!record.pending_move_to || record.pending_move_to->empty()) return;
    const fs::path target = *record.pending_move_to;
    // Uses the rule with the record already read, so the development override plays no part in a
    // move.
    const fs::path current =
        resolve_data_dir_from(record, legacy_data_dir(), default_data_dir(), [](const fs::path& p) {
            std::error_code ec;
            return fs::exists(p, ec);
        });
    // Moving a folder onto itself needs no work, only the request removed.
    if (platform::same_components(target, current)) {
        clear_staging(record);
        return;
    }
    if (auto checked = check_move_target(current, target, ours); !checked) {
        applog::durable("data-folder move refused (" + checked.error().message +
                        "); keeping current location");
        clear_staging(record);
        return;
    }

    std::error_code ec;
    // Remembered for later: with no old folder there is nothing to copy and nothing to set aside,
    // but the new location is still recorded.
    const bool current_exists = fs::exists(current, ec);
    if (current_exists) {
        if (auto copied = copy_dir_all(current, target); !copied) {
            applog::durable("data-folder move failed (" +
                            applog::escape_control(copied.error().message) +
                            "); keeping current location");
            clear_staging(record);
            return;
        }
    } else {
        fs::create_directories(target, ec);
    }

    // The new location and the removal of the request go into one write, so the file never shows
    // one without the other.
    WrenloConfig moved = record;
    moved.data_dir = platform::display_text(target);
    moved.pending_move_to.reset();
    // Until this write succeeds the old folder must keep its name, because the configuration still
    // leads to it.
    if (!write(moved)) {
        applog::durable("data-folder move: failed to persist new location; not removing old data");
        return;
    }
    if (!current_exists) return;

    const fs::path aside = old_folder_name(current);
    // A failed rename does not undo the move, since the new location is already recorded; only the
    // message differs.
    fs::rename(current, aside, ec);
    std::string line = ec ? "[wrenlo] data moved to " + quoted_path(target) +
                                "; old folder left in place (" + ec.message() +
                                ") \u2014 safe to delete manually\n"
                          : "[wrenlo] data moved to " + quoted_path(target) +
                                "; previous folder kept at " + quoted_path(aside) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace config
