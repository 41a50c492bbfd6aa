// The installed flush planners, behind one lock.
#include "desktop/keywords/flush_planners.hpp"

#include "desktop/lightroom/pending_action.hpp"

#include <mutex>

namespace server {

namespace {

std::mutex flush_planners_mutex;
FieldsPlanner installed_fields_planner;
RewriteReplanner installed_rewrite_replanner;

} // namespace

void install_lr_fields_planner(FieldsPlanner planner) {
    std::lock_guard lock(flush_planners_mutex);
    installed_fields_planner = std::move(planner);
}

void install_rewrite_replanner(RewriteReplanner planner) {
    std::lock_guard lock(flush_planners_mutex);
    installed_rewrite_replanner = std::move(planner);
}

FieldsPlanner lr_fields_planner() {
    std::lock_guard lock(flush_planners_mutex);
    return installed_fields_planner;
}

RewriteReplanner rewrite_replanner() {
    std::lock_guard lock(flush_planners_mutex);
    return installed_rewrite_replanner;
}

} // namespace server
