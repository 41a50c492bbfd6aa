// Photo ids, provider references, catalog names and path comparison forms of the Havrel link.
#include "core/havrel_link/ids.hpp"

#include "core/common/text.hpp"
#include "core/platform/path_text.hpp"

namespace havrel_link {

std::optional<std::string> hv_lr_id(std::string_view uuid) {
    std::string lowered = common::ascii_lower(common::trim_unicode(uuid));
    if (lowered.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        const char c = lowered[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hyphen_place ? c != '-' : !hex) return std::nullopt;
    }
    return "hv:" + lowered;
}

std::string havrel_provider_ref(std::string_view uuid) {
    return "havrel:" + common::ascii_lower(common::trim_unicode(uuid));
}

std::string_view last_component(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string lightroom_catalog_name(std::string_view path) {
    std::string_view name = last_component(path);
    // A name that is only its leading dot part (".lrcat") or a dot entry keeps itself as stem.
    if (name != "." && name != "..") {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    }
    if (name == "." || name == "..") return {};
    return platform::lossy_utf8(name);
}

std::string norm(std::string_view text) {
    std::string_view trimmed = common::trim_unicode(text);
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.remove_suffix(1);
    return common::lower_unicode(trimmed);
}

} // namespace havrel_link
