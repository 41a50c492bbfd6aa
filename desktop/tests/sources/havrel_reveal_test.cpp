// The page's Havrel reveal routes: the link of a photo, and handing it to the desktop's opener.
#include "desktop/tests/shell/scripted_desktop.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace havrel_reveal_test {

// Seeds one photo known to Havrel, then asks the partner server for its reveal link and has it
// opened. The scripted desktop is shared with the server: it records the links it is handed in
// `opened`, and setting `open_error` makes the opening fail.
class HavrelReveal : public ::testing::Test {
protected:
    void SetUp() override {
        partner.sql("INSERT INTO catalogs (name, path, kind, links) VALUES ('Main', "
                    R"('/cats/ab.lrcat', 'lightroom', '[{"app":"havrel","label":"","sourceUuid":"u"}]'))");
        partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('LR-1', 'Main')");
        partner.sql("INSERT INTO external_refs (lr_id, app, ref) VALUES ('LR-1', 'havrel', 'H')");
    }

    std::shared_ptr<shell_tests::ScriptedDesktop> desktop =
        std::make_shared<shell_tests::ScriptedDesktop>();
    // Members are built in declaration order, so `desktop` has to stand above the partner that
    // takes it.
    partner_tests::Partner partner{std::nullopt, desktop};
    // The uuid is the photo's lr_id, neither the ref 'H' nor the sourceUuid 'u' seeded in SetUp.
    const std::string link = "havrel://reveal?caller=L2NhdHMvYWIubHJjYXQ%3D&uuid=LR-1";
};

TEST_F(HavrelReveal, AnswersTheLinkOrNull) {
    EXPECT_EQ(partner.get("/havrel/reveal-url/LR-1").body,
              nlohmann::json({{"url", link}}).dump());
    EXPECT_EQ(partner.get("/havrel/reveal-url/nope").body, R"({"url":null})");
}

TEST_F(HavrelReveal, OpensTheLinkAsOneArgument) {
    auto unknown = partner.send("POST", "/havrel/reveal", R"({"lr_id":"nope"})");
    // An unknown photo is still a 200; the failure is told in the body.
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, R"({"error":"not_known_to_havrel","ok":false})");
    EXPECT_TRUE(desktop->opened.empty());

    auto opened = partner.send("POST", "/havrel/reveal", R"({"lr_id":"LR-1"})");
    EXPECT_EQ(opened.body, nlohmann::json({{"ok", true}, {"url", link}}).dump());
    EXPECT_EQ(desktop->opened, (std::vector<std::string>{link}));

    desktop->open_error = "xdg-open: not found";
    // A failed opening keeps the url in its answer.
    EXPECT_EQ(partner.send("POST", "/havrel/reveal", R"({"lr_id":"LR-1"})").body,
              nlohmann::json({{"ok", false}, {"url", link}}).dump());
    EXPECT_EQ(partner.send("POST", "/havrel/reveal", R"({})").status, 422);
    // With no body given the answer is 415, while a JSON body without lr_id is 422.
    EXPECT_EQ(server_tests::call(*partner.router, "POST", "/havrel/reveal").status, 415);
}

} // namespace havrel_reveal_test
