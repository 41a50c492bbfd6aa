// The photos the detector backlog ran the detector on, read from its timing lines.
#pragma once

#include "desktop/server/perf_metrics.hpp"

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace test_support {

/// The detector runs of the backlog, from its timing lines, while the value lives.
struct BacklogRuns {
    BacklogRuns() {
        server::set_perf_line_observer([this](std::string_view line) {
            if (!line.starts_with("stage=rtdetr_backlog ")) return;
            std::lock_guard lock(mutex);
            ids.insert(std::string(line.substr(line.find(" lr_id=") + 7)));
        });
    }
    ~BacklogRuns() { server::set_perf_line_observer({}); }
    BacklogRuns(const BacklogRuns&) = delete;
    BacklogRuns& operator=(const BacklogRuns&) = delete;
    std::mutex mutex;
    std::set<std::string> ids;
};

} // namespace test_support
