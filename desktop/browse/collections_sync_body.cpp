// Reading the collection sync body: the frame's JSON reader for the body and its top-level
// keys, then each collection record member by member.
#include "desktop/browse/collections_sync_body.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace server {
namespace {

using nlohmann::json;

constexpr std::string_view SYNC_SHAPE_PREFIX =
    "Failed to deserialize the JSON body into the target type: ";

Rejection sync_refusal(std::string reason) {
    return Rejection{422, std::string(SYNC_SHAPE_PREFIX) + std::move(reason)};
}

// The first key given twice inside one collection record (objects directly inside the
// top-level "collections" array); the frame's reader checks the top level itself.
std::optional<std::string> duplicate_record_key(const std::string& text) {
    struct Frame {
        bool object = false;
        bool record = false;      // a collection record
        bool collections = false; // the top-level "collections" array
        std::string last_key;
        std::set<std::string> keys;
    };
    std::vector<Frame> frames;
    std::optional<std::string> duplicate;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        const Frame* parent = frames.empty() ? nullptr : &frames.back();
        if (event == Event::object_start) {
            frames.push_back({true, parent && parent->collections, false, {}, {}});
        } else if (event == Event::array_start) {
            const bool collections =
                frames.size() == 1 && parent->object && parent->last_key == "collections";
            frames.push_back({false, false, collections, {}, {}});
        } else if (event == Event::object_end || event == Event::array_end) {
            if (!frames.empty()) frames.pop_back();
        } else if (event == Event::key && !frames.empty()) {
            Frame& frame = frames.back();
            frame.last_key = parsed.get<std::string>();
            if (frame.record && !frame.keys.insert(frame.last_key).second && !duplicate)
                duplicate = frame.last_key;
        }
        return true;
    };
    [[maybe_unused]] const json parsed = json::parse(text, watch, false);
    return duplicate;
}

Read<collections::CollectionInput> read_record(const json& value, std::size_t index) {
    const std::string where = "collections[" + std::to_string(index) + "]";
    if (!value.is_object()) return std::unexpected(sync_refusal(where + ": expected a map"));
    // The frame's field readers take null for absent; here null is a wrong type.
    for (const char* key : {"lr_local_id", "name", "set_path", "kind", "lr_ids"})
        if (const auto member = value.find(key); member != value.end() && member->is_null())
            return std::unexpected(
                sync_refusal(where + "." + key + ": invalid type: null, expected " +
                             (std::string_view(key) == "lr_ids" ? "a sequence" : "a string")));
    JsonFields fields(value);
    collections::CollectionInput record;
    record.lr_local_id = fields.required_text("lr_local_id");
    record.name = fields.text("name").value_or("");
    record.set_path = fields.text("set_path").value_or("");
    record.kind = fields.text("kind").value_or("");
    record.lr_ids = fields.text_list("lr_ids").value_or(std::vector<std::string>{});
    if (auto done = fields.finish(); !done) {
        Rejection refused = done.error();
        refused.text.insert(SYNC_SHAPE_PREFIX.size(), where + ": ");
        return std::unexpected(refused);
    }
    return record;
}

} // namespace

Read<CollectionsSyncBody> read_collections_sync_body(const Request& request) {
    auto body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    if (auto key = duplicate_record_key(request.body))
        return std::unexpected(sync_refusal("duplicate field `" + *key + "`"));
    JsonFields fields(*body);
    CollectionsSyncBody out;
    out.catalog = fields.text("catalog").value_or("");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    if (const auto catalog = body->find("catalog"); catalog != body->end() && catalog->is_null())
        return std::unexpected(sync_refusal("catalog: invalid type: null, expected a string"));
    const auto list = body->find("collections");
    if (list == body->end()) return out;
    if (!list->is_array())
        return std::unexpected(
            sync_refusal("collections: invalid type: " + std::string(list->type_name()) +
                         ", expected a sequence"));
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto record = read_record((*list)[i], i);
        if (!record) return std::unexpected(record.error());
        out.collections.push_back(std::move(*record));
    }
    return out;
}

} // namespace server
