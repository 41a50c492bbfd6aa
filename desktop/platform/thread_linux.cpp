// pthread with an explicit stack size; exceptions are carried back to the waiting thread.
#include "desktop/platform/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace platform {

namespace {

struct Job {
    // Cut to 15 bytes before it gets here: pthread_setname_np takes at most 16 bytes with the
    // final zero and refuses a longer name instead of shortening it.
    std::string name;
    const std::function<void()>* body;
    // Written by the new thread and read by the waiting one only after pthread_join, which orders
    // the two accesses without a lock.
    std::exception_ptr failure;
};

void* run_job(void* raw) {
    auto* job = static_cast<Job*>(raw);
    ::pthread_setname_np(::pthread_self(), job->name.c_str());
    // An exception that left a pthread start routine would end the process, so whatever `body`
    // throws is stored for the waiting thread.
    try {
        (*job->body)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

} // namespace

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes,
                           const std::function<void()>& body) {
    // Lives on this stack and only points at `body`; the join below keeps both alive until the new
    // thread is done with them.
    Job job{name.substr(0, 15), &body, nullptr};
    pthread_attr_t attr;
    if (int err = ::pthread_attr_init(&attr); err != 0)
        return fail(Errc::unavailable, std::string("cannot create thread: ") + std::strerror(err));
    // A size the system refuses, such as one below PTHREAD_STACK_MIN, skips the creation and ends
    // in the shared error return, after the attributes are destroyed.
    int err = ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) err = ::pthread_create(&thread, &attr, run_job, &job);
    ::pthread_attr_destroy(&attr);
    if (err != 0)
        return fail(Errc::unavailable, std::string("cannot create thread: ") + std::strerror(err));
    ::pthread_join(thread, nullptr);
    if (job.failure) return fail(Errc::internal, describe(job.failure));
    return {};
}

void name_current_thread(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

} // namespace platform
