// Horizon ambient occlusion: how much of the sky each vertex of a height grid sees, from the
// horizon in eight directions, as one byte per inner vertex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace terrain::ao {

/// Occlusion bytes (255 = open sky, 0 = fully occluded) of the (n − 2m)² inner vertices of an
/// n × n grid of shading heights (row-major from the north-west) with a margin of m samples, in
/// row-major order. dx[r] is the ground distance between columns of row r, dy between rows, in
/// metres. m = 0 gives n² bytes of 255; n <= 2m gives none. Heights of fewer than n² values or
/// dx of fewer than n values are a programming error (assertion; 255 everywhere otherwise).
std::vector<std::uint8_t> horizon_ao(std::span<const float> heights, std::size_t n, std::size_t m,
                                     std::span<const float> dx, float dy);

} // namespace terrain::ao
