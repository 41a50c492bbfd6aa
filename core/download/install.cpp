// Digest check, archive unpacking, placement and recording of one downloaded resource.
#include "core/download/install.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/download/installed.hpp"
#include "core/download/pending.hpp"
#include "core/hash/sha256.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download {
namespace fs = std::filesystem;
namespace {

// Turns a downloaded file into an installed resource in the models folder. `install_zip` checks
// names and digest, brings the content into a staging path inside that folder, and lets `place`
// swap it in; archives pass through `extract_zip`, other files are moved as they are. If a regular
// file cannot be replaced, `place` parks the new one at the pending path and still reports
// success. The version is recorded only after placement, and the retirement of older files comes
// last. Staging is cleared at the start of each installation, so leftovers of a failed run do not
// disturb the next one.
constexpr std::uint64_t MIN_EXPANSION_CAP = 64ull << 20;

// Guards names that are joined to a folder: with a separator or "..", the resulting path could
// leave it.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find(':') == std::string::npos && name.find('\0') == std::string::npos;
}

fs::file_type type_of(const fs::path& path) {
    std::error_code ec;
    // Does not follow links, so a symbolic link is reported as a link and not as its target. A
    // missing path gives `not_found`, while another failure gives `none`; `place` treats that as
    // something possibly present.
    return fs::symlink_status(path, ec).type();
}

Error with_context(std::string context, const Error& cause) {
    // The code of the cause is kept, so callers can still tell a full disk or an oversized archive
    // apart after the message has grown.
    return Error{cause.code, context + ": " + cause.message};
}

Error io_error(std::string context, std::error_code ec) {
    // A full disk gets its own code; other system errors share `Errc::io`.
    const Errc code = ec == std::errc::no_space_on_device ? Errc::no_space : Errc::io;
    return Error{code, context + ": " + ec.message()};
}

// The entry name as a relative path inside the staging folder; nothing for a name that is
// absolute or climbs out.
std::optional<fs::path> enclosed_name(std::string_view name) {
    // Examples: "a/./b//c" becomes a/b/c and "models/" becomes models. "a/../b" is refused
    // although it would stay inside, because any ".." is.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Writes one entry's content to a file created exclusively (never through a link).
Result<std::uint64_t> write_entry(zip_file_t* entry, const fs::path& target, std::uint64_t room) {
    // Exclusive creation also means that a second entry with the same name fails instead of
    // overwriting the first. It needs a staging folder free of leftovers.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(
            io_error("create " + target.string(), std::error_code(errno, std::generic_category())));
    std::uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    Result<std::uint64_t> outcome = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0) {
            outcome = fail(Errc::parse, fmt::format("zip entry: {}", zip_file_strerror(entry)));
            break;
        }
        if (got == 0) break;
        // Counts the bytes really unpacked, not a size declared by the archive. The test comes
        // before the write, so the file never grows past `room`.
        written += static_cast<std::uint64_t>(got);
        if (written > room) {
            outcome = fail(Errc::too_large, "archive expands past its allowed size");
            break;
        }
        // `write` may accept only part of the buffer, so the loop goes on from `off`. A result of
        // zero is reported as EIO, since errno is not set then.
        for (zip_int64_t off = 0; off < got;) {
            const ssize_t n = ::write(fd, buffer.data() + off, static_cast<std::size_t>(got - off));
            if (n <= 0) {
                outcome = std::unexpected(
                    io_error("write " + target.string(),
                             std::error_code(n < 0 ? errno : EIO, std::generic_category())));
                break;
            }
            off += n;
        }
        // The inner `break` left only the write loop. This one leaves the read loop, so the
        // descriptor is closed on every outcome; a partial file stays in staging.
        if (!outcome) break;
    }
    ::close(fd);
    if (!outcome) return outcome;
    return written;
}

void remove_quietly(const fs::path& path) {
    // For best-effort cleanup: the error is dropped, and a path that is already gone is no
    // problem. A symbolic link is removed itself, not what it points to.
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace

// `cap` bounds the sum over all entries. On failure, what was already unpacked stays in `staging`
// for the caller's next clearing.
Result<void> extract_zip(const fs::path& file, const fs::path& staging, std::uint64_t cap) {
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(file.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(Errc::parse, "open zip: " + text);
    }
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            return fail(Errc::parse, fmt::format("zip entry: {}", zip_strerror(archive.get())));
        const std::string_view name = stat.name;
        auto relative = enclosed_name(name);
        // An unacceptable name skips that entry only; the rest of the archive is still unpacked.
        if (!relative) continue;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        bool executable = false;
        if (zip_file_get_external_attributes(archive.get(), i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // For Unix entries the file mode sits in the upper 16 bits: attributes 0x81ED0000 give
            // 0x81ED, octal 100755, a regular file with the owner's execute bit set. Entries from
            // other systems are unpacked as plain, non-executable files.
            const mode_t mode = attributes >> 16;
            executable = (mode & S_IXUSR) != 0;
            // Links, devices, pipes and sockets are never created.
            if (S_ISLNK(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode))
                continue;
        }
        const fs::path target = staging / *relative;
        std::error_code ec;
        // A trailing slash marks a folder entry in a zip.
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return std::unexpected(io_error("create " + target.string(), ec));
            continue;
        }
        // An archive may hold "a/b.bin" without a separate entry for "a/", so the parents are
        // created here as well.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(io_error("create " + target.parent_path().string(), ec));
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), i, 0));
        if (!entry)
            return fail(Errc::parse, fmt::format("zip entry: {}", zip_strerror(archive.get())));
        // The subtraction cannot wrap, because each entry writes at most the room it was given.
        // With a cap of 100 and 60 bytes already written, the next entry gets 40.
        auto written = write_entry(entry.get(), target, cap - total);
        if (!written) {
            // `write_entry` knows only the remaining room, so the message is rebuilt with the
            // whole cap.
            if (written.error().code == Errc::too_large)
                return fail(Errc::too_large, fmt::format("archive expands past {} bytes", cap));
            return std::unexpected(written.error());
        }
        total += *written;
        // A program unpacked from an archive must stay runnable.
        if (executable) {
            // Adds the bits for everyone to the mode given at creation, for example 0644 to 0755.
            fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec |
                                        fs::perms::others_exec,
                            fs::perm_options::add, ec);
            if (ec) return std::unexpected(io_error("chmod " + target.string(), ec));
        }
    }
    return {};
}

// Returns false when the new version is at `destination` and true when it was parked at the
// pending path. `source` should lie on the same file system, because it is moved by renaming, with
// no copy to fall back on.
Result<bool> place(const fs::path& source, const fs::path& destination, const RenameFn& rename) {
    const fs::path pending = pending_path(destination);
    // A version parked earlier is superseded by this one and must not be put in place over it
    // later.
    remove_quietly(pending);

    // Read before the removal, since afterwards the path may no longer tell what was there.
    const fs::file_type old_type = type_of(destination);
    std::optional<std::error_code> removal_error;
    if (old_type != fs::file_type::not_found) {
        std::error_code ec;
        fs::remove_all(destination, ec);
        // A failed removal is only remembered: the rename below may still replace the old file,
        // and then the error no longer matters. A path that vanished in the meantime counts as
        // removed.
        if (ec && ec != std::errc::no_such_file_or_directory) removal_error = ec;
    }

    std::error_code renamed;
    // A caller can supply its own rename through `InstallOptions`; it applies to this step only,
    // not to the parking below.
    if (rename) {
        renamed = rename(source, destination);
    } else {
        fs::rename(source, destination, renamed);
    }
    if (!renamed) return false;

    // The old version is held open: park the new one beside it for the next placement.
    const bool old_was_file =
        old_type == fs::file_type::regular || type_of(destination) == fs::file_type::regular;
    // Parking applies to a file replacing a file. For a folder on either side the rename error is
    // returned instead.
    if (old_was_file && type_of(source) == fs::file_type::regular) {
        std::error_code parked;
        fs::rename(source, pending, parked);
        if (parked)
            return std::unexpected(io_error("dépôt en attente → " + pending.string(), parked));
        // The log names the removal error if there was one, as it came first, and otherwise the
        // rename error.
        applog::durable(fmt::format("[models] {} est en cours d'utilisation ({}) — nouvelle "
                                    "version déposée en attente, posée avant le prochain "
                                    "chargement",
                                    destination.string(),
                                    (removal_error ? *removal_error : renamed).message()));
        return true;
    }
    // The code comes from the rename; a removal error only adds to the message.
    Error error =
        io_error(fmt::format("rename {} → {}", source.string(), destination.string()), renamed);
    if (removal_error)
        error = with_context(fmt::format("l'ancienne version n'a pas pu être retirée : {}",
                                         removal_error->message()),
                             error);
    return std::unexpected(error);
}

Result<fs::path> install_zip(const fs::path& file, const ResourceSpec& spec,
                             const fs::path& models_folder, const InstallOptions& options) {
    // Manifest entries become names inside the models folder and nothing else.
    if (!plain_file_name(spec.id))
        return fail(Errc::invalid_argument,
                    fmt::format("resource id \"{}\" is not a plain file name", spec.id));
    if (!plain_file_name(spec.install_as))
        return fail(Errc::invalid_argument,
                    fmt::format("install name \"{}\" is not a plain file name", spec.install_as));

    // Without an expected digest this check is skipped. A digest already supplied in the options
    // is used as it is, which spares a second read of the file. Letter case of the hexadecimal
    // text does not matter.
    if (spec.sha256) {
        std::string got;
        if (options.digest) {
            got = *options.digest;
        } else {
            auto digest = hash::sha256_file(file);
            if (!digest) return std::unexpected(digest.error());
            got = *digest;
        }
        if (!common::equals_ascii_nocase(got, *spec.sha256))
            return fail(Errc::invalid_argument,
                        fmt::format("sha256 mismatch for {}: expected {}, got {}", spec.file,
                                    *spec.sha256, got));
    }

    // An existing folder is not an error here.
    std::error_code ec;
    fs::create_directories(models_folder, ec);
    if (ec) return std::unexpected(io_error("create models cache dir", ec));

    // Inside the models folder, so that the final rename normally stays on one file system. The id
    // in the name keeps the staging paths of different resources apart. It is a folder for an
    // archive and a single file otherwise.
    const fs::path staging = models_folder / (".staging-" + spec.id);
    const fs::path dest = spec.dest(models_folder);
    const std::string install_context = fmt::format("install {} → {}", spec.file, dest.string());
    if (spec.is_zip()) {
        remove_quietly(staging);
        fs::create_directory(staging, ec);
        if (ec) return std::unexpected(io_error("create staging dir", ec));
        // Four times the announced size, but at least 64 MiB: 10 MiB gives 64 MiB and 100 MiB
        // gives 400 MiB. The division test avoids overflow of the product and falls back to the
        // largest value.
        const std::uint64_t cap = std::max<std::uint64_t>(
            MIN_EXPANSION_CAP, spec.size > UINT64_MAX / 4 ? UINT64_MAX : spec.size * 4);
        if (auto extracted = extract_zip(file, staging, cap); !extracted)
            return std::unexpected(with_context("extract " + spec.file, extracted.error()));

        std::vector<fs::path> entries;
        fs::directory_iterator it(staging, ec);
        if (ec) return std::unexpected(io_error("read staging dir", ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(io_error("read staging dir", ec));
            const auto name = it->path().filename();
            // Finder metadata must not count as content, or an archive with one real folder would
            // look like it had several.
            if (name == "__MACOSX" || name == ".DS_Store") continue;
            entries.push_back(it->path());
        }
        if (entries.empty()) {
            remove_quietly(staging);
            return fail(Errc::parse, fmt::format("{} extracted to nothing", spec.file));
        }
        // A single top-level entry becomes the destination itself: "m/weights.bin" alone ends up
        // as weights.bin directly under `dest`. With several entries the staging folder as a whole
        // takes that place.
        const fs::path source = entries.size() == 1 ? entries.front() : staging;
        auto placed = place(source, dest, options.rename);
        if (!placed) return std::unexpected(with_context(install_context, placed.error()));
        // After a single entry was moved out, the staging folder is still there, perhaps with
        // skipped metadata. In the other case it was itself renamed.
        if (source != staging) remove_quietly(staging);
    } else {
        remove_quietly(staging);
        // Moving consumes the downloaded file; the copy used as a fallback leaves it where it was.
        fs::rename(file, staging, ec);
        if (ec) {
            // Another file system: copy instead.
            std::error_code copied;
            fs::copy_file(file, staging, fs::copy_options::overwrite_existing, copied);
            if (copied)
                return std::unexpected(
                    io_error(fmt::format("write {} → {}", spec.file, staging.string()), copied));
        }
        // Only failure is examined: a parked version continues like a placed one, is recorded
        // below, and `dest` is returned for it too.
        auto placed = place(staging, dest, options.rename);
        if (!placed) return std::unexpected(with_context(install_context, placed.error()));
    }

    // Loaded, changed and saved as a whole, so the versions of other resources are kept. If saving
    // fails, an error is returned although the files are already in place.
    auto state = InstalledState::load(models_folder);
    state.versions[spec.id] = spec.version;
    if (auto saved = state.save(models_folder); !saved) return std::unexpected(saved.error());

    // Reached only once the new version is recorded, so an earlier failure leaves the older files
    // alone.
    retire_legacy_index(spec, models_folder);
    retire_shards(spec, models_folder);
    return dest;
}

} // namespace download
