// Stops a scan or import after a run of identical read failures, so that an unplugged drive
// gives one clear halt instead of thousands of per-photo errors.
#pragma once

#include "core/source_health/io_class.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ingest_breaker {

/// What a trip hands back: the streak's first message, its length and its class.
struct Trip {
    std::string message;
    std::uint64_t count = 0;
    source_health::IoClass kind = source_health::IoClass::other;

    /// "<class text>: <message>", the batch's halt text.
    std::string halted_value() const;
};

/// Shared by the workers of one run; every call is exact across threads.
class IngestBreaker {
public:
    /// Trips on the 20th consecutive failure of one class.
    IngestBreaker() = default;
    /// Trips on the `threshold`-th consecutive failure of one class (0 is taken as 1).
    static IngestBreaker with_threshold(std::uint64_t threshold);

    IngestBreaker(IngestBreaker&& other) noexcept;
    IngestBreaker& operator=(IngestBreaker&&) = delete;

    /// Counts one failure; gives the trip exactly once, on the failure that trips the breaker.
    std::optional<Trip> record_failure(source_health::IoClass kind, std::string_view message);
    /// One photo read fine: the streak starts again (nothing changes once tripped).
    void record_success();
    bool has_tripped() const;

private:
    std::uint64_t threshold_ = 20;
    mutable std::mutex mutex_;
    std::optional<source_health::IoClass> kind_;
    std::uint64_t count_ = 0;
    std::string message_;
    bool tripped_ = false;
};

} // namespace ingest_breaker
