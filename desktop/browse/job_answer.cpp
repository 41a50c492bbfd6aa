// Route work that throws becomes the 500 answer with the exception's text.
#include "desktop/browse/job_answer.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace server {

Response job_answer(const std::function<Response()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return Response::json(500, nlohmann::json{{"error", e.what()}}.dump());
    }
}

} // namespace server
