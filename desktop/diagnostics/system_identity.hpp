// What the machine is, for reports: the operating system's description and the names of its
// display adapters, read from /etc/os-release, uname and the PCI devices in sysfs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// A description of the operating system ("Debian GNU/Linux 13 (kernel 6.1.0)"); nothing when
/// neither /etc/os-release nor uname tells anything.
std::optional<std::string> os_version();

/// How long one `lspci` run may take before it is killed.
inline constexpr std::chrono::seconds LSPCI_LIMIT{5};

/// The display controllers (PCI class 0x03xxxx) under `<sysfs_root>/bus/pci/devices`, in the
/// order of their bus addresses. Each is named by `lspci -mm` (vendor and device names) when
/// `lspci` is given and knows it, else by its ids ("display controller 10de:2503"). Nothing when
/// none is found (never an empty list); unreadable entries are passed over.
std::optional<std::vector<std::string>>
display_adapter_names(const std::filesystem::path& sysfs_root,
                      const std::optional<std::filesystem::path>& lspci);

/// `display_adapter_names` of this machine: /sys, and `lspci` when it is on the PATH. Blocks for
/// up to 5 s per adapter while `lspci` runs: call it on a blocking thread.
std::optional<std::vector<std::string>> windows_gpu_names();

} // namespace server
