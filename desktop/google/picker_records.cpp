// The Picker API's JSON read into records, strictly typed: a listed key of the wrong type fails
// the whole document, absent and null keys leave the field empty, other keys are ignored.
#include "desktop/google/google_picker.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

using nlohmann::json;

// The typed fields of one JSON object; the first mistyped field is kept as the failure.
class Fields {
public:
    Fields(const json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object()) failure_ = where_ + ": expected an object";
    }

    std::optional<std::string> text(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) return mistyped(key, "a string"), std::nullopt;
        return value->get<std::string>();
    }
    std::optional<std::int64_t> integer(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (value->is_number_integer() && !(value->is_number_unsigned() &&
                                            value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            return value->get<std::int64_t>();
        return mistyped(key, "a signed 64-bit integer"), std::nullopt;
    }
    std::optional<double> number(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_number()) return mistyped(key, "a number"), std::nullopt;
        return value->get<double>();
    }
    std::optional<bool> flag(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_boolean()) return mistyped(key, "a boolean"), std::nullopt;
        return value->get<bool>();
    }
    /// The object under `key`, read by `read`; nothing when absent or null.
    template <class T, class Read> std::optional<T> record(const char* key, Read read) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        Fields inner(*value, where_ + "." + key);
        T out = read(inner);
        if (inner.failure_) failure_ = failure_.value_or(*inner.failure_);
        return out;
    }
    std::string required_text(const char* key) {
        if (object_.is_object() && !object_.contains(key)) {
            failure_ = failure_.value_or(where_ + ": missing field `" + std::string(key) + "`");
            return {};
        }
        if (object_.is_object() && object_.at(key).is_null()) {
            mistyped(key, "a string");
            return {};
        }
        return text(key).value_or("");
    }
    const json* find(const char* key) const {
        if (!object_.is_object()) return nullptr;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void fail_with(std::string text) { failure_ = failure_.value_or(std::move(text)); }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void mistyped(const char* key, const char* expected) {
        failure_ = failure_.value_or(where_ + "." + key + ": expected " + expected);
    }
    const json& object_;
    std::string where_;
    std::optional<std::string> failure_;
};

PhotoMetadata read_photo(Fields& f) {
    PhotoMetadata out;
    out.camera_make = f.text("cameraMake");
    out.camera_model = f.text("cameraModel");
    out.focal_length = f.number("focalLength");
    out.aperture_f_number = f.number("apertureFNumber");
    out.iso_equivalent = f.integer("isoEquivalent");
    out.exposure_time = f.text("exposureTime");
    return out;
}

MediaFileMetadata read_metadata(Fields& f) {
    MediaFileMetadata out;
    out.width = f.integer("width");
    out.height = f.integer("height");
    out.camera_make = f.text("cameraMake");
    out.camera_model = f.text("cameraModel");
    out.photo_metadata = f.record<PhotoMetadata>("photoMetadata", read_photo);
    return out;
}

MediaFile read_file(Fields& f) {
    MediaFile out;
    out.base_url = f.text("baseUrl");
    out.mime_type = f.text("mimeType");
    out.filename = f.text("filename");
    out.media_file_metadata = f.record<MediaFileMetadata>("mediaFileMetadata", read_metadata);
    return out;
}

MediaItem read_item(Fields& f) {
    MediaItem out;
    out.id = f.required_text("id");
    out.create_time = f.text("createTime");
    out.type = f.text("type");
    out.media_file = f.record<MediaFile>("mediaFile", read_file);
    return out;
}

Result<json> parsed(std::string_view body) {
    auto document = json::parse(body, nullptr, false);
    if (document.is_discarded()) return fail(Errc::parse, "not a JSON document");
    return document;
}

} // namespace

Result<PickerSession> parse_session(std::string_view body) {
    auto document = parsed(body);
    if (!document) return std::unexpected(document.error());
    Fields f(*document, "session");
    PickerSession out;
    out.id = f.required_text("id");
    out.picker_uri = f.text("pickerUri");
    out.polling_config = f.record<PollingConfig>("pollingConfig", [](Fields& p) {
        return PollingConfig{p.text("pollInterval"), p.text("timeoutIn")};
    });
    out.media_items_set = f.flag("mediaItemsSet");
    out.expire_time = f.text("expireTime");
    if (f.failure()) return fail(Errc::parse, *f.failure());
    return out;
}

std::string session_json(const PickerSession& session) {
    json out = {{"id", session.id}};
    if (session.picker_uri) out["pickerUri"] = *session.picker_uri;
    if (const auto& polling = session.polling_config) {
        json config = json::object();
        if (polling->poll_interval) config["pollInterval"] = *polling->poll_interval;
        if (polling->timeout_in) config["timeoutIn"] = *polling->timeout_in;
        out["pollingConfig"] = std::move(config);
    }
    if (session.media_items_set) out["mediaItemsSet"] = *session.media_items_set;
    if (session.expire_time) out["expireTime"] = *session.expire_time;
    return out.dump();
}

Result<MediaItemsPage> parse_media_items_page(std::string_view body) {
    auto document = parsed(body);
    if (!document) return std::unexpected(document.error());
    Fields f(*document, "page");
    MediaItemsPage out;
    if (const json* items = f.find("mediaItems")) {
        if (!items->is_array()) {
            f.fail_with("page.mediaItems: expected a list");
        } else {
            for (std::size_t i = 0; i < items->size() && !f.failure(); ++i) {
                Fields item((*items)[i], "page.mediaItems[" + std::to_string(i) + "]");
                out.media_items.push_back(read_item(item));
                if (item.failure()) f.fail_with(*item.failure());
            }
        }
    }
    out.next_page_token = f.text("nextPageToken");
    if (f.failure()) return fail(Errc::parse, *f.failure());
    return out;
}

} // namespace server
