// Headers every core source may use without including them: precompiled once per target and forced
// into each of its files (cmake/Prelude.cmake). Stable third-party and standard headers only:
// a change here rebuilds the whole target.
#pragma once
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
