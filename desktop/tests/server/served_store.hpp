// A test's state served over HTTP on a free loopback port: the one start-up the route tests
// that speak HTTP share (never the application's port, no background work).
#pragma once

#include "desktop/server/serve.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace served_store {

/// `state` served on a free loopback port without background work, on 2 socket and 4 handler
/// threads unless told; the start-up lines go to `out` when given, else nowhere. The error of
/// `server::start_server` when it fails to start; the caller checks and stops it.
inline Result<std::unique_ptr<server::HttpServer>>
start_on_free_port(server::ServerState state, server::ServeThreads threads = {2, 4},
                   std::string* out = nullptr) {
    server::ServeConfig config;
    config.port = 0;
    config.background_work = false;
    config.threads = threads;
    testing::internal::CaptureStdout();
    auto started = server::start_server(std::move(state), config);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = std::move(printed);
    return started;
}

} // namespace served_store
