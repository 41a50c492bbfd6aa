// The most recent high-resolution renderings posted by the Lightroom plug-in, kept in memory by
// photo, and the priority that travels with a request for one.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

/// JPEG bytes of the latest renderings by `lr_id`, oldest arrival evicted first. Not locked by
/// itself: `AppState::hires_store` holds it behind a mutex taken for one operation at a time.
class HiresStore {
public:
    /// Most renderings kept; the insert that would make one more evicts the oldest arrival.
    static constexpr std::size_t capacity = 24;

    /// A copy of the stored bytes; nothing when the photo has none. The order is untouched.
    std::optional<std::vector<std::uint8_t>> get(std::string_view lr_id) const;
    /// Stores the bytes; a known photo keeps its place in the arrival order.
    void insert(std::string_view lr_id, std::vector<std::uint8_t> bytes);
    /// Drops the photo's rendering, keeping the order of the others; nothing when absent.
    void remove(std::string_view lr_id);
    void clear();
    std::size_t size() const { return images_.size(); }

private:
    std::deque<std::string> order_;
    std::unordered_map<std::string, std::vector<std::uint8_t>> images_;
};

/// How urgently the plug-in should render a photo at high resolution.
enum class HiresPrio { screen, background };

/// "screen" or "background".
std::string_view hires_prio_name(HiresPrio prio);
/// Reads the JSON string form; any other value fails (Errc::invalid_argument) with
/// "unknown variant `…`, expected `screen` or `background`".
Result<HiresPrio> hires_prio_from_json(const nlohmann::json& value);
/// nlohmann conversions for records that carry a priority; `from_json` throws the JSON
/// library's type error on an unknown value.
void to_json(nlohmann::json& out, HiresPrio prio);
void from_json(const nlohmann::json& in, HiresPrio& prio);

} // namespace server
