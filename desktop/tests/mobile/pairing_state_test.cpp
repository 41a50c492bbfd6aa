// The pairing code's life, its display form, label cleaning, the listener port rule and the
// pairing link's encoding.
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/mobile/mobile_routes.hpp"
#include "desktop/mobile/mobile_state.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pairing_state_test {

using server::MobileState;
using server::Redeemed;

// Runs pairing codes, labels, the port choice and the link text through inputs with known results,
// without starting a listener. Time reaches MobileState as plain seconds, so expiry needs no
// waiting, and environment variables come from a lambda, not from the process. The redemption test
// replays its attempts in order on one state per case, because an outcome depends on the attempts
// before it. The lowercasing helper casts to unsigned char first, since std::tolower is undefined
// for negative char values.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(Pairing, CodeRedemptionFollowsItsRules) {
    // Each case opens a code at second 1000, presents the attempts, and expects the outcomes.
    enum Kind { right, right_lower, right_dash, wrong, short_one, reopen };
    struct Case {
        const char* name;
        std::vector<std::pair<Kind, std::uint64_t>> attempts; ///< (what, at second)
        std::vector<Redeemed> expected;
    };
    // The boundary is exact: a code opened at second 1000 is accepted at 1299 and expired at 1300.
    // Success, expiry and the fifth failure each end the pairing, so a right code presented
    // afterwards gets pairing_closed.
    static const Case cases[] = {
        {"lower case, then closed",
         {{right_lower, 1000}, {right, 1001}},
         {Redeemed::accepted, Redeemed::pairing_closed}},
        {"with a dash", {{right_dash, 1299}}, {Redeemed::accepted}},
        {"five wrong close",
         {{wrong, 1001}, {wrong, 1002}, {wrong, 1003}, {wrong, 1004}, {wrong, 1005}, {right, 1006}},
         {Redeemed::code_invalid, Redeemed::code_invalid, Redeemed::code_invalid,
          Redeemed::code_invalid, Redeemed::code_invalid, Redeemed::pairing_closed}},
        {"four wrong then right",
         {{wrong, 1001}, {wrong, 1002}, {wrong, 1003}, {short_one, 1004}, {right, 1005}},
         {Redeemed::code_invalid, Redeemed::code_invalid, Redeemed::code_invalid,
          Redeemed::code_invalid, Redeemed::accepted}},
        {"expired at 300 s",
         {{right, 1300}, {right, 1301}},
         {Redeemed::code_expired, Redeemed::pairing_closed}},
        {"expiry before comparison", {{wrong, 1400}}, {Redeemed::code_expired}},
        // Reopening: the old code ("right" below) is a failure of the new one, the fifth closes.
        {"reopened",
         {{reopen, 1010},
          {wrong, 1011},
          {wrong, 1012},
          {wrong, 1013},
          {right, 1014},
          {right, 1015}},
         {Redeemed::code_invalid, Redeemed::code_invalid, Redeemed::code_invalid,
          Redeemed::code_invalid, Redeemed::code_invalid, Redeemed::pairing_closed}},
    };
    for (const Case& c : cases) {
        MobileState state;
        const std::string code = state.new_code(1000).code;
        std::string typed_wrong = code;
        // Swapping the first character for a different letter keeps the length at eight, so this
        // attempt fails on its content alone, whatever code was drawn.
        typed_wrong[0] = typed_wrong[0] == 'A' ? 'B' : 'A';
        std::vector<Redeemed> got;
        for (auto [kind, at] : c.attempts) {
            switch (kind) {
            case right:
                got.push_back(state.redeem(code, at));
                break;
            case right_lower:
                got.push_back(state.redeem(lower(code), at));
                break;
            case right_dash:
                got.push_back(state.redeem(code.substr(0, 4) + "-" + code.substr(4), at));
                break;
            case wrong:
                got.push_back(state.redeem(typed_wrong, at));
                break;
            case short_one:
                // Seven characters: a code of the wrong length gets the same code_invalid as a
                // wrong one, not an outcome of its own.
                got.push_back(state.redeem(code.substr(1), at));
                break;
            case reopen:
                state.new_code(at);
                // The old code is presented right after the new one replaces it, so this step
                // yields one outcome and one failure. In the "reopened" case, three wrong codes
                // and the old code again bring the failures to five.
                got.push_back(state.redeem(code, at));
                break;
            }
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Pairing, CodesUseTheAlphabetAndShowWithADash) {
    MobileState state;
    const auto open = state.new_code(50);
    // 50 + 300: expires_at is an absolute second, not a duration.
    EXPECT_EQ(open.expires_at, 350u);
    ASSERT_EQ(open.code.size(), 8u);
    for (char c : open.code)
        EXPECT_NE(std::string_view("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(c),
                  std::string_view::npos)
            << open.code;
    const std::string shown = server::display_code(open.code);
    EXPECT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown[4], '-');
    // Six characters come back without a dash.
    EXPECT_EQ(server::display_code("ABC123"), "ABC123");
}

TEST(Pairing, LabelsLoseControlsAndKeepTheirLimit) {
    struct Case {
        std::optional<std::string> in;
        std::size_t limit;
        std::optional<std::string> out;
    };
    // The limit counts characters, not bytes: with a limit of 3 the last case keeps three
    // characters that take five bytes. In the case before it, one blank and fifteen letters fill
    // the 16 places, and trimming then leaves fifteen. A label with nothing left becomes nullopt,
    // not an empty string.
    static const Case cases[] = {
        {"  Pi\axel phone\n", 64, "Pixel phone"},
        {"\x01\x02  \t", 64, std::nullopt},
        {"", 64, std::nullopt},
        {std::nullopt, 64, std::nullopt},
        {"abcdefghijklmnop qrs", 16, "abcdefghijklmnop"},
        {" abcdefghijklmno p", 16, "abcdefghijklmno"}, // leading blanks count towards the limit
        {"\xc3\xa9t\xc3\xa9\xc2\x85!", 3, "\xc3\xa9t\xc3\xa9"}, // U+0085 is a control
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::clean_label(c.in, c.limit), c.out) << c.in.value_or("<none>");
}

TEST(Pairing, ListenerPortHonoursTheOverrideOnlyInDevelopment) {
    struct Case {
        std::optional<std::string> port, dev;
        std::uint16_t expected;
    };
    // The override needs WRENLO_DEV to be 1 once blanks are trimmed, and a port from 1 to 65535,
    // where blanks and a leading plus are accepted. Each other input shown, such as 0, 65536 or
    // 40a0, falls back to 3949 and reports no error.
    static const Case cases[] = {
        {std::nullopt, "1", 3949}, {"4000", std::nullopt, 3949}, {"4000", "0", 3949},
        {"4000", " 1 ", 4000},     {"+4000", "1", 4000},         {" 4000 ", "1", 4000},
        {"0", "1", 3949},          {"65536", "1", 3949},         {"-4000", "1", 3949},
        {"+", "1", 3949},          {"40a0", "1", 3949},          {"", "1", 3949},
    };
    for (const Case& c : cases) {
        server::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            if (name == "WRENLO_MOBILE_PORT") return c.port;
            if (name == "WRENLO_DEV") return c.dev;
            return std::nullopt;
        };
        EXPECT_EQ(server::mobile_port(env), c.expected)
            << c.port.value_or("<unset>") << " / " << c.dev.value_or("<unset>");
    }
}

TEST(Pairing, LinkParametersAreFormEncoded) {
    // Form encoding, not plain percent encoding: a space becomes a plus, the tilde is escaped, and
    // é is escaped byte by byte as its two UTF-8 bytes.
    EXPECT_EQ(server::form_encode("My Mac:1,2*-._~é"), "My+Mac%3A1%2C2*-._%7E%C3%A9");
    const std::string link =
        server::pairing_payload("ABCD2345", 3949, "id 1", std::string(64, 'a'));
    // The h and n values are not among the arguments, so the checks cover the fixed text before
    // and between them.
    EXPECT_TRUE(link.starts_with("wrenlo://pair?v=1&h=")) << link;
    EXPECT_NE(link.find("&p=3949&c=ABCD2345&fp=" + std::string(64, 'a') + "&id=id+1&n="),
              std::string::npos)
        << link;
}

} // namespace pairing_state_test
