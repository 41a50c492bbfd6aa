// Detection embeddings kept for stacks: half-precision blobs in `detection_embeddings`.
#include "core/stack_species/stack_species.hpp"
#include "core/db/rows_by_id.hpp"

#include <fmt/format.h>

#include <bit>

namespace stack_species {

namespace {

// Stores detection embeddings as half-precision blobs and reads them back as floats.
// encode_embedding and decode_embedding convert whole vectors through the two bit-level helpers,
// at two bytes a value, low byte first. Both store functions delete a detection's earlier rows
// before they insert, and load_embeddings returns only rows of the requested model. Precision
// beyond half is lost on storing, so a loaded vector can differ slightly from the one given.
std::uint16_t float_to_half(float value) {
    const auto x = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t exp = (x >> 23) & 0xffu;
    std::uint32_t mant = x & 0x7fffffu;
    // Bit 0x200 keeps the mantissa non-zero when the payload's upper bits are all zero; without it
    // a not-a-number would turn into infinity.
    if (exp == 0xffu) // infinity, or a quiet not-a-number
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mant ? 0x200u | (mant >> 13) : 0u));
    // Moves the exponent from bias 127 to bias 15: 1.0 has 127, so e is 15 and the result is
    // 0x3c00.
    const int e = static_cast<int>(exp) - 127 + 15;
    // Exponents too large for a half become infinity of the same sign.
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (e <= 0) {
        if (e < -10) return sign; // below half the smallest subnormal
        // Subnormal halves have no implied leading one, so it is made explicit before the shift.
        mant |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t h = mant >> shift;
        const std::uint32_t rem = mant & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        // Rounds to nearest, with ties going to the even value. A carry out of the top subnormal
        // lands on 0x400, the smallest normal half, so it needs no special case.
        if (rem > halfway || (rem == halfway && (h & 1u))) ++h;
        return static_cast<std::uint16_t>(sign | h);
    }
    std::uint32_t h = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
    const std::uint32_t rem = mant & 0x1fffu;
    // The carry may run from mantissa into exponent, which is still correct: 65520 gives 0x7bff
    // with a remainder of exactly 0x1000, and rounding up makes 0x7c00, infinity.
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h; // a carry may reach infinity
    return static_cast<std::uint16_t>(sign | h);
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Shifts until the leading one reaches bit 10, lowering the exponent at each further
            // step. The smallest half, 0x0001, takes ten shifts, so e is 9 and the exponent field
            // 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3ffu) << 13);
        }
    } else if (exp == 0x1fu) {
        // Exponent 31 marks infinity or not-a-number; the payload bits are carried over, so a zero
        // mantissa stays infinity.
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

} // namespace

std::vector<std::uint8_t> encode_embedding(std::span<const float> values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 2);
    for (float v : values) {
        const std::uint16_t h = float_to_half(v);
        // Splitting by shifts fixes the byte order whatever the machine: 1.0 is written as 00 3c.
        out.push_back(static_cast<std::uint8_t>(h & 0xffu));
        out.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return out;
}

std::optional<std::vector<float>> decode_embedding(std::span<const std::uint8_t> bytes) {
    // An odd length cannot be whole two-byte values, so the blob is refused rather than cut short.
    // An empty blob decodes to an empty vector.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::vector<float> out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(half_to_float(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    return out;
}

std::string id_list(std::span<const std::int64_t> ids) {
    // An empty list between parentheses is not valid SQL, while IN (NULL) is and matches no row.
    if (ids.empty()) return "NULL";
    return fmt::format("{}", fmt::join(ids, ","));
}

Result<void> store_embeddings(db::Connection& conn, std::string_view model,
                              std::span<const std::pair<std::int64_t, std::vector<float>>> items) {
    // Without items the statement below would end after VALUES and fail.
    if (items.empty()) return {};
    std::vector<std::int64_t> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.first);
    // Rows are removed by detection id alone, so an embedding from another model is replaced too.
    if (auto del = db::delete_ids(conn, db::RowsById{"detection_embeddings", "detection_id"}, ids);
        !del)
        return std::unexpected(del.error());
    std::string sql = "INSERT INTO detection_embeddings (detection_id, model, dim, embedding) VALUES ";
    std::vector<db::Param> params;
    params.reserve(items.size() * 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        sql += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
        params.emplace_back(items[i].first);
        params.emplace_back(std::string(model));
        // `dim` counts floats, so the blob is twice that many bytes.
        params.emplace_back(static_cast<std::int32_t>(items[i].second.size()));
        params.emplace_back(db::Blob{encode_embedding(items[i].second)});
    }
    // A photo's few boxes keep one prepared form per count; longer lists are prepared once.
    auto ins = items.size() <= db::by_id_chunk ? conn.execute_kept(sql, params)
                                               : conn.execute(sql, params);
    if (!ins) return std::unexpected(ins.error());
    return {};
}

Result<void> store_embedding(db::Connection& conn, std::int64_t detection_id,
                             std::string_view model, std::span<const float> embedding) {
    // As in store_embeddings, the model plays no part in the deletion: storing for one model drops
    // what another left for this detection.
    if (auto del = conn.execute("DELETE FROM detection_embeddings WHERE detection_id = ?",
                                {detection_id});
        !del)
        return std::unexpected(del.error());
    auto ins = conn.execute(
        "INSERT INTO detection_embeddings (detection_id, model, dim, embedding) VALUES (?, ?, ?, ?)",
        {detection_id, std::string(model), static_cast<std::int32_t>(embedding.size()),
         db::Blob{encode_embedding(embedding)}});
    if (!ins) return std::unexpected(ins.error());
    return {};
}

Result<std::vector<std::pair<std::int64_t, std::vector<float>>>>
load_embeddings(db::Connection& conn, std::span<const std::int64_t> detection_ids,
                std::string_view model) {
    // Prepared once and bound again for each id.
    auto stmt = conn.prepare(
        "SELECT embedding FROM detection_embeddings WHERE detection_id = ? AND model = ?");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    for (std::int64_t id : detection_ids) {
        // An id without a usable row for this model is left out, so the result can be shorter than
        // `detection_ids`; match entries by their id, not by position.
        if (!stmt->bind_all({id, std::string(model)})) continue;
        auto rows = stmt->execute();
        if (!rows || rows->row_count() == 0) continue;
        auto blob = rows->get_blob(0, 0);
        if (!blob) continue;
        if (auto values = decode_embedding(blob->bytes)) out.emplace_back(id, std::move(*values));
    }
    return out;
}

} // namespace stack_species
