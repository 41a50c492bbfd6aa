// Encoder calls that block until the helper ends: the hang the bounded encoder call must break.
// Late results are thrown away by the caller.
#pragma once

#include "core/bioclip/engine.hpp"
#include "core/common/result.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace testing_support {

struct HangingEncoder {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> cv = std::make_shared<std::condition_variable>();
    std::shared_ptr<bool> released = std::make_shared<bool>(false);

    std::function<Result<bioclip::IdentifyProfile>()> call() const {
        return [m = mutex, c = cv, r = released]() -> Result<bioclip::IdentifyProfile> {
            std::unique_lock lock(*m);
            c->wait(lock, [&] { return *r; });
            return bioclip::IdentifyProfile{};
        };
    }
    ~HangingEncoder() {
        std::lock_guard lock(*mutex);
        *released = true;
        cv->notify_all();
    }
};

} // namespace testing_support
