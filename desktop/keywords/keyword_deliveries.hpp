// Keyword and metadata deliveries handed to the Lightroom plug-in and not confirmed yet, the
// tally of a banner flush, and the live marks that keep parked keyword ops in order with the
// ops that reached Lightroom live after them.
#pragma once

#include "desktop/lightroom/pending_action.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// One tracked action handed to the plug-in.
struct Delivery {
    PendingAction action;
    /// The id it was last sent under.
    std::uint64_t ack_id = 0;
    /// How many times it was sent (1 after the first send).
    std::uint8_t sends = 0;
    /// The ack id of its first send; orders the deliveries of one photo.
    std::uint64_t first_ack_id = 0;
};

/// The tally of one flush of parked keywords, replaced by the next flush.
struct FlushTrack {
    std::string catalog;
    /// Replayed actions of each photo not settled yet.
    std::map<std::string, std::uint64_t> outstanding;
    std::uint64_t replayed = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t missing = 0;
    std::uint64_t parked = 0;
};

/// A keyword op Lightroom confirmed while an older delivery of its photo was unconfirmed.
struct MemoryLiveMark {
    std::uint64_t seq = 0;
    /// "write", "remove" or "rewrite".
    std::string op;
    /// Empty for a rewrite.
    std::vector<std::string> keywords;
};

/// All deliveries of one server; lives in the application state under its own lock.
struct KeywordDeliveries {
    std::vector<Delivery> in_flight;
    std::optional<FlushTrack> flush;
    std::map<std::string, std::vector<MemoryLiveMark>> live;
    /// The last ack id handed out; the first one is 1.
    std::uint64_t next_ack_id = 0;

    /// Drops the in-memory marks of photos that have no delivery in flight any more.
    void prune_confirmed_after_older();
};

/// How a replayed action ended, for the flush tally.
enum class SettleOutcome : std::uint8_t { confirmed = 0, missing = 1, parked = 2 };

/// Counts the outcome of `actions` against the running flush's tally; logs the tally once when
/// every replayed action is accounted for. The caller holds the deliveries lock.
void settle_flush(KeywordDeliveries& deliveries, const std::vector<PendingAction>& actions,
                  SettleOutcome outcome);

/// The JSON array text of keyword names; "[]" when it cannot be written.
std::string keyword_names_json(const std::vector<std::string>& keywords);

/// A persistent mark as loaded.
struct LiveMark {
    std::int64_t seq = 0;
    std::string op;
    std::vector<std::string> keywords;
};

/// Called right before a live keyword op ("write", "remove", "rewrite") is queued: under the
/// writer lock, records a persistent mark when the photo still has parked ops in `catalog`.
/// Best effort; never reports.
void mark_live_keyword_op(const ServerState& state, std::string_view lr_id,
                          std::string_view catalog, std::string_view op,
                          const std::vector<std::string>& keywords);

/// Inserts one persistent mark numbered from the parked-ops sequence; a failure leaves one
/// line on stderr. The caller holds the writer.
void insert_live_mark(db::Connection& conn, std::string_view lr_id, std::string_view catalog,
                      std::string_view op, const std::vector<std::string>& keywords);

/// Removes the marks of (photo, catalog) pairs that have no parked op left.
void prune_live_marks(db::Connection& conn);

/// The persistent marks of `catalog` by photo; empty when they cannot be read.
std::map<std::string, std::vector<LiveMark>> load_live_marks(db::Connection& conn,
                                                             std::string_view catalog);

} // namespace server
