#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <variant>

// Initial property values travel as one typed byte stream: name, one blank, value; nothing between entries.
// Values carry no type mark: integer 4 bytes big-endian, Boolean 1 byte, colour 3 bytes (red, green, blue),
// text a 4-byte big-endian byte count and that many bytes of UTF-8. The receiving class's property
// types decide how each value is read.
struct Color {
    quint8 red = 0, green = 0, blue = 0;
    static Color fromRgb(quint32 rgb) { return {quint8(rgb >> 16), quint8(rgb >> 8), quint8(rgb)}; }
    bool operator==(const Color&) const = default;
};

enum class PropertyType { Integer, Boolean, Color, Text };
using PropertyValue = std::variant<qint32, bool, Color, QString>;

// The window edges a control can be locked to, combined as bits.
namespace Edge {
enum : int { Left = 1, Top = 2, Right = 4, Bottom = 8 };
}

class PropertyStream {
public:
    // The entries every placed control's stream begins with: its name, no control array, its place and size,
    // the edges it keeps to, and its place in the focus order.
    PropertyStream& placement(const QString& name, int left, int top, int width, int height, int edges, int tabIndex);
    PropertyStream& integer(const char* name, qint32 value);
    PropertyStream& boolean(const char* name, bool value);
    PropertyStream& color(const char* name, quint32 rgb);
    PropertyStream& text(const char* name, const QString& value);
    const QByteArray& bytes() const { return m_bytes; }

private:
    void name(const char* name);
    QByteArray m_bytes;
};

// The row of a window's control table that describes the control of that name.
template <class Row, std::size_t N>
const Row& RowNamed(const Row (&rows)[N], const QString& name)
{
    for (const Row& row : rows)
        if (name == QLatin1String(row.name))
            return row;
    throw NilObjectException(QStringLiteral("no control named %1").arg(name));
}

// What a class accepts: each property's type and how to apply it to an object of that class.
template <class Target>
class PropertyTable {
public:
    using Setter = std::function<void(Target&, const PropertyValue&)>;
    // Refuses a value the class cannot take (throws PropertyStreamException); runs before anything is applied.
    using Check = std::function<void(const Target&, const PropertyValue&)>;
    struct Entry {
        PropertyType type;
        Setter apply;
        Check check;
    };
    PropertyTable& add(const QString& name, PropertyType type, Setter apply = {}, Check check = {})
    {
        m_entries.insert(name, {type, std::move(apply), std::move(check)});
        return *this;
    }
    PropertyTable& ignored(const QString& name, PropertyType type) { return add(name, type, {}); }
    const Entry* find(const QString& name) const
    {
        const auto it = m_entries.constFind(name);
        return it == m_entries.constEnd() ? nullptr : &*it;
    }

private:
    QHash<QString, Entry> m_entries;
};

// Decodes a whole stream against a lookup of property types. Throws PropertyStreamException on an unknown
// name, a truncated value or trailing bytes; nothing is applied unless the whole stream is sound (values a
// class refuses included).
struct DecodedProperty {
    QString name;
    PropertyValue value;
};
QList<DecodedProperty> DecodePropertyStream(const QByteArray& stream,
                                            const std::function<const PropertyType*(const QString&)>& typeOf);

template <class Target>
void ApplyPropertyStream(Target& target, const PropertyTable<Target>& table, const QByteArray& stream)
{
    PropertyType scratch;
    const auto decoded = DecodePropertyStream(stream, [&](const QString& name) -> const PropertyType* {
        const auto* entry = table.find(name);
        if (!entry)
            return nullptr;
        scratch = entry->type;
        return &scratch;
    });
    // A value the class refuses refuses the whole stream, as a malformed one does: all checks come first.
    for (const auto& property : decoded)
        if (const auto& check = table.find(property.name)->check)
            check(target, property.value);
    for (const auto& property : decoded)
        if (const auto& apply = table.find(property.name)->apply)
            apply(target, property.value);
}

inline qint32 asInt(const PropertyValue& v) { return std::get<qint32>(v); }
inline bool asBool(const PropertyValue& v) { return std::get<bool>(v); }
inline const QString& asText(const PropertyValue& v) { return std::get<QString>(v); }
inline Color asColor(const PropertyValue& v) { return std::get<Color>(v); }
