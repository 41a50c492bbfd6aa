// QR code of the pairing link through libqrencode, drawn as one SVG path.
#include "desktop/mobile/pairing_qr.hpp"

#include <qrencode.h>

#include <fmt/format.h>

#include <memory>
#include <string>

namespace server {
namespace {

// Encodes the text with libqrencode and writes each dark module as a small square in a single SVG
// path. Sizes are whole pixels per module, so the edges fall on the pixel grid.
constexpr int QUIET_ZONE = 4;
constexpr int MIN_WIDTH = 240;

// Lets `unique_ptr` release the code through the library's own function on every way out.
struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

std::optional<std::string> qr_svg(std::string_view text) {
    const std::string data(text);
    // Version 0 asks for the smallest version that holds the data.
    std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return std::nullopt;
    const int n = code->width;
    const int side = n + 2 * QUIET_ZONE;
    // Rounds up so the image reaches the minimum width: 25 modules give a side of 33, (240 + 32) /
    // 33 = 8 pixels per module and 264 pixels in all.
    const int module = std::max(1, (MIN_WIDTH + side - 1) / side);
    const int pixels = side * module;
    std::string path;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                path += fmt::format("M{},{}h{}v{}h-{}z", (x + QUIET_ZONE) * module,
                                    (y + QUIET_ZONE) * module, module, module, module);
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" "
                       "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
                       "<rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
                       "<path fill=\"#000\" d=\"{1}\"/></svg>",
                       pixels, path);
}

} // namespace server
