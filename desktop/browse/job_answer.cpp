// Route work that throws becomes the 500 answer with the route's sentence; the text is logged.
#include "desktop/browse/job_answer.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace server {

Response job_answer(std::string_view failed, const std::function<Response()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return failed_answer(failed, e.what());
    }
}

} // namespace server
