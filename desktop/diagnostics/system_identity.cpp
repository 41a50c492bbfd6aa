// The operating system's description and the display adapters' names, for reports.
#include "desktop/diagnostics/system_identity.hpp"

#include "desktop/platform/child_process.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace server {

namespace {

/// The first line of a small sysfs file, trimmed; empty when it cannot be read.
std::string sysfs_value(const std::filesystem::path& file) {
    // A failed open leaves the stream in its failed state, so getline reads nothing and line stays
    // empty.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

/// "0x10de" → "10de"; empty when the text is not such an id.
std::string pci_id(std::string value) {
    // rfind with position 0 looks only at the start of the text, so this is a prefix test; an id
    // without the prefix goes on unchanged.
    if (value.rfind("0x", 0) == 0) value.erase(0, 2);
    // One to four hex digits pass. The empty check is needed because all_of is true for an empty
    // range, and the cast because isxdigit is undefined for negative char values.
    const bool hex =
        !value.empty() && value.size() <= 4 && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
    return hex ? value : std::string();
}

/// The quoted fields of one `lspci -mm` line, in order.
std::vector<std::string> quoted_fields(std::string_view line) {
    std::vector<std::string> fields;
    // Each turn starts with at on an opening quote, so text outside quotes is skipped: 01:00.0 "A"
    // -r1 "B" gives A and B. An opening quote without a partner ends the loop and keeps the fields
    // found so far.
    for (std::size_t at = line.find('"'); at != std::string_view::npos;) {
        const std::size_t end = line.find('"', at + 1);
        if (end == std::string_view::npos) break;
        fields.emplace_back(line.substr(at + 1, end - at - 1));
        at = line.find('"', end + 1);
    }
    return fields;
}

/// "Vendor Device" from `lspci -mm -s slot -d vendor:device`; nothing when it names nothing.
std::optional<std::string> lspci_name(const std::filesystem::path& lspci, const std::string& slot,
                                      const std::string& ids) {
    auto run =
        platform::run_capture(lspci.string(), {"-mm", "-s", slot, "-d", ids},
                              std::chrono::duration_cast<std::chrono::milliseconds>(LSPCI_LIMIT));
    if (!run || run->exit_code != 0) return std::nullopt;
    const std::string_view out = run->out;
    // Only the first line is parsed; without a newline, find gives npos and substr takes the whole
    // output. The view points into run->out, so run must outlive it.
    const auto fields = quoted_fields(out.substr(0, out.find('\n')));
    // Fields: class, vendor, device, then the subsystem's.
    if (fields.size() < 3 || fields[1].empty() || fields[2].empty()) return std::nullopt;
    return fields[1] + " " + fields[2];
}

} // namespace

std::optional<std::string> os_version() {
    std::string name;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        // The prefix is 12 characters long, which is where the value starts below. The loop does
        // not stop at a match, so a later PRETTY_NAME line replaces an earlier one.
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        name = line.substr(12);
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\''))
            name = name.substr(1, name.size() - 2);
    }
    utsname uts{};
    std::string kernel = ::uname(&uts) == 0 ? uts.release : "";
    if (name.empty() && kernel.empty()) return std::nullopt;
    if (name.empty()) return "Linux " + kernel;
    return kernel.empty() ? name : name + " (kernel " + kernel + ")";
}

std::optional<std::vector<std::string>>
display_adapter_names(const std::filesystem::path& sysfs_root,
                      const std::optional<std::filesystem::path>& lspci) {
    std::vector<std::filesystem::path> devices;
    std::error_code ec;
    // With an error code the iterator does not throw on a folder it cannot open: the loop then has
    // no turns and the result is nothing. An error midway ends the loop and keeps the devices
    // gathered so far.
    for (std::filesystem::directory_iterator it(sysfs_root / "bus" / "pci" / "devices", ec), end;
         !ec && it != end; it.increment(ec))
        devices.push_back(it->path());
    std::sort(devices.begin(), devices.end());

    std::vector<std::string> names;
    for (const auto& device : devices) {
        const std::string klass = sysfs_value(device / "class");
        // Only the leading class byte is compared, so 0x030000 and 0x030200 both count as display
        // controllers.
        if (klass.rfind("0x03", 0) != 0) continue;
        const std::string vendor = pci_id(sysfs_value(device / "vendor"));
        const std::string product = pci_id(sysfs_value(device / "device"));
        // Both ids are needed, since the lspci filter and the fallback name are built from them.
        if (vendor.empty() || product.empty()) continue;
        const std::string ids = vendor + ":" + product;
        std::optional<std::string> name;
        if (lspci) name = lspci_name(*lspci, device.filename().string(), ids);
        names.push_back(name ? *name : "display controller " + ids);
    }
    if (names.empty()) return std::nullopt;
    return names;
}

std::optional<std::vector<std::string>> windows_gpu_names() {
    std::optional<std::filesystem::path> lspci;
    const char* path = std::getenv("PATH");
    // An unset PATH gives an empty view: the search is skipped and adapters are named by their
    // ids.
    std::string_view dirs = path != nullptr ? path : "";
    while (!lspci && !dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(std::string(dirs.substr(0, colon))) / "lspci";
        // For "/usr/bin:/bin" the first turn tries /usr/bin/lspci and leaves "/bin"; the last
        // entry has no colon, so dirs becomes empty and the loop ends. The first hit wins.
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (::access(candidate.c_str(), X_OK) == 0) lspci = candidate;
    }
    return display_adapter_names("/sys", lspci);
}

} // namespace server
