#include "VersionCompare.h"
#include <gtest/gtest.h>

TEST(VersionIsNewer, ComparesDigitRunsFromTheLeftWithTheLongerListWinningATie)
{
    const struct { const char16_t* current; const char16_t* candidate; bool newer; } cases[] = {
        {u"1.0", u"1.1", true},
        {u"1.1", u"1.0", false},
        {u"1.0", u"1.0", false},
        {u"1.9", u"1.10", true},
        {u"2.0", u"10.0", true},
        {u"2.0", u"1.99.99", false},
        {u"1.0.1", u"1.1", true},
        {u"1.01", u"1.1", false},
        {u"1.0", u"1.0.0", true},
        {u"1.0.0", u"1.0", false},
        {u"1.2", u"1.2b3", true},
        {u"1.0a", u"1.0b", false},
        {u"V2", u"2", false},
        {u"1..2", u"1.2", false},
        {u"1.0 (5)", u"1.0 (6)", true},
        {u"", u"1", true},
        {u"", u"0", true},
        {u"1", u"", false},
        {u"", u"", false},
        {u"", u"beta", false},
        // A current text without digits behaves like the empty text; a candidate without digits never wins.
        {u"beta", u"0", true},
        {u"beta", u"release", false},
        {u"0", u"beta", false},
        // Beyond 32 bits a run wraps: 2^31 reads as -2^31, older than 1; 2^32 + 1 reads as 1; 2^32 as 0.
        {u"1", u"2147483648", false},
        {u"2147483648", u"1", true},
        {u"1.1", u"1.2147483648", false},
        {u"2147483647", u"2147483648", false},
        {u"1", u"4294967297", false},
        {u"4294967297", u"1", false},
        {u"4294967297", u"2", true},
        {u"4294967296", u"0", false},
        // A minus is a separator, not a sign: 1.-3 reads as 1, 3.
        {u"1.-3", u"1.3", false},
        {u"1.3", u"1.-3", false},
        {u"1.-3", u"1.4", true},
        {u"1.2", u"1.-3", true},
        // Leading zeros vanish.
        {u"1.007", u"1.7", false},
        {u"1.7", u"1.007", false},
        {u"1.007", u"1.8", true},
        // Digits of other scripts (Arabic-Indic, fullwidth) only end a run: 1\u06632 reads as 1, 2.
        {u"1.2", u"1\u06632", false},
        {u"1.2", u"1\u06633", true},
        {u"1", u"1\uFF13", false},
    };
    for (const auto& c : cases) {
        const QString current = QString::fromUtf16(c.current);
        const QString candidate = QString::fromUtf16(c.candidate);
        EXPECT_EQ(UpdaterEngine::VersionIsNewer(current, candidate), c.newer)
            << "current \"" << current.toStdString() << "\", candidate \"" << candidate.toStdString() << "\"";
    }
}
