// The installation id (form, keeping, repair of an empty value) and GET /v1/health.
#include "desktop/v1/partner_health.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace partner_health_test {

using json = nlohmann::json;
using partner_tests::Partner;

// Checks the 8-4-4-4-12 layout, whose hyphens fall at indices 8, 13, 18 and 23, in lowercase hex.
// The length is asserted first because the later lines index up to 23; that assertion leaves this
// helper, not the calling test.
void expect_uuid4(const std::string& id) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i : {8u, 13u, 18u, 23u})
        EXPECT_EQ(id[i], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    // The variant sets the top two bits of this digit to 10, which leaves 1000 to 1011 in binary,
    // that is 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
}

// One sample would prove little: a version digit left to chance would still be 4 once in 16 times.
// Over 64 ids such luck is practically ruled out.
TEST(InstallId, IsARandomVersionFourUuid) {
    // The version and variant bits are set whatever the random bytes.
    for (int i = 0; i < 64; ++i)
        expect_uuid4(server::random_install_id());
    EXPECT_NE(server::random_install_id(), server::random_install_id());
}

TEST(InstallId, IsMadeOnceAndKeptAsStored) {
    server_tests::MigratedDb db;
    struct Case {
        const char* stored; // nullptr: no setting
        bool kept;
    };
    // The order matters, as the cases share one database. The unset case must come first, because
    // it leaves an id stored; the next two overwrite that. Only an empty value is replaced:
    // "not-a-uuid" is kept although it has the wrong form.
    static const Case cases[] = {{nullptr, false}, {"", false}, {"not-a-uuid", true}};
    for (const Case& c : cases) {
        // A null pointer leaves the setting absent, which is a different start from storing an
        // empty string.
        if (c.stored) db.set("install_id", c.stored);
        const std::string made = server::install_id(*db.conn);
        if (c.kept) {
            EXPECT_EQ(made, c.stored);
        } else {
            expect_uuid4(made);
        }
        // The returned id must also be the stored one, and a second call must not make another.
        EXPECT_EQ(db.get("install_id"), made);
        EXPECT_EQ(server::install_id(*db.conn), made);
    }
}

TEST(PartnerHealth, AnswersTheFactsInKeyOrder) {
    Partner partner;
    // The id exists before the first request and is the one every answer carries.
    const std::string stored = [&] {
        // The reader is held only inside the lambda, so it is given back before the requests
        // start.
        auto reader = partner.app().db.read_pool.lock();
        return database_migrations::get_setting(reader.conn(), "install_id", "");
    }();
    expect_uuid4(stored);
    partner.set_threshold(0.35f);
    auto answer = partner.get("/v1/health");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(partner_tests::key_order(answer.body),
              (std::vector<std::string>{"apiVersion", "appVersion", "bioclipReady",
                                        "detectionMinConfidence", "installId", "journalHead",
                                        "modelReady", "platform", "taxonomyVersion"}));
    // 0.35 has no exact float form; the nearest float widened to double prints as
    // 0.3499999940395355. The raw text is searched so that the printed digits themselves are
    // checked.
    EXPECT_NE(answer.body.find("\"detectionMinConfidence\":0.3499999940395355"), std::string::npos);
    const json health = json::parse(answer.body);
    EXPECT_EQ(health["apiVersion"], "1");
    EXPECT_EQ(health["appVersion"], "1.1.0");
    EXPECT_EQ(health["installId"], stored);
    EXPECT_EQ(health["journalHead"], 0);
    EXPECT_EQ(health["modelReady"], false);
    EXPECT_EQ(health["bioclipReady"], false);
    EXPECT_EQ(health["platform"], "linux");
    // This Partner was built without a taxonomy, which is reported as null and not left out.
    EXPECT_EQ(health["taxonomyVersion"], nullptr);

    // Two journal rows move the head from 0 to 2, so the value is read anew for each request.
    partner.sql("INSERT INTO changes (kind) VALUES ('reset'), ('reset')");
    EXPECT_EQ(partner.get_json("/v1/health")["journalHead"], 2);
    // JSON has no NaN, so the threshold is answered as null.
    partner.set_threshold(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(partner.get_json("/v1/health")["detectionMinConfidence"], nullptr);

    Partner with_taxonomy(
        server_tests::open_fixture_taxonomy(server_tests::test_home() / "tax-health"));
    const json loaded = with_taxonomy.get_json("/v1/health");
    // Asserted, because reading a null as a string on the next line would throw.
    ASSERT_TRUE(loaded["taxonomyVersion"].is_string());
    EXPECT_TRUE(loaded["taxonomyVersion"].get<std::string>().starts_with("n"));
    EXPECT_NE(loaded["installId"], health["installId"]) << "each data folder has its own id";
}

TEST(PartnerHealth, AnUnreadableJournalIsAnError) {
    Partner partner;
    // Renaming the table makes the journal query fail while the rest of the store stays intact. It
    // is renamed back before the checks, so the last request can show that the same server
    // recovers.
    partner.sql("ALTER TABLE changes RENAME TO changes_hidden");
    auto answer = partner.get("/v1/health");
    partner.sql("ALTER TABLE changes_hidden RENAME TO changes");
    // A failed read must not pass for an empty journal, which would answer 200 with a head of 0.
    EXPECT_EQ(answer.status, 500) << answer.body;
    const json body = json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body["error"]["code"], "internal");
    EXPECT_EQ(body["error"]["message"], "the change journal could not be read");
    EXPECT_EQ(partner.get_json("/v1/health")["journalHead"], 0);
}

} // namespace partner_health_test
