// The trip table reader: date forms, numbers, field splitting, the whole reading (separator,
// date order, header and name column, trailing coordinates, line numbers) and duplicates.
#include "core/trips/csv_read.hpp"

#include <gtest/gtest.h>

namespace csv_read_test {

using trips::DateOrder;

// Compares the trip table reader with tables of expected results, from single cells up to whole
// texts. For whole texts it checks what the reader deduced about the table (separator, date order,
// header) and then each line, which describe() flattens into its values or its error code. The
// duplicate check needs no database: it runs against two stored trips built by hand.
TEST(TripsParseDate, Forms) {
    // The order decides only between numeric day and month with the year last. A leading
    // four-digit year or a month word settles the date without it.
    struct Case {
        const char* text;
        DateOrder order;
        const char* iso; // nullptr: no date
    };
    // Two-digit years fall into two centuries: 25 is 2025 and 70 is 1970, while a three-digit year
    // is refused. A month may be shortened only while it stays unambiguous: "ju" and "jui" could
    // each be two months and give no date. A missing year, two month words or a day the month
    // lacks, such as 31 April, also give none.
    const Case cases[] = {
        {"2025-12-03", DateOrder::day_first, "2025-12-03"},
        {"2025/12/3", DateOrder::month_first, "2025-12-03"},
        {"2025.12.03", DateOrder::day_first, "2025-12-03"},
        {"2025-12-03T08:15:00", DateOrder::day_first, "2025-12-03"},
        {"2025-12-03 08:15", DateOrder::day_first, "2025-12-03"},
        {"2025-02-30", DateOrder::day_first, nullptr}, // the ISO form applies and fails
        {"03/12/2025", DateOrder::day_first, "2025-12-03"},
        {"03/12/2025", DateOrder::month_first, "2025-03-12"},
        {"3.12.25", DateOrder::day_first, "2025-12-03"},
        {"3-12-70", DateOrder::day_first, "1970-12-03"},
        {"3/12/123", DateOrder::day_first, nullptr},
        {"3 mai 2025", DateOrder::day_first, "2025-05-03"},
        {"1er mai 2025", DateOrder::day_first, "2025-05-01"},
        {"le 1er décembre 2025", DateOrder::day_first, "2025-12-01"},
        {"le 3 juin 25", DateOrder::day_first, "2025-06-03"},
        {"3rd of May 2025", DateOrder::month_first, "2025-05-03"},
        {"December 3 2025", DateOrder::day_first, "2025-12-03"},
        {"3 de mayo de 2025", DateOrder::day_first, "2025-05-03"},
        {"2025 déc. 3", DateOrder::day_first, "2025-12-03"},
        {"3 Dez. 25", DateOrder::day_first, "2025-12-03"},
        {"juin 3", DateOrder::day_first, nullptr},
        {"3 ju 2025", DateOrder::day_first, nullptr},
        {"jui 2025 3", DateOrder::day_first, nullptr},
        {"3 mai juin 2025", DateOrder::day_first, nullptr},
        {"31 avril 2025", DateOrder::day_first, nullptr},
        {"yesterday", DateOrder::day_first, nullptr},
        {"   ", DateOrder::day_first, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = trips::parse_date(c.text, c.order);
        // A fatal check: a mismatch ends the whole test, and the trace names the text. Once it
        // passes, a parsed date implies that c.iso is not null.
        ASSERT_EQ(date.has_value(), c.iso != nullptr);
        if (date) {
            EXPECT_EQ(date->iso(), c.iso);
        }
    }
}

TEST(TripsCsv, NumbersAndFields) {
    struct Number {
        const char* text;
        bool comma;
        std::optional<double> value;
    };
    // Spaces around the number, a leading plus and the typographic minus U+2212 are accepted. A
    // decimal comma is read only when the flag allows it, so "-19,2" is -19.2 or nothing.
    // Exponents, a second sign and a second point are refused outright, with no partial number
    // returned.
    const Number numbers[] = {
        {"-19.2", false, -19.2},        {" +15.9 ", false, 15.9},
        {"\u221219.2", false, -19.2},   {"-19,2", true, -19.2},
        {"-19,2", false, std::nullopt}, {"1e5", false, std::nullopt},
        {"", false, std::nullopt},      {"-", false, std::nullopt},
        {"1.2.3", false, std::nullopt}, {"--1", false, std::nullopt},
    };
    for (const Number& c : numbers) {
        SCOPED_TRACE(c.text);
        // Compares optionals, so a refused text has to give no value at all; zero would not pass.
        EXPECT_EQ(trips::parse_number(c.text, c.comma), c.value);
    }
    using Fields = std::vector<std::string>;
    // A separator inside quotes belongs to the field, and blanks outside the quotes are dropped.
    EXPECT_EQ(trips::split_record("2025-06-01, \"Etosha, Namibie\" ,x", ','),
              (Fields{"2025-06-01", "Etosha, Namibie", "x"}));
    // Quotes may open in the middle of a field, a doubled quote stands for one, and a separator at
    // the end adds an empty last field.
    EXPECT_EQ(trips::split_record("a\"b\"\"c\"d;", ';'), (Fields{"ab\"cd", ""}));
    // An empty record is one empty field, so the result never has size zero here.
    EXPECT_EQ(trips::split_record("", ','), (Fields{""}));
}

// A readable line's dates, name, place text and point, or its error code.
std::string describe(const trips::CsvEntry& entry) {
    // A failed line carries no trip input, so its error code has to be returned before the result
    // is read.
    if (!entry.result) return std::string(trips::error_code(entry.result.error()));
    const trips::TripInput& in = *entry.result;
    std::string out =
        in.start.iso() + " " + in.end.iso() + " [" + in.name.value_or("-") + "] [" + in.place + "]";
    // Longitude is read on the strength of latitude alone: the two must be set together.
    // std::to_string prints six decimals, hence "-19.200000" in the tables.
    if (in.lat) out += " " + std::to_string(*in.lat) + " " + std::to_string(*in.lon);
    if (in.radius_km) out += " r" + std::to_string(*in.radius_km);
    return out;
}

TEST(TripsCsv, ReadWholeTexts) {
    struct Case {
        const char* name;
        const char* text;
        char separator;
        DateOrder order;
        bool header;
        std::vector<std::pair<std::size_t, std::string>> lines;
    };
    // 21/12 can only be day first and 12/20 only month first; with evidence for both, day first is
    // used and 12/20/2025 becomes bad_end. An empty end means a one-day trip. Numbers become a
    // point only after a place text; without one they stay text, "-19.2, 15.9". The word "Début"
    // is split into two literals because the b after \xA9 would otherwise be read as another hex
    // digit.
    const Case cases[] = {
        {"spreadsheet export",
         "\xEF\xBB\xBFNom;D\xC3\xA9"
         "but;Fin;Lieu\r\nSafari;03/12/2025;21/12/2025;Etosha\r\n"
         "Camp;01/06/2025;10/06/2025;Camp;-19,2;15,9\r\n",
         ';',
         DateOrder::day_first,
         true,
         {{2, "2025-12-03 2025-12-21 [Safari] [Etosha]"},
          {3, "2025-06-01 2025-06-10 [Camp] [Camp] -19.200000 15.900000"}}},
        {"month first",
         "12/03/2025,12/20/2025\n",
         ',',
         DateOrder::month_first,
         false,
         {{1, "2025-12-03 2025-12-20 [-] []"}}},
        {"evidence both ways",
         "12/03/2025,12/20/2025\n25/12/2025,,Kenya\n",
         ',',
         DateOrder::day_first,
         false,
         {{1, "bad_end"}, {2, "2025-12-25 2025-12-25 [-] [Kenya]"}}},
        {"coordinates and text",
         "# trips\n\n2025-06-01,2025-06-10,Camp,-19.2,15.9\n"
         "2025-06-01,2025-06-10,Camp,-19.2,15.9,30\n"
         "2025-06-01,2025-06-10,-19.2,15.9\n"
         "  # another comment\n"
         "2025-12-03,,Kenya,,\n2025-12-03,2025-12-01,Kenya\n2025-12-03\n"
         "2025-12-03,2025-12-04,\"Etosha, Namibie\"\nyesterday,2025-12-04\n",
         ',',
         DateOrder::day_first,
         false,
         {{3, "2025-06-01 2025-06-10 [-] [Camp] -19.200000 15.900000"},
          {4, "2025-06-01 2025-06-10 [-] [Camp] -19.200000 15.900000 r30.000000"},
          {5, "2025-06-01 2025-06-10 [-] [-19.2, 15.9]"},
          {7, "2025-12-03 2025-12-03 [-] [Kenya]"},
          {8, "end_before_start"},
          {9, "too_few_columns"},
          {10, "2025-12-03 2025-12-04 [-] [Etosha, Namibie]"},
          {11, "bad_start"}}},
        {"tab separated with an English header",
         "Title\tStart\tEnd\tPlace\nSafari\t03/12/2025\t21/12/2025\tNamibia\n",
         '\t',
         DateOrder::day_first,
         true,
         {{2, "2025-12-03 2025-12-21 [Safari] [Namibia]"}}},
        {"only comments", "# nothing\n\n", ',', DateOrder::day_first, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const trips::CsvRead read = trips::read_csv(c.text);
        EXPECT_EQ(read.separator, c.separator);
        EXPECT_EQ(read.order, c.order);
        EXPECT_EQ(read.header, c.header);
        // Fatal, since the loop below indexes both lists by the expected size.
        ASSERT_EQ(read.lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(read.lines[i].line, c.lines[i].first);
            EXPECT_EQ(describe(read.lines[i]), c.lines[i].second);
        }
    }
    // Both carriage returns have to go from the raw text, not just the one that belongs to the
    // line ending.
    const trips::CsvRead crlf = trips::read_csv("2025-12-03,,Kenya\r\r\n");
    ASSERT_EQ(crlf.lines.size(), 1u);
    EXPECT_EQ(crlf.lines[0].raw, "2025-12-03,,Kenya");
}

TEST(TripsCsv, Duplicates) {
    const trips::Ymd start = *trips::Ymd::make(2025, 12, 3);
    const trips::Ymd end = *trips::Ymd::make(2025, 12, 9);
    trips::Trip stored;
    stored.start = "2025-12-03";
    stored.end = "2025-12-09";
    stored.name = "Safari";
    stored.place = "Etosha";
    // 0.00005 degrees from the -19.0 used below, which still matches; -19.0002 is 0.00015 away and
    // does not.
    stored.lat = -19.00005;
    stored.lon = 16.0;
    // Same dates with no name, place or point, so that a candidate lacking them has something to
    // match.
    trips::Trip dates_only = stored;
    dates_only.name.reset();
    dates_only.place.reset();
    dates_only.lat.reset();
    dates_only.lon.reset();
    const std::vector<trips::Trip> known{stored, dates_only};
    // Longitude is fixed at 16.0, the stored value, so only the latitude can separate two points.
    const auto at = [](const char* text, double lat) {
        return std::optional<trips::ResolvedPlace>(trips::ResolvedPlace{text, lat, 16.0});
    };
    struct Case {
        const char* name;
        trips::Ymd end;
        std::optional<std::string> trip_name;
        std::optional<trips::ResolvedPlace> place;
        bool duplicate;
    };
    // Names and places match regardless of case and outer blanks, and a blank name equals no name.
    // The last case fails against both stored trips: the first has a name the candidate lacks, the
    // second has no place.
    const Case cases[] = {
        {"same trip", end, " safari ", at(" ETOSHA", -19.0), true},
        {"point too far", end, "Safari", at("Etosha", -19.0002), false},
        {"other name", end, "Trip", at("Etosha", -19.0), false},
        {"other end", start, "Safari", at("Etosha", -19.0), false},
        {"dates only, blank name", end, "  ", std::nullopt, true},
        {"place against dates only", end, std::nullopt, at("Etosha", -19.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trips::is_duplicate(known, start, c.end, c.trip_name, c.place), c.duplicate);
    }
}

} // namespace csv_read_test
