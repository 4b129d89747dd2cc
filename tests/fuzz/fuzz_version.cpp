// Two version texts from arbitrary bytes, compared both ways and each with itself. The fuzzer reads the
// texts' digit runs by itself and checks the result against them:
//   equal component lists (however the texts differ) give False both ways, and a text is never newer
//   than itself; lists that differ once padded with zeros make exactly one side the newer; lists equal
//   once padded go to the longer one.
// Byte 0 says how the rest becomes two texts: bit 0 picks UTF-8 or raw UTF-16 (which reaches lone
// surrogates and any code unit), the other seven bits what share of the rest goes to the first text.
#include "VersionCompare.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const QString& a, const QString& b)
{
    std::fprintf(stderr, "fuzz_version: %s\n  a = \"%s\"\n  b = \"%s\"\n", what, a.toUtf8().constData(),
                 b.toUtf8().constData());
    std::abort();
}

// Each maximal run of the code units '0'..'9' is one number, wrapping at 32 bits.
std::vector<int32_t> digitRuns(const QString& text)
{
    std::vector<int32_t> runs;
    uint32_t n = 0;
    bool inRun = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit >= u'0' && unit <= u'9') {
            n = n * 10u + uint32_t(unit - u'0');
            inRun = true;
        } else if (inRun) {
            runs.push_back(int32_t(n));
            n = 0;
            inRun = false;
        }
    }
    if (inRun)
        runs.push_back(int32_t(n));
    return runs;
}

QString textOf(const uint8_t* data, size_t size, bool utf16)
{
    if (utf16)
        return QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    const bool utf16 = mode & 1;
    size_t cut = length * (size_t(mode) >> 1) / 127; // the share of the rest that goes to the first text
    if (utf16)
        cut &= ~size_t(1);
    // UTF-16 needs aligned code units: each half is copied.
    const std::vector<uint8_t> first(bytes, bytes + cut), second(bytes + cut, bytes + length);
    const QString a = textOf(first.data(), first.size(), utf16);
    const QString b = textOf(second.data(), second.size(), utf16);

    const bool aNewer = UpdaterEngine::VersionIsNewer(b, a); // a as the candidate
    const bool bNewer = UpdaterEngine::VersionIsNewer(a, b);
    if (UpdaterEngine::VersionIsNewer(a, a) || UpdaterEngine::VersionIsNewer(b, b))
        fail("a text is newer than itself", a, b);

    std::vector<int32_t> runsA = digitRuns(a), runsB = digitRuns(b);
    if (runsA == runsB) {
        if (aNewer || bNewer)
            fail("texts with equal component lists are not equal", a, b);
        return 0;
    }
    const size_t lengthA = runsA.size(), lengthB = runsB.size();
    const size_t longest = std::max(lengthA, lengthB);
    runsA.resize(longest, 0);
    runsB.resize(longest, 0);
    if (runsA == runsB) {
        // Equal but for trailing zeros: the text with more numbers is the newer.
        if (bNewer != (lengthB > lengthA) || aNewer != (lengthA > lengthB))
            fail("a tie did not go to the longer list", a, b);
    } else if (aNewer == bNewer) {
        fail("of two different versions not exactly one is newer", a, b);
    } else {
        const auto [atA, atB] = std::mismatch(runsA.begin(), runsA.end(), runsB.begin());
        if (bNewer != (*atA < *atB))
            fail("the first differing number did not decide", a, b);
    }
    return 0;
}
