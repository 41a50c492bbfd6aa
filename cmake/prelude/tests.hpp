// Headers every test source may use without including them: compiled into each jumbo group with
// -include (a precompiled header would differ from one build to the next and defeat the cache).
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
