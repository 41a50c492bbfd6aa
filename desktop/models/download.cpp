// Resource transfers, the two download jobs and their plan.
#include "desktop/models/download.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/download/installed.hpp"
#include "core/hash/sha256.hpp"
#include "core/net/http_client.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/models/progress.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace server {
namespace fs = std::filesystem;
namespace {

// Total tries per call of download_one, the first one included; an attempt lost to a stale partial
// file counts too.
constexpr unsigned ATTEMPTS = 3;
constexpr auto TRANSFER_TIMEOUT = std::chrono::seconds(3600);

// Process-wide replacements for the sleep and the rename. The mutex guards both members; users
// copy a function out under the lock and call the copy after releasing it.
struct Hooks {
    std::mutex mutex;
    Sleeper sleeper;
    download::RenameFn rename;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
Hooks& hooks() {
    static Hooks instance;
    return instance;
}

// Zero stands for a missing file as well as for any error, so the caller then asks for the whole
// resource instead of a range.
std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Best effort: the error is dropped, and a file that is already gone is not an error to
// fs::remove.
void remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The digest of the bytes already in the partial file, for a resumed transfer.
Result<hash::Sha256> hash_prefix(const fs::path& part) {
    hash::Sha256 hasher;
    std::ifstream in(part, std::ios::binary);
    if (!in) return fail(Errc::io, fmt::format("open {}", part.string()));
    std::vector<char> buffer(1 << 20);
    // The last read hits the end and sets the fail state, but gcount still gives its short length,
    // so the tail is hashed before the loop stops. A file of 2.5 MiB takes three reads: 1, 1 and
    // 0.5 MiB.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets only eofbit and failbit; badbit means a real read error, after which
    // the digest would cover too few bytes.
    if (in.bad()) return fail(Errc::io, fmt::format("read {}", part.string()));
    return hasher;
}

} // namespace

// The swap leaves the previous sleeper in the parameter, which is returned so that a caller can
// put it back later.
Sleeper set_backoff_sleeper(Sleeper sleeper) {
    std::lock_guard lock(hooks().mutex);
    std::swap(hooks().sleeper, sleeper);
    return sleeper;
}

void backoff(unsigned attempt) {
    const auto wait = std::chrono::seconds(attempt == 0 ? 1 : 3);
    Sleeper sleeper;
    {
        // Copied under the lock and called outside it, so a wait of seconds does not block
        // set_backoff_sleeper or an installation reading its rename hook.
        std::lock_guard lock(hooks().mutex);
        sleeper = hooks().sleeper;
    }
    if (sleeper)
        sleeper(wait);
    else
        std::this_thread::sleep_for(wait);
}

void set_install_rename(download::RenameFn rename) {
    std::lock_guard lock(hooks().mutex);
    hooks().rename = std::move(rename);
}

// Each attempt measures the partial file, asks for the rest, and lets on_start choose between
// appending, restarting and giving up while on_data writes and hashes. A complete transfer goes to
// install_zip. Failed attempts record their error in `last`, wait and loop; only a successful
// installation leaves the loop early.
Result<void> download_one(net::HttpClient& client, const download::ResourceSpec& spec,
                          const fs::path& models_folder) {
    mark_state(spec, "downloading");
    // Every installed byte is checked: a resource without a digest is never fetched.
    if (!spec.sha256)
        return fail(Errc::invalid_argument,
                    fmt::format("no sha256 for {}: refusing an unverified download", spec.file));
    // Without a service root there is no URL to try, so this error returns at once and uses no
    // attempt.
    auto root = net::resource_service_root();
    if (!root) return std::unexpected(root.error());
    const std::string url = spec.url(*root);
    // Named by the resource id alone, so a later call for the same id finds the partial file and
    // resumes it.
    const fs::path part = models_folder / fmt::format("{}.part", spec.id);
    {
        std::error_code ec;
        // The error is not examined here: if the folder cannot be made, opening the partial file
        // in on_start fails and reports it.
        fs::create_directories(models_folder, ec);
    }

    std::optional<Error> last;
    unsigned counter = 0;
    while (counter < ATTEMPTS) {
        // Counted before any work, so every `continue` below uses up an attempt and the loop stays
        // bounded.
        const unsigned attempt = counter++;
        // Measured again for each attempt, since a broken transfer leaves its bytes behind: if it
        // stopped after 4000 bytes, the next request starts at offset 4000.
        const std::uint64_t offset = file_size_or_zero(part);

        // After the transfer only `stale` is tested; the other failures are told by `failure` and
        // `sent`.
        enum class Outcome { body, stale, failed } outcome = Outcome::failed;
        std::optional<Error> failure;
        std::ofstream out;
        hash::Sha256 hasher;
        std::uint64_t received = 0;

        // Runs once the status is known and before any body byte. Returning `skip` refuses the
        // body; the reason is left in `outcome` or `failure` for the code after the transfer.
        auto on_start = [&](long status, std::optional<std::uint64_t> length) {
            // 416 means the requested range lies outside the resource, as when the partial file is
            // already as long as the resource. With no offset no range was asked for, and a 416 is
            // treated below as an ordinary bad status.
            if (offset > 0 && status == 416) {
                outcome = Outcome::stale;
                return net::BodyUse::skip;
            }
            if (status < 200 || status > 299) {
                failure = Error{Errc::unavailable, net::status_error(status, url)};
                return net::BodyUse::skip;
            }
            // The service honoured the range only when it answers 206; otherwise start afresh.
            const bool append = offset > 0 && status == 206;
            // With 400 bytes on disk, a 206 announcing 600 more gives received 400 and expected
            // 1000; a 200 announcing 1000 gives received 0 and expected 1000.
            received = append ? offset : 0;
            // The announced length covers only this body, so the kept bytes are added to it. The
            // min caps the sum at the largest 64-bit value instead of letting it wrap; without a
            // length the manifest's size is used.
            const std::uint64_t expected =
                length ? std::min(received, std::numeric_limits<std::uint64_t>::max() - *length) +
                             *length
                       : spec.size;
            set_file_totals(spec, received, expected);
            // The digest must cover the whole file, and the hasher is new in each attempt, so the
            // kept bytes are read back from disk before the new ones follow.
            if (append) {
                auto prefix = hash_prefix(part);
                if (!prefix) {
                    failure = prefix.error();
                    return net::BodyUse::skip;
                }
                hasher = std::move(*prefix);
            }
            // Append keeps the bytes just hashed; truncation drops the old ones when the service
            // sends the resource from its start. The mode must agree with the hasher's state, or
            // digest and file would differ.
            out.open(part, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
            if (!out) {
                failure = Error{Errc::io, fmt::format("open {}", part.string())};
                return net::BodyUse::skip;
            }
            outcome = Outcome::body;
            return net::BodyUse::read;
        };
        // A piece is hashed and counted only after the stream accepted it. A failed write records
        // its own error and returns false to end the transfer.
        auto on_data = [&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            if (!out) {
                failure = Error{Errc::io, fmt::format("write zero: {}", part.string())};
                return false;
            }
            hasher.update(piece);
            // Saturating addition: the counter stays at the maximum instead of wrapping to a small
            // number.
            received = received > std::numeric_limits<std::uint64_t>::max() - piece.size()
                           ? std::numeric_limits<std::uint64_t>::max()
                           : received + piece.size();
            add_received(spec, received, piece.size());
            return true;
        };

        auto sent = client.get_stream(url, offset > 0 ? std::optional(offset) : std::nullopt,
                                      on_start, on_data);
        // The file is open only if on_start accepted the body. It must be closed before
        // install_zip reads it, since buffered bytes might not have reached the disk yet.
        if (out.is_open()) {
            out.flush();
            out.close();
        }
        // The partial file is useless, so it is deleted and the next attempt starts from offset 0.
        // There is no wait, and `last` is left as it was, because this is not counted as a failure
        // of the service.
        if (outcome == Outcome::stale) {
            std::fprintf(stderr,
                         "[wrenlo] %s : 416 sur une reprise à %llu octets — partiel périmé, on "
                         "repart de zéro\n",
                         spec.id.c_str(), static_cast<unsigned long long>(offset));
            remove_file(part);
            continue;
        }
        // An error recorded by a callback wins over the transfer's own, as it names the cause,
        // such as a bad status or a failed write. The partial file stays in place for the next
        // attempt to resume.
        if (failure || !sent) {
            last = failure ? *failure : sent.error();
            backoff(attempt);
            continue;
        }

        mark_state(spec, "installing");
        // Read before the installation, so the log line can still name the version being replaced.
        const auto previous = download::InstalledState::load(models_folder).version_of(spec.id);
        download::InstallOptions options;
        // The digest built up during the transfer is handed over, which spares a second full read
        // of the file here.
        options.digest = hasher.finalize_hex();
        {
            std::lock_guard lock(hooks().mutex);
            options.rename = hooks().rename;
        }
        auto installed = download::install_zip(part, spec, models_folder, options);
        // Removed whether or not the installation worked: after a failure the next attempt fetches
        // everything again instead of resuming from bytes that could not be installed.
        remove_file(part);
        if (!installed) {
            last = installed.error();
            backoff(attempt);
            continue;
        }
        mark_state(spec, "done");
        applog::durable(fmt::format("[models] installed {} ({}) version {} -> {} ({} bytes)",
                                    spec.id, download::display_name(spec.role),
                                    previous.value_or("none"), spec.model_version, spec.size));
        return {};
    }
    // `last` is empty only when every attempt ended as stale; the general message below serves
    // that case.
    if (last) return std::unexpected(*last);
    return fail(Errc::unavailable, fmt::format("échec du téléchargement de {}", spec.file));
}

// The id and the need are checked before the job is claimed, so an unknown or up-to-date resource
// neither occupies the job slot nor touches the progress record.
Result<void> run_download_id(const std::string& id) {
    const auto manifest = fetch_manifest();
    const auto* found = manifest.by_id(id);
    if (!found) return fail(Errc::not_found, "ressource inconnue dans le manifeste: " + id);
    const download::ResourceSpec spec = *found;
    const fs::path folder = config::models_cache_dir();
    if (!download::needs_download(spec, folder, download::InstalledState::load(folder))) return {};

    // An empty claim means another job is active. The claim is held to the end of the function,
    // and each path below reports its outcome through it as well as through the return value.
    auto claim = begin_job();
    if (!claim) return fail(Errc::busy, "un telechargement de modele est deja en cours");
    start_files(std::span(&spec, 1));
    auto client = net::HttpClient::create(TRANSFER_TIMEOUT);
    if (!client) {
        claim->fail_client(client.error().message);
        return fail(client.error().code, "http client: " + client.error().message);
    }
    if (auto done = download_one(*client, spec, folder); !done) {
        claim->fail_file(spec, done.error().message);
        return std::unexpected(done.error());
    }
    claim->finish_ok();
    return {};
}

// Unlike run_download_id, this claims the job before fetching the manifest, and it has no return
// value: failures reach the user only through the claim.
void run_download(const std::vector<std::string>& extra_ids, bool force) {
    auto claim = begin_job();
    if (!claim) return;
    const auto manifest = fetch_manifest();
    const auto required = manifest.required(false, true, false);
    const fs::path folder = config::models_cache_dir();

    std::vector<download::ResourceSpec> plan;
    // A forced run skips the needs check and plans every required resource. The deletions come
    // before with_extras, which loads the installed state afresh and so judges the extras by what
    // is left.
    if (force) {
        remove_file(folder / "installed.json");
        for (const auto& spec : required) {
            std::error_code ec;
            fs::remove_all(spec.dest(folder), ec);
        }
        plan = required;
    } else {
        const auto extra = extra_search_dirs();
        const auto needs = download::needs_in(required, folder, extra);
        const auto outdated = download::specs_of(needs, download::NeedKind::Outdated);
        // Only outdated resources are announced in the log; absent ones join the plan below
        // without this line.
        if (!outdated.empty()) {
            std::string ids;
            // Joins the ids with commas and no leading separator: two specs "a" and "b" give "a,
            // b".
            for (const auto& spec : outdated)
                ids += (ids.empty() ? "" : ", ") + spec.id;
            applog::durable(fmt::format(
                "[models] update starting: {} resource(s) outdated on this machine — {}",
                outdated.size(), ids));
        }
        for (const auto& need : needs)
            plan.push_back(need.spec);
    }
    plan = with_extras(manifest, std::move(plan), extra_ids, folder);
    start_files(plan);

    auto client = net::HttpClient::create(TRANSFER_TIMEOUT);
    if (!client) {
        claim->fail_client(client.error().message);
        return;
    }
    // The first failure ends the job. Resources installed before it stay, so a later run without
    // `force` need not fetch them again.
    for (const auto& spec : plan) {
        if (auto done = download_one(*client, spec, folder); !done) {
            claim->fail_file(spec, done.error().message);
            return;
        }
    }
    // Reached only when the whole plan succeeded, an empty plan included; after a failure the
    // sentinel remains.
    remove_file(config::first_run_sentinel());
    claim->finish_ok();
}

// Ids the manifest does not know are skipped silently, as are those already in `list`, which keep
// their place there. With list [a, b] and extras [b, c], where c needs a download, the result is
// [c, a, b].
std::vector<download::ResourceSpec> with_extras(const download::ModelManifest& manifest,
                                                std::vector<download::ResourceSpec> list,
                                                const std::vector<std::string>& extra_ids,
                                                const fs::path& models_folder) {
    const auto state = download::InstalledState::load(models_folder);
    std::vector<download::ResourceSpec> out;
    for (const auto& id : extra_ids) {
        const auto* spec = manifest.by_id(id);
        if (!spec) continue;
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.id == spec->id; });
        if (listed) continue;
        if (download::needs_download(*spec, models_folder, state)) out.push_back(*spec);
    }
    // `list` was taken by value, so its specs can be moved out instead of copied.
    out.insert(out.end(), std::make_move_iterator(list.begin()),
               std::make_move_iterator(list.end()));
    return out;
}

} // namespace server
