// Headers every test source may use without including them: precompiled once per target and forced
// into each of its files (cmake/Prelude.cmake). Stable third-party and standard headers only:
// a change here rebuilds the whole target.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
