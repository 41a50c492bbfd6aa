// A scripted Lightroom plug-in for tests: it calls the plug-in's routes of a served back-end
// with the local API token, as the plug-in does, and hands back the raw answers.
#pragma once

#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake_plugin {

/// One multipart part: its field name and content.
using Part = std::pair<std::string, std::string>;

inline constexpr const char* BOUNDARY = "fakePluginBoundary7";

/// A multipart/form-data body of `parts`, closed unless `close` is false (a body cut short).
inline std::string multipart(const std::vector<Part>& parts, bool close = true) {
    std::string body;
    for (const auto& [name, value] : parts)
        body += std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" +
                name + "\"\r\n\r\n" + value + "\r\n";
    if (close) body += std::string("--") + BOUNDARY + "--\r\n";
    return body;
}

/// Percent-encodes a query value.
inline std::string query_value(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

/// `text` escaped for a JSON string (quotes, backslashes, control characters).
inline std::string json_escape(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

class FakePlugin {
public:
    explicit FakePlugin(std::uint16_t port, bool with_token = true)
        : port_(port), with_token_(with_token) {}

    /// GET "/heartbeat" with the fields given (none sent when absent).
    test_http::Answer heartbeat(std::optional<std::string> catalog,
                                std::optional<std::string> catalog_path = std::nullopt,
                                std::optional<std::string> plugin_version = std::nullopt) const {
        std::string query;
        auto add = [&query](const char* key, const std::optional<std::string>& value) {
            if (!value) return;
            query += (query.empty() ? "?" : "&") + std::string(key) + "=" + query_value(*value);
        };
        add("catalog", catalog);
        add("catalog_path", catalog_path);
        add("plugin_version", plugin_version);
        return get("/heartbeat" + query);
    }

    /// Every id of the armed scope `token`, fetched in pages of `limit` from GET "/lr-scope/ids"
    /// as the plug-in does; nothing when a page is refused (status other than 200).
    std::optional<std::vector<std::string>> scope_ids(const std::string& token,
                                                      std::size_t limit = 20000) const {
        std::vector<std::string> ids;
        for (;;) {
            auto page = get("/lr-scope/ids?token=" + query_value(token) +
                            "&offset=" + std::to_string(ids.size()) +
                            "&limit=" + std::to_string(limit));
            if (page.status != 200) return std::nullopt;
            if (page.body.empty()) return ids;
            std::size_t start = 0;
            for (;;) {
                const std::size_t end = page.body.find('\n', start);
                ids.push_back(page.body.substr(start, end - start));
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }

    /// GET "/pending-actions": acknowledged mode when `ack`, waiting at most `wait` seconds.
    test_http::Answer poll(bool ack, std::uint64_t wait = 0) const {
        std::string target = "/pending-actions?wait=" + std::to_string(wait);
        if (ack) target += "&ack=1";
        return get(target);
    }

    /// POST "/pending-actions/ack": the ids carried out, those missing in `catalog`.
    test_http::Answer acknowledge(const std::vector<std::uint64_t>& ids,
                                  const std::vector<std::uint64_t>& missing = {},
                                  std::optional<std::string> catalog = std::nullopt) const {
        auto list = [](const std::vector<std::uint64_t>& values) {
            std::string out = "[";
            for (std::size_t i = 0; i < values.size(); ++i)
                out += (i ? "," : "") + std::to_string(values[i]);
            return out + "]";
        };
        std::string body = "{\"ids\":" + list(ids) + ",\"missing\":" + list(missing);
        if (catalog) body += ",\"catalog\":\"" + json_escape(*catalog) + "\"";
        return post("/pending-actions/ack", "application/json", body + "}");
    }

    /// POST "/lr-keywords/report" for one photo: its keywords, and its field values as JSON
    /// text when given.
    test_http::Answer report_keywords(const std::string& lr_id,
                                      const std::vector<std::string>& keywords,
                                      std::optional<std::string> fields_json = std::nullopt) const {
        std::string body = "{\"lr_id\":\"" + json_escape(lr_id) + "\",\"keywords\":[";
        for (std::size_t i = 0; i < keywords.size(); ++i)
            body += (i ? ",\"" : "\"") + json_escape(keywords[i]) + "\"";
        body += "]";
        if (fields_json) body += ",\"fields\":" + *fields_json;
        return post("/lr-keywords/report", "application/json", body + "}");
    }

    /// POST "/open-in-wrenlo": the photos to show in the application, the one to put forward,
    /// and the catalog Lightroom has open (the plug-in sends no origin).
    test_http::Answer open_in_wrenlo(const std::vector<std::string>& lr_ids,
                                     std::optional<std::string> focus = std::nullopt,
                                     std::optional<std::string> catalog = std::nullopt,
                                     std::optional<std::string> catalog_path = std::nullopt) const {
        std::string body = "{\"lr_ids\":" + string_list(lr_ids);
        auto add = [&body](const char* key, const std::optional<std::string>& value) {
            if (value) body += ",\"" + std::string(key) + "\":\"" + json_escape(*value) + "\"";
        };
        add("focus", focus);
        add("catalog", catalog);
        add("catalog_path", catalog_path);
        return post("/open-in-wrenlo", "application/json", body + "}");
    }

    /// POST "/lightroom/open-result" after an open_in_lr action: how many photos were found in
    /// `catalog`, and the keys of those that were not.
    test_http::Answer open_result(std::uint64_t found, const std::vector<std::string>& missing,
                                  const std::string& catalog) const {
        return post("/lightroom/open-result", "application/json",
                    "{\"found\":" + std::to_string(found) + ",\"missing\":" +
                        string_list(missing) + ",\"catalog\":\"" + json_escape(catalog) + "\"}");
    }

    /// GET of any target (query included as given).
    test_http::Answer get(const std::string& target) const {
        return test_http::fetch(port_, "GET", target, headers());
    }

    /// POST "/heartbeat" as a multipart form.
    test_http::Answer post_heartbeat(const std::vector<Part>& parts, bool close = true) const {
        return post("/heartbeat", std::string("multipart/form-data; boundary=") + BOUNDARY,
                    multipart(parts, close));
    }

    /// POST of any body with its content type.
    test_http::Answer post(const std::string& target, const std::string& content_type,
                           const std::string& body) const {
        auto h = headers();
        h.emplace_back("Content-Type", content_type);
        return test_http::fetch(port_, "POST", target, h, body);
    }

private:
    static std::string string_list(const std::vector<std::string>& values) {
        std::string out = "[";
        for (std::size_t i = 0; i < values.size(); ++i)
            out += (i ? ",\"" : "\"") + json_escape(values[i]) + "\"";
        return out + "]";
    }

    std::vector<std::pair<std::string, std::string>> headers() const {
        std::vector<std::pair<std::string, std::string>> h;
        if (with_token_) h.emplace_back("Authorization", server_tests::bearer());
        return h;
    }

    std::uint16_t port_;
    bool with_token_;
};

} // namespace fake_plugin
