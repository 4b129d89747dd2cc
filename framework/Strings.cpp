/*
 * Wraps QString operations behind the program's 1-based positions and its "0 or empty when absent"
 * results, so callers never see Qt's 0-based indexes or -1. Val reads only the leading number of a
 * text, and DoubleToInt32 turns any double into an int without undefined behaviour.
 */
#include "Strings.h"
#include <QStringList>
#include <cmath>
#include <limits>

namespace Strings {

QString Mid(const QString& text, int start, int length)
{
    if (start < 1 || length <= 0)
        return {};
    // Start 1 is Qt index 0, so Mid("hello", 2, 3) gives "ell"; a start below 1 or a length of 0
    // or less gives an empty string.
    return text.mid(start - 1, length);
}

QString Mid(const QString& text, int start)
{
    if (start < 1)
        return {};
    return text.mid(start - 1);
}

int InStr(const QString& text, const QString& find) { return InStr(1, text, find); }

int InStr(int start, const QString& text, const QString& find)
{
    if (start < 1 || find.isEmpty())
        return 0;
    const qsizetype at = text.indexOf(find, start - 1, Qt::CaseSensitive);
    // Qt's -1 becomes 0 and an index gets 1 added: InStr(4, "abcabc", "c") searches from index 3,
    // finds index 5 and returns 6.
    return at < 0 ? 0 : int(at) + 1;
}

QString Str(qint64 value) { return QString::number(value); }

double Val(const QString& text)
{
    // Leading blanks, an optional sign, digits, an optional fraction and exponent; the rest is ignored.
    const QString t = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    const qsizetype digitsStart = i;
    // isDigit alone also accepts non-ASCII digits, so the code point check keeps the scan to 0 to
    // 9.
    while (i < n && t[i].isDigit() && t[i].unicode() < 128)
        ++i;
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && t[i].isDigit() && t[i].unicode() < 128)
            ++i;
    }
    // A sign alone, a lone point or no digits at all gives 0, as with "-", "." or "+.x"; ".5"
    // passes on.
    if (i == digitsStart || (i == digitsStart + 1 && t[digitsStart] == u'.'))
        return 0.0;
    qsizetype end = i;
    // An exponent counts only with digits after it: "1.5e3kg" reads "1.5e3" (1500), while "2e+"
    // stops at "2".
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (t[j] == u'+' || t[j] == u'-'))
            ++j;
        const qsizetype expDigits = j;
        while (j < n && t[j].isDigit() && t[j].unicode() < 128)
            ++j;
        if (j > expDigits)
            end = j;
    }
    bool ok = false;
    const double v = t.left(end).toDouble(&ok);
    return ok ? v : 0.0;
}

qint32 DoubleToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    // 3e9 and +infinity give 2147483647, and -infinity gives the minimum.
    if (value >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (value <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    // 2.9 gives 2 and -2.9 gives -2.
    return qint32(value); // truncates toward zero
}

QString Replace(const QString& text, const QString& find, const QString& with)
{
    if (find.isEmpty())
        return text;
    const qsizetype at = text.indexOf(find);
    if (at < 0)
        return text;
    QString out = text;
    // Replace("a-b-c", "-", "+") gives "a+b-c".
    out.replace(at, find.size(), with);
    return out;
}

int CountFields(const QString& text, const QString& separator)
{
    if (text.isEmpty())
        return 0;
    if (separator.isEmpty())
        return 1;
    // Fields are separators plus one: "a,b,,c" with "," gives 4, and a text without the separator
    // gives 1.
    return int(text.count(separator)) + 1;
}

QString NthField(const QString& text, const QString& separator, int index)
{
    // With an empty separator the whole text is field 1 and no other field exists; an index below
    // 1 gives empty.
    if (index < 1 || separator.isEmpty())
        return index == 1 ? text : QString();
    const QStringList fields = text.split(separator);
    return index <= fields.size() ? fields[index - 1] : QString();
}

} // namespace Strings
