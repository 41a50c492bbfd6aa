// Keeping the machine from sleeping by itself while work runs: a small interface with the
// system implementation (a logind "idle" inhibitor) behind it, so that callers can be tested
// with a fake.
#pragma once

#include <memory>

namespace platform {

/// Prevents or allows automatic (idle) sleep. A suspend the user asks for is never blocked.
class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;
    /// Holds the inhibitor when `prevent` is true, releases it otherwise; calling it again with
    /// the same value changes nothing. Failures are logged by the implementation, not returned.
    virtual void set_prevent_idle_sleep(bool prevent) = 0;
};

/// The system's inhibitor: one logind "idle" lock held through its file descriptor (released on
/// `set_prevent_idle_sleep(false)`, on destruction, and by the kernel when the process ends).
/// Without a system bus it logs once and does nothing. Never fails.
std::unique_ptr<PowerInhibitor> make_system_power_inhibitor();

} // namespace platform
