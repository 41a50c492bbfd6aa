// The city index: populated places in one-degree cells, for the best place near a point and
// the place of a given name. Read-only after construction; the name index is built once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace geo {

/// One populated place.
struct City {
    std::string name;
    std::string cc;
    double lat = 0;
    double lon = 0;
    std::uint32_t population = 0;
    /// A section of a larger place (only places of the geographic database carry it).
    bool is_section = false;
};

class CityIndex {
public:
    CityIndex();
    CityIndex(CityIndex&&) noexcept;
    CityIndex& operator=(CityIndex&&) noexcept;
    ~CityIndex();

    /// The places of a cities table (TAB-separated name, lat, lon, code, optional population);
    /// unusable lines are skipped. Never fails.
    static CityIndex from_tsv(std::string_view text);
    /// The process-wide index of the built-in table, built on first call (thread-safe).
    static const CityIndex& bundled();

    /// The best-scored place within `max_km` of a mappable point (columns wrap across the
    /// antimeridian); nothing when none lies that near or the point is not mappable.
    std::optional<City> nearest(double lat, double lon, double max_km) const;
    /// The most populous place whose folded name equals the folded `name` (and whose code
    /// equals `cc` ignoring ASCII case, when given); nothing when none does.
    std::optional<City> find_by_name(std::string_view name,
                                     std::optional<std::string_view> cc = std::nullopt) const;

private:
    struct NameIndex;
    std::unordered_map<std::uint64_t, std::vector<City>> grid_;
    std::unique_ptr<NameIndex> names_;
};

} // namespace geo
