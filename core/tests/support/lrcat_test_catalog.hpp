// A generated catalog in its own temporary folder, opened for reading, for the reader's tests.
#pragma once

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/previews.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace testing_support {

struct LrcatTestCatalog {
    TempDir dir;
    LrcatFixture fx;
    std::optional<lrcat::Connection> conn;

    explicit LrcatTestCatalog(const LrcatFixtureOptions& options = {}) {
        fx = make_lrcat_fixture(dir.path() / "catalog", options);
        auto opened = lrcat::open_catalog(fx.catalog);
        EXPECT_TRUE(opened) << opened.error().message;
        if (opened) conn = std::move(*opened);
    }

    /// The preview index of the previews folder (empty when it cannot be read).
    lrcat::PreviewIndex index() const {
        auto previews = lrcat::open_sqlite_immutable(fx.previews / "previews.db");
        EXPECT_TRUE(previews);
        if (!previews) return {};
        auto idx = lrcat::preview_index(*previews);
        EXPECT_TRUE(idx) << idx.error().message;
        return idx.value_or(lrcat::PreviewIndex{});
    }
};

} // namespace testing_support
