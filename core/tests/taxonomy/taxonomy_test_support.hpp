// Shared set-up of the taxonomy tests: one generated fixture per test suite and a handle on it.
#pragma once

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace taxonomy_test {

/// The value of a result, or a test failure with its message and a default value.
template <class T>
T ok(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << "unexpected error: " << result.error().message;
        return T{};
    }
    return std::move(*result);
}

/// Writes the fixture into a fresh folder and opens it; fails the test on error.
inline taxonomy::TaxonomyDb open_fixture(const std::filesystem::path& folder,
                                         const testing_support::TaxonomyFixtureOptions& options = {}) {
    auto files = testing_support::write_taxonomy_fixture(folder, options);
    EXPECT_TRUE(files) << (files ? "" : files.error().message);
    testing::internal::CaptureStderr(); // opening talks on stderr; keep test output quiet
    auto db =
        taxonomy::TaxonomyDb::open(folder / "taxonomy.duckdb", testing_support::small_db_config());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(db) << (db ? "" : db.error().message);
    return std::move(*db);
}

inline testing_support::TaxonomyFixtureOptions default_options() { return {}; }

/// A suite sharing one fixture handle built from `MakeOptions()` (the handle is read-only).
template <testing_support::TaxonomyFixtureOptions (*MakeOptions)()>
class TaxonomyFixtureOf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testing_support::TempDir>();
        db_ = std::make_unique<taxonomy::TaxonomyDb>(open_fixture(dir_->path(), MakeOptions()));
    }
    static void TearDownTestSuite() {
        db_.reset();
        dir_.reset();
    }
    static taxonomy::TaxonomyDb& db() { return *db_; }

private:
    static inline std::unique_ptr<testing_support::TempDir> dir_;
    static inline std::unique_ptr<taxonomy::TaxonomyDb> db_;
};

/// A suite sharing one default fixture handle.
using TaxonomyFixture = TaxonomyFixtureOf<default_options>;

/// The scientific names of `taxa`, in order.
inline std::vector<std::string> names_of(const std::vector<taxonomy::Taxon>& taxa) {
    std::vector<std::string> out;
    for (const auto& t : taxa) out.push_back(t.name);
    return out;
}

} // namespace taxonomy_test
