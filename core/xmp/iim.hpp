// The five IPTC fields as the XMP packet holds them: read out of a packet, or filled into it.
#pragma once

#include "core/iptc/iim_fields.hpp"

#include <string>
#include <string_view>

namespace xmp {

/// Title and description ("x-default"), headline, country and "dc:subject" of the packet; texts
/// are trimmed and absent when empty. Never fails.
iptc::IimFields iim_fields_from_packet(std::string_view packet);

/// The packet with the IPTC values it lacks filled in (title, description, headline, country) and
/// the IPTC keywords it does not hold appended; unchanged, byte for byte, when nothing is missing.
std::string import_iim_into_packet(std::string_view packet, const iptc::IimFields& fields);

} // namespace xmp
