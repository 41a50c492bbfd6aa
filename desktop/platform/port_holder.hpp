// Which local process listens on a TCP port, read from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A process that holds a port: its name (/proc/PID/comm, or "PID <n>" when empty) and id.
struct PortHolder {
    std::string name;
    std::uint32_t pid = 0;
};

/// The socket inodes of the LISTEN rows of a /proc/net/tcp or tcp6 text whose local port is
/// exactly `port`. Malformed rows are skipped; never fails.
std::vector<std::uint64_t> listening_inodes(std::string_view proc_net_tcp, std::uint16_t port);

/// The process listening on `port` (IPv4 or IPv6); nothing when no socket listens there or its
/// owner cannot be seen (another user's process). Never fails.
std::optional<PortHolder> port_holder(std::uint16_t port);

} // namespace platform
