// The breaker's streak counting under one lock.
#include "core/ingest_breaker/ingest_breaker.hpp"

namespace ingest_breaker {

// Counts consecutive failures of one class and hands out one Trip when the count reaches the
// threshold. Recording and testing happen under the same mutex, so of several workers failing at
// once only one receives the trip.
std::string Trip::halted_value() const {
    return std::string(source_health::io_class_text(kind)) + ": " + message;
}

IngestBreaker IngestBreaker::with_threshold(std::uint64_t threshold) {
    IngestBreaker out;
    out.threshold_ = threshold == 0 ? 1 : threshold;
    return out;
}

IngestBreaker::IngestBreaker(IngestBreaker&& other) noexcept {
    // Only the source is locked; the new object is not yet visible to other threads.
    std::lock_guard lock(other.mutex_);
    threshold_ = other.threshold_;
    kind_ = other.kind_;
    count_ = other.count_;
    message_ = std::move(other.message_);
    tripped_ = other.tripped_;
}

std::optional<Trip> IngestBreaker::record_failure(source_health::IoClass kind,
                                                  std::string_view message) {
    std::lock_guard lock(mutex_);
    if (tripped_) return std::nullopt;
    // With threshold 3, classes A, A, B, B, B trip on the fifth call, with the first B's message.
    if (kind_ == kind) {
        ++count_;
    } else {
        kind_ = kind;
        count_ = 1;
        message_ = std::string(message);
    }
    if (count_ < threshold_) return std::nullopt;
    tripped_ = true;
    return Trip{message_, count_, kind};
}

void IngestBreaker::record_success() {
    std::lock_guard lock(mutex_);
    if (tripped_) return;
    kind_.reset();
    count_ = 0;
    message_.clear();
}

bool IngestBreaker::has_tripped() const {
    std::lock_guard lock(mutex_);
    return tripped_;
}

} // namespace ingest_breaker
