/*
 * Checks the Strings helpers. Mid and InStr count from one and answer empty or 0 when nothing
 * matches, and Val reads only a leading number. DoubleToInt32 truncates toward zero, saturates at
 * the int32 limits and maps NaN to 0. Replace changes only the first match, and the field
 * functions split on the whole multi-character separator.
 */
#include "Strings.h"
#include <gtest/gtest.h>

TEST(Strings, MidAndInStrCountFromOne)
{
    EXPECT_EQ(Strings::Mid("abcdefgh", 5, 3), "efg");
    EXPECT_EQ(Strings::Mid("abc", 1, 10), "abc");
    // Start 0 lies before the first character, so the result is empty rather than being moved to
    // position 1.
    EXPECT_EQ(Strings::Mid("abc", 0, 2), "");
    EXPECT_EQ(Strings::InStr("http://host/path", "//"), 6);
    // The search starts at 8, past the slashes at 6 and 7, so the first "/" found is the one after
    // "host", at 12.
    EXPECT_EQ(Strings::InStr(8, "http://host/path", "/"), 12);
    EXPECT_EQ(Strings::InStr("abc", "x"), 0);
}

TEST(Strings, ValReadsTheLeadingNumberOnly)
{
    const struct { const char* text; double value; } cases[] = {
        {"512", 512}, {"", 0}, {"abc", 0}, {"  42 bytes", 42}, {"-7", -7}, {"1.5e3", 1500}, {"3.", 3}, {"1e", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Strings::Val(c.text), c.value) << c.text;
}

TEST(Strings, DoubleToInt32IsDefinedForEveryDouble)
{
    EXPECT_EQ(Strings::DoubleToInt32(2.9), 2);
    EXPECT_EQ(Strings::DoubleToInt32(-2.9), -2);
    EXPECT_EQ(Strings::DoubleToInt32(1e20), 2147483647);
    EXPECT_EQ(Strings::DoubleToInt32(-1e20), -2147483647 - 1);
    EXPECT_EQ(Strings::DoubleToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(Strings::DoubleToInt32(std::numeric_limits<double>::infinity()), 2147483647);
}

TEST(Strings, ReplaceTouchesTheFirstOccurrenceOnly)
{
    EXPECT_EQ(Strings::Replace("Error % and %", "%", "5"), "Error 5 and %");
    EXPECT_EQ(Strings::Replace("none", "%", "5"), "none");
}

TEST(Strings, FieldsSplitOnTheWholeSeparator)
{
    EXPECT_EQ(Strings::CountFields("One. Two. Three", ". "), 3);
    EXPECT_EQ(Strings::NthField("One. Two. Three", ". ", 2), "Two");
    // An empty text has no fields at all, not one empty field.
    EXPECT_EQ(Strings::CountFields("", ". "), 0);
    // "1.2" holds a dot but never the two-character ". ", so it stays one field.
    EXPECT_EQ(Strings::CountFields("1.2", ". "), 1);
}
