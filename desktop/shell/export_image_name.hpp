// The name under which an image from the page is written: a trimmed stem and "jpg" or "png".
#pragma once

#include <string>
#include <string_view>

namespace shell {

struct ExportName {
    std::string stem;
    std::string extension; ///< "jpg" or "png"
    bool operator==(const ExportName&) const = default;
};

/// The stem of `path`'s file name without its last extension, trimmed ("photo" when nothing is
/// left or it is not valid UTF-8), and "jpg" when the extension is "jpg" or "jpeg" in any letter
/// case, else "png". Never fails.
ExportName export_image_name(std::string_view path);

} // namespace shell
