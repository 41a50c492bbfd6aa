// Counting a path's elements on its text, against what std::filesystem::path iteration gives.
#include "core/platform/path_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

namespace {

// Compares the count taken from the text with the number of steps of a path iterator, over empty,
// rooted, doubled and trailing slashes.
TEST(PathText, ElementCountMatchesPathIteration) {
    const char* cases[] = {"",           "/",          "//",        "a",           "a/",
                           "/a",         "//a//b",     "/a/b/c.jpg", "a//b///",     "./a/../b",
                           "/Photos/y2000/d1/IMG_1.jpg", "relative/only", "///x/", "é/ü.NEF"};
    for (const char* text : cases) {
        const std::filesystem::path path(text);
        // A trailing slash adds an empty last element, so "a/" counts 2; "/a/b/c.jpg" counts 4,
        // the root included.
        const auto expected = std::size_t(std::distance(path.begin(), path.end()));
        EXPECT_EQ(platform::path_element_count(text), expected) << '"' << text << '"';
    }
}

} // namespace
