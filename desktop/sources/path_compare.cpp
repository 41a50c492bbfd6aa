// Path comparison form shared by catalog and folder-source checks.
#include "desktop/sources/path_compare.hpp"

#include "core/xmp/text_util.hpp"

#include <algorithm>

namespace server {

std::string normalize_path_for_compare(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    text = xmp::to_lower_unicode(text);
    if (text.size() >= 4 && text.starts_with("//?/")) text.erase(0, 4);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace server
