// Readers of an interrupted batch's stored work.
#include "desktop/batch/resume_work.hpp"

#include <algorithm>
#include <limits>

namespace server {

// Each reader checks the JSON type before it reads a value, so a missing member or one of the
// wrong type gives an empty answer, or false, instead of a JSON type exception. None of them
// changes the work, and they can be called in any order.
std::optional<std::string> restore_text(const nlohmann::json& work, const char* name) {
    if (!work.is_object()) return std::nullopt;
    auto it = work.find(name);
    if (it == work.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<lrcat::LrSelection> restore_selection(const nlohmann::json& work) {
    // The const operator[] below needs the key to exist, so contains has to come first.
    if (!work.is_object() || !work.contains("selection")) return std::nullopt;
    auto read = lrcat::selection_from_json(work["selection"]);
    if (!read) return std::nullopt;
    return *read;
}

bool restore_names_a_part(const nlohmann::json& work) {
    if (!work.is_object()) return false;
    auto selection = work.find("selection");
    if (selection == work.end() || !selection->is_object()) return false;
    auto nodes = selection->find("nodes");
    if (nodes == selection->end() || !nodes->is_array()) return false;
    // One string with a visible character is enough: [" ", 7, "a"] gives true, while ["", "\t"]
    // and [] give false.
    return std::any_of(nodes->begin(), nodes->end(), [](const nlohmann::json& node) {
        if (!node.is_string()) return false;
        const auto& text = node.get_ref<const std::string&>();
        return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
    });
}

std::optional<std::vector<std::string>> restore_albums(const nlohmann::json& work) {
    if (!work.is_object()) return std::nullopt;
    auto albums = work.find("albums");
    if (albums == work.end() || !albums->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& album : *albums) {
        // One entry that is not a string rejects the whole list. An empty array still gives an
        // empty list, which differs from nothing.
        if (!album.is_string()) return std::nullopt;
        out.push_back(album.get<std::string>());
    }
    return out;
}

std::optional<std::int64_t> restore_count(const nlohmann::json& work, const char* name) {
    if (!work.is_object()) return std::nullopt;
    auto it = work.find(name);
    if (it == work.end() || !it->is_number_integer()) return std::nullopt;
    // Large unsigned values would turn negative in the cast: 9223372036854775807 passes,
    // 9223372036854775808 gives nothing. A number stored as floating point, such as 3.0, was
    // already turned down above.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return value;
}

} // namespace server
