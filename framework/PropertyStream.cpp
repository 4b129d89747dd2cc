/*
 * Writes and reads the typed property byte stream that the header lays out. PropertyStream appends
 * entries through chained calls, each of which starts with name(). DecodePropertyStream walks a
 * whole stream against a caller's type lookup and collects every entry in stream order, keeping
 * duplicates. It throws PropertyStreamException at the first flaw, so a caller gets either every
 * entry or none.
 */
#include "PropertyStream.h"
#include "Exceptions.h"

#include <QtEndian>
#include <limits>

// The decoder ends a name at the first blank, so a name that itself holds a blank would split
// wrongly on reading.
void PropertyStream::name(const char* name)
{
    m_bytes.append(name);
    m_bytes.append(' ');
}

PropertyStream& PropertyStream::placement(const QString& controlName, int left, int top, int width, int height,
                                          int edges, int tabIndex)
{
    // Each edge bit becomes its own Boolean: edges = Left | Bottom = 9 sets LockLeft and
    // LockBottom to 1 and the other two to 0.
    return text("Name", controlName)
        .integer("Index", std::numeric_limits<qint32>::min())
        .integer("Left", left)
        .integer("Top", top)
        .integer("Width", width)
        .integer("Height", height)
        .boolean("LockLeft", edges & Edge::Left)
        .boolean("LockTop", edges & Edge::Top)
        .boolean("LockRight", edges & Edge::Right)
        .boolean("LockBottom", edges & Edge::Bottom)
        .integer("TabPanelIndex", 0)
        .integer("TabIndex", tabIndex);
}

// Written as four big-endian bytes: 300 becomes 00 00 01 2C.
PropertyStream& PropertyStream::integer(const char* n, qint32 value)
{
    name(n);
    char raw[4];
    qToBigEndian(value, raw);
    m_bytes.append(raw, 4);
    return *this;
}

PropertyStream& PropertyStream::boolean(const char* n, bool value)
{
    name(n);
    m_bytes.append(char(value ? 1 : 0));
    return *this;
}

// Only the low three bytes are written, so 0xFF8000 becomes FF 80 00 and any top byte is dropped.
PropertyStream& PropertyStream::color(const char* n, quint32 rgb)
{
    name(n);
    m_bytes.append(char((rgb >> 16) & 0xFF));
    m_bytes.append(char((rgb >> 8) & 0xFF));
    m_bytes.append(char(rgb & 0xFF));
    return *this;
}

// The length counts UTF-8 bytes, not characters: "é" is written as 00 00 00 02 C3 A9.
PropertyStream& PropertyStream::text(const char* n, const QString& value)
{
    name(n);
    const QByteArray utf8 = value.toUtf8();
    char raw[4];
    qToBigEndian(qint32(utf8.size()), raw);
    m_bytes.append(raw, 4);
    m_bytes.append(utf8);
    return *this;
}

QList<DecodedProperty> DecodePropertyStream(const QByteArray& stream,
                                            const std::function<const PropertyType*(const QString&)>& typeOf)
{
    QList<DecodedProperty> out;
    qsizetype at = 0;
    const qsizetype size = stream.size();
    // Compares against the bytes left after `at`, so a value that would run past the end throws
    // instead of being read.
    auto need = [&](qsizetype bytes, const QString& name) {
        if (size - at < bytes)
            throw PropertyStreamException(QStringLiteral("property stream: value of '%1' is truncated").arg(name));
    };
    while (at < size) {
        const qsizetype blank = stream.indexOf(' ', at);
        // A remainder with no blank cannot hold another name, so it is reported as trailing bytes.
        if (blank < 0)
            throw PropertyStreamException(QStringLiteral("property stream: %1 trailing bytes").arg(size - at));
        const QString name = QString::fromUtf8(stream.constData() + at, blank - at);
        const PropertyType* type = typeOf(name);
        if (!type)
            throw PropertyStreamException(QStringLiteral("property stream: unknown property '%1'").arg(name));
        at = blank + 1;
        switch (*type) {
        case PropertyType::Integer:
            need(4, name);
            out.append({name, qFromBigEndian<qint32>(stream.constData() + at)});
            at += 4;
            break;
        case PropertyType::Boolean: {
            need(1, name);
            // Only 0 and 1 are accepted. Any other byte means the stream does not match the
            // property types, so it is refused rather than read as true.
            const auto byte = quint8(stream[at]);
            if (byte > 1)
                throw PropertyStreamException(QStringLiteral("property stream: '%1' is not a Boolean").arg(name));
            out.append({name, byte == 1});
            at += 1;
            break;
        }
        case PropertyType::Color:
            need(3, name);
            out.append({name, Color{quint8(stream[at]), quint8(stream[at + 1]), quint8(stream[at + 2])}});
            at += 3;
            break;
        case PropertyType::Text: {
            need(4, name);
            const qint32 length = qFromBigEndian<qint32>(stream.constData() + at);
            at += 4;
            // The negative length is rejected before need() because need() with a negative count
            // would always pass.
            if (length < 0)
                throw PropertyStreamException(QStringLiteral("property stream: '%1' has a negative length").arg(name));
            need(length, name);
            out.append({name, QString::fromUtf8(stream.constData() + at, length)});
            at += length;
            break;
        }
        }
    }
    return out;
}
