// The in-memory store of high-resolution renderings and the priority of a rendering request.
#include "desktop/thumbnails/hires_store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {

// Keeps renderings in a map by photo with their arrival order in a deque, and turns the request
// priority to and from its JSON string. Each id in the map stands once in the deque, so insert,
// remove and clear change both together. The nlohmann conversions go through the name and parse
// functions, so the accepted spellings live there.
std::optional<std::vector<std::uint8_t>> HiresStore::get(std::string_view lr_id) const {
    auto it = images_.find(std::string(lr_id));
    if (it == images_.end()) return std::nullopt;
    return it->second;
}

void HiresStore::insert(std::string_view lr_id, std::vector<std::uint8_t> bytes) {
    auto [it, added] = images_.insert_or_assign(std::string(lr_id), std::move(bytes));
    if (!added) return;
    order_.push_back(it->first);
    // With 24 photos stored, a 25th id makes the deque 25 long, so the front id leaves both
    // containers.
    while (order_.size() > capacity) {
        images_.erase(order_.front());
        order_.pop_front();
    }
}

void HiresStore::remove(std::string_view lr_id) {
    if (images_.erase(std::string(lr_id)) == 0) return;
    // An id left in the deque would still count towards the capacity and could later evict a newer
    // rendering of the same photo.
    auto it = std::find(order_.begin(), order_.end(), lr_id);
    if (it != order_.end()) order_.erase(it);
}

void HiresStore::clear() {
    order_.clear();
    images_.clear();
}

std::string_view hires_prio_name(HiresPrio prio) {
    return prio == HiresPrio::screen ? "screen" : "background";
}

Result<HiresPrio> hires_prio_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "screen") return HiresPrio::screen;
        if (text == "background") return HiresPrio::background;
        return fail(Errc::invalid_argument,
                    "unknown variant `" + text + "`, expected `screen` or `background`");
    }
    return fail(Errc::invalid_argument, "invalid type: " + std::string(value.type_name()) +
                                            ", expected `screen` or `background`");
}

void to_json(nlohmann::json& out, HiresPrio prio) {
    out = std::string(hires_prio_name(prio));
}

void from_json(const nlohmann::json& in, HiresPrio& prio) {
    auto read = hires_prio_from_json(in);
    if (!read) throw nlohmann::json::type_error::create(302, read.error().message, &in);
    prio = *read;
}

} // namespace server
