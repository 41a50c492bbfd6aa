// One instance on the default port: a start that finds the program already serving there hands
// its command line over and ends, so that its deep link reaches the running instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace startup {

/// What a start found on the port.
enum class HandOver {
    handed_over, ///< the running instance took the arguments: this start ends
    no_instance, ///< nothing listens: this start goes on
    refused,     ///< something listens but did not take them: this start goes on
};

/// Posts `arguments` (program path first) to "http://127.0.0.1:<port>/shell/second-launch" with
/// the local API `token`, waiting at most `limit` for the answer. Never fails.
HandOver hand_over_to_running_instance(std::uint16_t port, const std::string& token,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace startup
