// A desktop session for tests: dialogs answer from a script, and every opened target, file
// manager request and dialog asked for is recorded.
#pragma once

#include "desktop/platform/desktop_services.hpp"

#include <deque>
#include <mutex>

namespace shell_tests {

class ScriptedDesktop final : public platform::DesktopServices {
public:
    /// The next dialog answers `answer` (a failure, a cancel, or items).
    void script(Result<platform::DialogAnswer> answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }

    Result<platform::DialogAnswer> file_dialog(const platform::DialogRequest& request) override {
        std::lock_guard lock(mutex_);
        dialogs.push_back(request);
        if (answers_.empty()) return platform::DialogAnswer(); // an unscripted dialog: cancelled
        auto answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    Result<void> open(const std::string& target) override {
        std::lock_guard lock(mutex_);
        opened.push_back(target);
        if (open_error) return fail(Errc::io, *open_error);
        return {};
    }

    Result<void> show_in_file_manager(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        shown.push_back(path);
        return {};
    }

    std::optional<double> text_scaling_factor() override { return scaling; }

    std::vector<platform::DialogRequest> dialogs;
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> shown;
    std::optional<std::string> open_error;
    std::optional<double> scaling;

private:
    std::mutex mutex_;
    std::deque<Result<platform::DialogAnswer>> answers_;
};

} // namespace shell_tests
