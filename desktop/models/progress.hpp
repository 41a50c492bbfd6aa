// The one process-wide download progress record that the page polls, and its updates. Its
// `active` flag lets one model download run at a time.
#pragma once

#include "core/download/manifest.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace server {

struct FileProgress {
    std::string id;
    std::string label;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    /// "pending", "downloading", "installing", "done" or "error".
    std::string state;
    std::optional<std::string> error;
};

struct DownloadProgress {
    bool active = false;
    std::uint64_t overall_received = 0;
    std::uint64_t overall_total = 0;
    std::vector<FileProgress> files;
    bool done = false;
    std::optional<std::string> error;
};

/// The record as the page reads it, keys in the order "active", "overallReceived",
/// "overallTotal", "files", "done", "error" (files: "id", "label", "received", "total",
/// "state", "error").
std::string progress_json(const DownloadProgress& progress);

/// The display label of a role ("Species index", "AnimalDetect", "DuroviViridavivu",
/// "AdvancedFocus").
std::string_view role_label(download::Role role);

/// Runs `update` on the record under its mutex.
void with_progress(const std::function<void(DownloadProgress&)>& update);
/// A copy of the record.
DownloadProgress progress_snapshot();
/// On the first entry with that id: sets its state and error.
void set_file_state(DownloadProgress& progress, std::string_view id, std::string_view state,
                    std::optional<std::string> error);

/// A claim on the record: while it lives, no other job starts. Released (the flag cleared, the
/// outcome kept) on every exit, an abandoned job included.
class JobClaim {
public:
    JobClaim(JobClaim&& other) noexcept : owned_(other.owned_) { other.owned_ = false; }
    JobClaim(const JobClaim&) = delete;
    ~JobClaim();
    /// Ends the job successfully: `active` cleared, `done` set.
    void finish_ok();
    /// Ends the job on a file: the file in state "error", `error` = "<file>: <failure>".
    void fail_file(const download::ResourceSpec& spec, const std::string& failure);
    /// Ends the job because the client could not be built: `error` = "http client: <failure>".
    void fail_client(const std::string& failure);

private:
    friend std::optional<JobClaim> begin_job();
    JobClaim() : owned_(true) {}
    bool owned_;
};

/// Claims the record and resets it for a new job; nothing when a job is already active.
std::optional<JobClaim> begin_job();

/// `files` from the list (all "pending") and `overall_total` their total size.
void start_files(std::span<const download::ResourceSpec> specs);

// Updates of one transfer.
void mark_state(const download::ResourceSpec& spec, std::string_view state);
void set_file_totals(const download::ResourceSpec& spec, std::uint64_t received,
                     std::uint64_t total);
void add_received(const download::ResourceSpec& spec, std::uint64_t received, std::uint64_t chunk);

} // namespace server
