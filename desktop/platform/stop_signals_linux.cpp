// Self-pipe: the handler only writes the signal number; a thread reads it and calls back. No
// signal is blocked, so child processes never inherit a blocked Ctrl-C.
#include "desktop/platform/stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

int signal_pipe[2] = {-1, -1};

void on_stop(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    (void)!::write(signal_pipe[1], &number, 1);
    errno = saved;
}

struct Watch {
    std::function<void(int)> on_signal;
};

void* watch(void* raw) {
    std::unique_ptr<Watch> job(static_cast<Watch*>(raw));
    ::pthread_setname_np(::pthread_self(), "stop-signals");
    for (;;) {
        unsigned char number = 0;
        ssize_t got = ::read(signal_pipe[0], &number, 1);
        if (got == 1) job->on_signal(number);
        else if (got < 0 && errno != EINTR) return nullptr;
    }
}

Result<void> unavailable(const char* what, int err) {
    return fail(Errc::unavailable, std::string("cannot watch stop signals (") + what + "): " +
                                       std::strerror(err));
}

} // namespace

Result<void> watch_stop_signals(std::function<void(int)> on_signal) {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return unavailable("pipe", errno);
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK); // a flood of signals must not block the handler
    auto* job = new Watch{std::move(on_signal)};
    pthread_t thread{};
    if (int err = ::pthread_create(&thread, nullptr, watch, job); err != 0) {
        delete job;
        ::close(signal_pipe[0]);
        ::close(signal_pipe[1]);
        return unavailable("thread", err);
    }
    ::pthread_detach(thread);
    struct sigaction action {};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) ::sigaction(sig, &action, nullptr);
    return {};
}

} // namespace platform
