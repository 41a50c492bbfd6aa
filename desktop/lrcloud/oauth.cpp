// Cloud sign-in redirect hand-over: without a cloud sign-in in this build, nothing waits for one.
#include "desktop/lrcloud/oauth.hpp"

namespace lrcloud::oauth {

bool deliver_redirect(std::string_view) {
    return false;
}

} // namespace lrcloud::oauth
