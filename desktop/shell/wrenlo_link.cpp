// Parsing of "wrenlo://" links.
#include "desktop/shell/wrenlo_link.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>

namespace shell {

namespace {

// Changes A to Z only and ignores the locale; bytes of non-ASCII characters pass unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

/// URL parsers drop leading and trailing C0 controls and spaces before reading a link.
std::string_view trim_c0_and_space(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and UTF-8
    // text at the ends would be trimmed as controls.
    auto c0 = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && c0(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && c0(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<WrenloLink> parse_wrenlo_url(std::string_view text) {
    // The parsed URL only views `text`, so everything taken from it must be used or copied before
    // this function returns.
    auto parsed = boost::urls::parse_uri(trim_c0_and_space(text));
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    if (ascii_lower(url.scheme()) != "wrenlo") return std::nullopt;
    if (!url.has_authority()) return std::nullopt;
    const std::string host = ascii_lower(url.encoded_host());
    if (host.empty()) return std::nullopt;
    const std::string_view path = url.encoded_path();
    const bool root_path = path.empty() || path == "/";

    if (host == "home") {
        if (root_path) return HomeLink{};
        return std::nullopt;
    }
    if (host == "background") {
        if (root_path) return BackgroundLink{};
        return std::nullopt;
    }
    if (host != "open") return std::nullopt;

    OpenLink open;
    // Query pairs read as a form: "+" stands for a space.
    for (const auto& param : url.params(boost::urls::encoding_opts(true))) {
        if (param.key == "ids") {
            // The value is already percent-decoded, so "%2C" separates ids just as a plain comma
            // does. "a, ,b" gives "a" and "b", and a repeated "ids" parameter adds to the list.
            std::string_view rest = param.value;
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view piece = trim_spaces(rest.substr(0, comma));
                if (!piece.empty()) open.ids.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (param.key == "focus") {
            // The last "focus" wins. One without a value becomes empty text, which matches no id
            // and is cleared below.
            open.focus = param.has_value ? param.value : std::string();
        }
    }
    // Cut before the focus is checked, so a focus on an id beyond the limit is dropped as well.
    if (open.ids.size() > max_open_link_ids) open.ids.resize(max_open_link_ids);
    if (open.ids.empty()) return std::nullopt;
    if (open.focus && std::find(open.ids.begin(), open.ids.end(), *open.focus) == open.ids.end())
        open.focus.reset();
    return open;
}

} // namespace shell
