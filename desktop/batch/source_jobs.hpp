// The jobs working for a photo source now, and the sources being removed: a removal waits for
// its source's jobs to end, and a job that starts while its source is being removed stores
// nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace server {

class SourceJobs {
public:
    /// A job's hold on its source while it works; leaving wakes a removal waiting for it.
    class Claim {
    public:
        Claim(Claim&& other) noexcept
            : jobs_(std::exchange(other.jobs_, nullptr)), source_(std::move(other.source_)) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        ~Claim() {
            if (jobs_ != nullptr) jobs_->leave(source_);
        }

    private:
        friend SourceJobs;
        Claim(SourceJobs& jobs, std::string source) : jobs_(&jobs), source_(std::move(source)) {}

        SourceJobs* jobs_;
        std::string source_;
    };

    /// A removal's mark on its source, from before it ends the source's batch until its rows are
    /// gone.
    class Removal {
    public:
        Removal(const Removal&) = delete;
        Removal& operator=(const Removal&) = delete;
        ~Removal() { jobs_.unmark(source_); }

    private:
        friend SourceJobs;
        Removal(SourceJobs& jobs, std::string source) : jobs_(jobs), source_(std::move(source)) {}

        SourceJobs& jobs_;
        std::string source_;
    };

    /// Registers a job of `source`; nothing when the source is being removed (the job must then
    /// end at once). Never fails otherwise.
    std::optional<Claim> enter(std::string_view source);

    /// Marks `source` as being removed: no job of it can enter until the mark is dropped.
    [[nodiscard]] Removal mark_removed(std::string_view source);

    /// Waits until no job of `source` works. It holds no lock of the caller, so a job may take
    /// the gate and the writer to end.
    void wait_until_idle(std::string_view source);

    /// Whether a job of `source` works now (tests).
    bool busy(std::string_view source);

private:
    void leave(const std::string& source);
    void unmark(const std::string& source);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::string, std::size_t, std::less<>> working_;
    std::map<std::string, std::size_t, std::less<>> removing_;
};

} // namespace server
