// LISTEN rows of /proc/net/tcp{,6} give the socket inode; /proc/*/fd links name its owner.
#include "desktop/platform/port_holder.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

// Turns a port number into a process by reading /proc twice over: the IPv4 table, then the IPv6
// one, is parsed for listening rows on the port, and the inodes found there are looked up among
// the open descriptors of the numbered process folders. The first inode with a visible owner ends
// the search. Nothing is cached, and an entry that cannot be read counts as no match.
constexpr std::string_view listen_state = "0A";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::uint32_t> owner_of(std::uint64_t inode) {
    const std::string needle = "socket:[" + std::to_string(inode) + "]";
    namespace fs = std::filesystem;
    std::error_code ec;
    // Processes come and go while we look: every step takes an error code, none throws.
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const auto name = proc->path().filename().string();
        std::uint32_t pid = 0;
        auto [last, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only a name that is a number to its last character is a process folder: "1234" passes,
        // "self" fails to parse and "12ab" would stop early.
        if (err != std::errc{} || last != name.data() + name.size()) continue;
        std::error_code fd_ec;
        for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != end;
             fd.increment(fd_ec)) {
            std::error_code link_ec;
            auto target = fs::read_symlink(fd->path(), link_ec);
            // The whole link text is compared, brackets included, so inode 123 is not taken for
            // 1234.
            if (!link_ec && target.native() == needle) return pid;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::uint64_t> listening_inodes(std::string_view proc_net_tcp, std::uint16_t port) {
    std::vector<std::uint64_t> inodes;
    std::istringstream lines{std::string(proc_net_tcp)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        std::vector<std::string> fields{std::istream_iterator<std::string>(row), {}};
        // Column 3 holds the state and column 9 the inode, hence the minimum of ten; the heading
        // row drops out here too.
        if (fields.size() < 10 || fields[3] != listen_state) continue;
        const auto& local = fields[1];
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned value = 0;
        auto first = local.data() + colon + 1, last = local.data() + local.size();
        // The port is the hexadecimal number after the last colon: "0100007F:1F90" gives 0x1F90,
        // which is 8080.
        auto [end, err] = std::from_chars(first, last, value, 16);
        if (err != std::errc{} || end != last || first == last || value != port) continue;
        std::uint64_t inode = 0;
        auto [iend, ierr] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
        if (ierr == std::errc{} && iend == fields[9].data() + fields[9].size() && inode != 0)
            inodes.push_back(inode);
    }
    return inodes;
}

std::optional<PortHolder> port_holder(std::uint16_t port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (auto inode : listening_inodes(slurp(table), port)) {
            auto pid = owner_of(inode);
            // An ownerless inode does not end the search, as a later row or the IPv6 table may
            // still name a visible process.
            if (!pid) continue;
            auto name = slurp("/proc/" + std::to_string(*pid) + "/comm");
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (name.empty()) name = "PID " + std::to_string(*pid);
            return PortHolder{name, *pid};
        }
    }
    return std::nullopt;
}

} // namespace platform
