// The logind idle inhibitor over the system bus.
#include "desktop/platform/power_inhibitor.hpp"

#include "core/applog/applog.hpp"

#include <fmt/format.h>

#include <systemd/sd-bus.h>

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

// Holds an idle lock for as long as one file descriptor stays open: acquiring asks logind for the
// descriptor, releasing closes it. The bus connection is opened on the first request and kept for
// later ones until destruction. A failure at any step of acquiring sets a flag that turns later
// requests into no-ops. One mutex guards the connection, descriptor and flag, and it stays locked
// during the bus call, so a second caller waits for the answer.
class LogindInhibitor final : public PowerInhibitor {
public:
    ~LogindInhibitor() override {
        std::lock_guard lock(mutex_);
        release();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    void set_prevent_idle_sleep(bool prevent) override {
        std::lock_guard lock(mutex_);
        if (!prevent) {
            release();
            return;
        }
        // A lock already held is kept, since a second descriptor would overwrite the first and
        // leave it open with the lock still in force.
        if (fd_ >= 0 || unavailable_) return;
        acquire();
    }

private:
    void acquire() {
        if (!bus_) {
            int opened = sd_bus_open_system(&bus_);
            if (opened < 0) {
                bus_ = nullptr;
                give_up(fmt::format("no system bus ({})", std::strerror(-opened)));
                return;
            }
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int called = sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", &error, &reply,
                                        "ssss", "idle", "Wrenlo", "Analysis in progress", "block");
        if (called < 0) {
            // The text is copied before the error is freed, because `error.message` belongs to it.
            std::string why = error.message ? error.message : std::strerror(-called);
            sd_bus_error_free(&error);
            give_up(why);
            return;
        }
        int fd = -1;
        int read = sd_bus_message_read(reply, "h", &fd);
        // The descriptor belongs to the reply; keep a copy of our own.
        int own = read >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        // Covers both an unreadable reply and a failed duplication; the reply is already released
        // by now, which leaves only our copy open.
        if (own < 0) {
            give_up("no inhibitor descriptor in the answer");
            return;
        }
        fd_ = own;
    }

    void release() {
        if (fd_ >= 0) ::close(fd_);
        // Back to -1, so that a repeated release cannot close a number the system has since given
        // to another file.
        fd_ = -1;
    }

    /// One line, then nothing more for the life of the process object.
    void give_up(const std::string& why) {
        unavailable_ = true;
        applog::durable(fmt::format("keep-awake unavailable: {}", applog::escape_control(why)));
    }

    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    int fd_ = -1;
    bool unavailable_ = false;
};

} // namespace

std::unique_ptr<PowerInhibitor> make_system_power_inhibitor() {
    return std::make_unique<LogindInhibitor>();
}

} // namespace platform
