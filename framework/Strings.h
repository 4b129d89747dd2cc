#pragma once
#include <QString>
#include <QtGlobal>

// The string helpers the program's code is written with. Positions count from 1, as the program expects.
namespace Strings {
// The one text comparison used everywhere: exact and case-sensitive.
inline bool Equals(const QString& a, const QString& b) { return a == b; }
QString Mid(const QString& text, int start, int length);
QString Mid(const QString& text, int start);
int InStr(const QString& text, const QString& find);            // 0 when absent
int InStr(int start, const QString& text, const QString& find); // 0 when absent
QString Str(qint64 value);
double Val(const QString& text);        // the number at the start of the text, 0 when none
qint32 DoubleToInt32(double value);     // defined for every double: NaN gives 0, out of range saturates
QString Replace(const QString& text, const QString& find, const QString& with); // first occurrence only
int CountFields(const QString& text, const QString& separator);
QString NthField(const QString& text, const QString& separator, int index);
}
