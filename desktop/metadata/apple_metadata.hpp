// The metadata of Apple Photos items: the keywords, title and caption planned for a photo are
// recorded in lr_written_fields; this build has no Photos library to apply them to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;
struct MetaSettings;

/// What would be applied to one Photos item.
struct AppleMetadataPlan {
    std::string lr_id;
    /// Planned keyword names (empty with `stale` empty: no keyword plan).
    std::vector<std::string> keywords;
    /// Names recorded before that are no longer planned, in their recorded order.
    std::vector<std::string> stale;
    bool has_keyword_plan = false;
    std::optional<std::string> title, title_mode;
    std::optional<std::string> caption, caption_mode;
};

/// The plan of photo `lr_id` (`settings` loaded when absent); never fails.
AppleMetadataPlan plan_apple_metadata(const ServerState& state, std::string_view lr_id,
                                      const MetaSettings* settings = nullptr);

/// Plans the photo's keywords, title and caption, applies them to the library (not available
/// in this build) and records them in lr_written_fields. Failures are silent.
void route_apple_metadata(const ServerState& state, std::string_view lr_id,
                          const MetaSettings* settings = nullptr);

/// Applies a plan to the Photos library: not available in this build; logs that once per
/// process and changes nothing.
void apply_apple_metadata_plan(const AppleMetadataPlan& plan);

} // namespace server
