#include "VersionCompare.h"
#include <QList>
#include <QtGlobal>

namespace UpdaterEngine {
namespace {

// Every maximal run of the ASCII digits 0-9 is one component; every other character only ends a run.
// A run too long for 32 bits wraps around in two's complement instead of failing: computed unsigned, where
// the wrap is defined, and read back as signed, so the run for 2^31 reads as -2^31.
QList<qint32> Components(const QString& text)
{
    QList<qint32> list;
    quint32 n = 0;
    bool inNumber = false;
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code >= 48 && code <= 57) {
            n = n * 10u + static_cast<quint32>(code - 48);
            inNumber = true;
        } else {
            if (inNumber)
                list.append(static_cast<qint32>(n));
            n = 0;
            inNumber = false;
        }
    }
    if (inNumber)
        list.append(static_cast<qint32>(n));
    return list;
}

} // namespace

bool VersionIsNewer(const QString& current, const QString& candidate)
{
    QList<qint32> a = Components(current);
    QList<qint32> b = Components(candidate);
    const qsizetype hA = a.size() - 1;
    const qsizetype hB = b.size() - 1;
    const qsizetype m = qMax(hA, hB);
    // A missing component counts as 0 in the pairwise comparison.
    while (a.size() - 1 < m)
        a.append(0);
    while (b.size() - 1 < m)
        b.append(0);
    for (qsizetype i = 0; i <= m; ++i) {
        if (a[i] < b[i])
            return true;
        if (b[i] < a[i])
            return false;
    }
    // A full tie goes to the text with more numbers: 1.2.0 is newer than 1.2.
    return hA < hB;
}

} // namespace UpdaterEngine
