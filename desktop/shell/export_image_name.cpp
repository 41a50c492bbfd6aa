// The written name of an exported image, from the name the page proposed.
#include "desktop/shell/export_image_name.hpp"

#include "core/common/text.hpp"

#include <filesystem>

namespace shell {

namespace {

// Turns a proposed path into a usable stem and one of two extensions, falling back to defaults for
// unusable input.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0xC3 gives 2, while a stray
        // continuation byte such as 0x80 gives 0 and is rejected.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

} // namespace

ExportName export_image_name(std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    const std::string extension = common::ascii_lower(p.extension().string());
    ExportName name;
    // The extension keeps its dot, so "a.JPEG" compares as ".jpeg" and gives "jpg"; no extension
    // gives "png".
    name.extension = extension == ".jpg" || extension == ".jpeg" ? "jpg" : "png";
    const std::string stem = p.stem().string();
    // Malformed text skips trimming and takes the fallback.
    const std::string_view trimmed = valid_utf8(stem) ? common::trim_unicode(stem) : "";
    name.stem = trimmed.empty() ? "photo" : std::string(trimmed);
    return name;
}

} // namespace shell
