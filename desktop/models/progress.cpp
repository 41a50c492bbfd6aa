// The download progress record and its updates, each under the record's mutex.
#include "desktop/models/progress.hpp"

#include "core/download/installed.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <mutex>

namespace server {
namespace {

// Keeps the one download progress record of the process and lets one job at a time write its
// verdict there. A job takes a claim from `begin_job`, lists its files with `start_files`, then
// updates states and byte counts as data arrives. It ends through one of the claim's verdict
// methods, or through the destructor when none was called. Readers take a copy, so they never see
// a half-made update.
struct Shared {
    std::mutex mutex;
    DownloadProgress progress;
};

// Built on first use, which the language makes safe when several threads arrive together.
Shared& shared() {
    static Shared instance;
    return instance;
}

// The test is made by subtraction because `a + b` itself could wrap before it was compared.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// The size from the manifest stands as the total until `set_file_totals` replaces it.
FileProgress pending_entry(const download::ResourceSpec& spec) {
    return FileProgress{spec.id,     std::string(role_label(spec.role)), 0, spec.size, "pending",
                        std::nullopt};
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

} // namespace

std::string progress_json(const DownloadProgress& progress) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : progress.files) {
        nlohmann::ordered_json entry;
        entry["id"] = file.id;
        entry["label"] = file.label;
        entry["received"] = file.received;
        entry["total"] = file.total;
        entry["state"] = file.state;
        entry["error"] = optional_text(file.error);
        files.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["active"] = progress.active;
    out["overallReceived"] = progress.overall_received;
    out["overallTotal"] = progress.overall_total;
    out["files"] = std::move(files);
    out["done"] = progress.done;
    out["error"] = optional_text(progress.error);
    // Error texts may hold bytes that are not UTF-8; `replace` substitutes them where the default
    // handler would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view role_label(download::Role role) {
    using download::Role;
    switch (role) {
    case Role::Index:
    case Role::Gate:
        return "Species index";
    case Role::Detector:
    case Role::GateFp:
        return "AnimalDetect";
    case Role::Encoder:
    case Role::Breed:
        return "DuroviViridavivu";
    case Role::EyeDetector:
    case Role::FocusMask:
        return "AdvancedFocus";
    }
    return "Species index";
}

// `update` runs with the mutex held, and the mutex is not recursive: a callback that calls back
// into a locking function here would deadlock.
void with_progress(const std::function<void(DownloadProgress&)>& update) {
    std::lock_guard lock(shared().mutex);
    update(shared().progress);
}

DownloadProgress progress_snapshot() {
    std::lock_guard lock(shared().mutex);
    return shared().progress;
}

// Takes the record instead of locking, so it can be used inside a `with_progress` callback. An
// unknown id changes nothing, and an absent `error` clears an earlier one.
void set_file_state(DownloadProgress& progress, std::string_view id, std::string_view state,
                    std::optional<std::string> error) {
    for (auto& file : progress.files) {
        if (file.id != id) continue;
        file.state = std::string(state);
        file.error = std::move(error);
        return;
    }
}

std::optional<JobClaim> begin_job() {
    std::lock_guard lock(shared().mutex);
    auto& progress = shared().progress;
    // Test and claim happen under one lock, so two callers cannot both get the job. A finished
    // record does not block; the reset below wipes its verdict.
    if (progress.active) return std::nullopt;
    progress = DownloadProgress{};
    progress.active = true;
    // This temporary is moved into the optional and destroyed while the lock is still held, so the
    // move must leave it not owning, or its destructor would lock the mutex again.
    return JobClaim();
}

JobClaim::~JobClaim() {
    if (!owned_) return;
    // A job that ends without a verdict (abandoned, or an exception) must not keep the gate shut.
    with_progress([](DownloadProgress& p) { p.active = false; });
}

void JobClaim::finish_ok() {
    if (!owned_) return;
    // Giving up ownership first makes the verdict final: later verdict calls and the destructor
    // then do nothing.
    owned_ = false;
    with_progress([](DownloadProgress& p) {
        p.active = false;
        p.done = true;
    });
}

void JobClaim::fail_file(const download::ResourceSpec& spec, const std::string& failure) {
    if (!owned_) return;
    owned_ = false;
    with_progress([&](DownloadProgress& p) {
        set_file_state(p, spec.id, "error", failure);
        p.active = false;
        p.error = spec.file + ": " + failure;
    });
}

// For a failure that belongs to no single file, so the file entries keep their states.
void JobClaim::fail_client(const std::string& failure) {
    if (!owned_) return;
    owned_ = false;
    with_progress([&](DownloadProgress& p) {
        p.active = false;
        p.error = "http client: " + failure;
    });
}

// `overall_received` is not touched here; it relies on the reset in `begin_job`.
void start_files(std::span<const download::ResourceSpec> specs) {
    with_progress([&](DownloadProgress& p) {
        p.overall_total = download::total_size(specs);
        p.files.clear();
        for (const auto& spec : specs)
            p.files.push_back(pending_entry(spec));
    });
}

void mark_state(const download::ResourceSpec& spec, std::string_view state) {
    with_progress([&](DownloadProgress& p) { set_file_state(p, spec.id, state, std::nullopt); });
}

void set_file_totals(const download::ResourceSpec& spec, std::uint64_t received,
                     std::uint64_t total) {
    with_progress([&](DownloadProgress& p) {
        for (auto& file : p.files) {
            if (file.id != spec.id) continue;
            // Swaps this file's old share for the new one: with 100 overall, a file going from 40
            // to 50 gives 110. The old values must be read before the entry is overwritten below.
            p.overall_total = saturating_add(floored_sub(p.overall_total, file.total), total);
            p.overall_received =
                saturating_add(floored_sub(p.overall_received, file.received), received);
            file.total = total;
            file.received = received;
            return;
        }
    });
}

void add_received(const download::ResourceSpec& spec, std::uint64_t received, std::uint64_t chunk) {
    with_progress([&](DownloadProgress& p) {
        for (auto& file : p.files) {
            if (file.id != spec.id) continue;
            // `received` is the file's running count, while `chunk` is only the new part: a file
            // at 300 that gets 100 more passes 400 and 100.
            file.received = received;
            break;
        }
        p.overall_received = saturating_add(p.overall_received, chunk);
    });
}

} // namespace server
