// A real Display P3 photo of the shared test data converted whole to sRGB by another program, as
// a 16 x 16 grid of block means, for tests of the colour step on shrunk pixels.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fixtures {

/// iptc-mess.jpg (4256 x 2832, Display P3) converted whole to sRGB by Python PIL's ImageCms
/// (perceptual), then averaged over a 16 x 16 grid of blocks: one row of 16 RGB triples in hex
/// per grid row.
inline constexpr std::array<std::string_view, 16> kP3Reference = {
    "3a56201b3a0b2d51041f40031b36072649082f52131f410429480e33550f2d4d0d325506345708395e081a3502172b02",
    "0512022d4e023158011c3c01203c063359042c500328490a314b1831520a2441083b5d0b3e64082d4f08203d031b3303",
    "030c012b4c022e52022549012543052545012a4c03243f05314c10315207213a0535590a3a610b2a4a062a4b06224002",
    "193104274602315502234701284b032b4f022d51013b5420324e122b4b063254053a5e062f53072a4e042544042b4708",
    "1d38052443022d50042b4f022544032a4c042849043c43192d3a0b3456072e4f07395d072f5205284a08284608264306",
    "142d04203c012e5104284b02223f042b4a06273817373e2f0709052a4a062f4f0a2944092e4f062643061e3706203808",
    "0e23040f1f012741031c3303182b0532421f4a43428a8586261f20364f1d24321b2d26051c20053231182e3e0922260e",
    "4439311d1f1d16211d121a141e231446463d635d5760575467677a646e745968754a33313d33314d64742f3b41536864",
    "553945373d554c4f645544486d61694f494f78716b615d5f403f4b78819484878e70635c70727ca2b0bc93987e858f6c",
    "80799a72708d79748f79758e9691b39e95b179747062564d3b37387b797d74747392887ba8a3b5d3d7daacb196747b53",
    "787596726d8c7772906b6884ada5cbaaa3be7e77705043394f48405f5a53545d65b3aeada2a1b798a8b9728086757d62",
    "898fb69792b7958fb39c99bca6a2bf868284a7a6ba999cac777d868682796c737b94959a9ea1b074879861768e99a2aa",
    "ada392b6ad9bbfb6a5c3b9a89b9384b6ac9ac8bdabcabfacc4b9a6918879bcb29fc7bca9c5bba8c1b8a5b5ad9baba291",
    "b5ab97c1b7a5c6bdaac1b6a3978e7fb5aa96c2b6a2b9ab969c8e799f927ba79c89a29a899f9788a19b8ca19a8a9c9383",
    "a39884b6ab97bfb4a1b3a895cac0afc4b9a8cec5b5cec5b6ccc4b7c7c1b5cbc5bac6bfb3c5beb2bfbaaeb5afa3a9a192",
    "a99d8aaea390b8ad99c1b5a2c8bcaabeb29fc2b7a4c6bba8c6baa7cbc1aec7bdabcdc3b2c9c0afc4bcabc1baabb1a99a",
};

/// The `w` x `h` RGBA picture averaged over a 16 x 16 grid, each block spanning the same share of the
/// frame as the reference's.
inline std::array<std::array<double, 3>, 256> grid_means(std::span<const std::uint8_t> rgba,
                                                         std::uint32_t w, std::uint32_t h) {
    std::array<std::array<double, 3>, 256> out{};
    for (std::uint32_t by = 0; by < 16; ++by)
        for (std::uint32_t bx = 0; bx < 16; ++bx) {
            const std::uint32_t x0 = bx * w / 16, x1 = (bx + 1) * w / 16;
            const std::uint32_t y0 = by * h / 16, y1 = (by + 1) * h / 16;
            std::array<double, 3> sum{};
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += rgba[(std::size_t(y) * w + x) * 4 + std::size_t(c)];
            const double n = double(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c) out[by * 16 + bx][c] = sum[c] / n;
        }
    return out;
}

/// Mean absolute difference, in levels, of the RGBA picture's grid from the reference's.
inline double from_p3_reference(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                std::uint32_t height) {
    const auto means = grid_means(rgba, width, height);
    double sum = 0;
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::string_view row = kP3Reference[b / 16];
            const int want = std::stoi(std::string(row.substr((b % 16) * 6 + c * 2, 2)), nullptr, 16);
            sum += std::abs(means[b][c] - want);
        }
    return sum / 768;
}

} // namespace fixtures
