// GIO's declarations first (for the types of the functions loaded below): Qt's "signals" keyword clashes with them.
#include <gio/gio.h>

#include "NetworkPreferences.h"
#include "Exceptions.h"
#include "Services.h"
#include "Strings.h"

#include <QUrl>
#include <cstdio>
#include <dlfcn.h>
#include <optional>

NetValue::NetValue(const QString& text) : m_kind(Kind::String), m_text(text) {}
NetValue::NetValue(const char* text) : m_kind(Kind::String), m_text(QString::fromUtf8(text)) {}
NetValue::NetValue(bool flag) : m_kind(Kind::Boolean), m_flag(flag) {}
NetValue::NetValue(int number) : m_kind(Kind::Number), m_number(number) {}
NetValue::NetValue(double number) : m_kind(Kind::Number), m_number(number) {}

// Entries go through setValue, so a repeated key keeps its first position and its last value. For
// example, a=1, b=2, a=3 gives a=3, b=2 in that order.
NetValue NetValue::Dictionary(std::vector<Entry> entries)
{
    NetValue v;
    v.m_kind = Kind::Dictionary;
    v.m_entries = std::make_shared<std::vector<Entry>>();
    for (auto& entry : entries)
        v.setValue(entry.first, entry.second);
    return v;
}

void NetValue::expect(Kind kind, const char* what) const
{
    // Nil is checked first, so a missing value raises NilObjectException rather than a kind
    // mismatch.
    if (m_kind == Kind::Nil)
        throw NilObjectException(QStringLiteral("network preferences: a missing value read as %1").arg(QLatin1String(what)));
    if (m_kind != kind)
        throw RuntimeException(QStringLiteral("network preferences: a value read as %1 is not one").arg(QLatin1String(what)));
}

QString NetValue::Str() const
{
    expect(Kind::String, "a string");
    return m_text;
}

bool NetValue::Value() const
{
    expect(Kind::Boolean, "a Boolean");
    return m_flag;
}

qint32 NetValue::integerValue() const
{
    expect(Kind::Number, "a number");
    return Strings::DoubleToInt32(m_number);
}

NetValue NetValue::Value(const QString& key) const
{
    expect(Kind::Dictionary, "a dictionary");
    // A linear search; the first entry whose key matches is returned, and nil when none does.
    for (const auto& entry : *m_entries)
        if (Strings::Equals(entry.first, key))
            return entry.second;
    return {};
}

int NetValue::Count() const
{
    expect(Kind::Dictionary, "a dictionary");
    return int(m_entries->size());
}

NetValue NetValue::ValueAt(int index) const
{
    expect(Kind::Dictionary, "a dictionary");
    if (index < 0 || index >= int(m_entries->size()))
        throw RuntimeException(QStringLiteral("network preferences: index %1 out of bounds").arg(index));
    return (*m_entries)[size_t(index)].second;
}

void NetValue::setValue(const QString& key, const NetValue& value)
{
    expect(Kind::Dictionary, "a dictionary");
    // Copies share one entry vector. A writer that is not its only holder first takes its own
    // copy, so the other copies keep the old entries.
    if (m_entries.use_count() > 1)
        m_entries = std::make_shared<std::vector<Entry>>(*m_entries);
    for (auto& entry : *m_entries)
        if (Strings::Equals(entry.first, key)) {
            entry.second = value;
            return;
        }
    m_entries->emplace_back(key, value);
}

// The client name is not used. False also covers a tree that read as anything but a dictionary.
bool SCPreferencesMBS::Create(const QString&)
{
    m_tree = Platform::proxySettings().read();
    return m_tree.isDictionary() && m_tree.Count() > 0;
}

NetValue SCPreferencesMBS::GetValue(const QString& key) const
{
    return m_tree.isDictionary() ? m_tree.Value(key) : NetValue();
}

NetValue SCPreferencesMBS::GetPathValue(const QString& path) const
{
    // For "/Sets/0" the keys are "Sets" then "0". An empty path or "/" gives the whole tree when
    // it is a dictionary.
    NetValue at = m_tree;
    for (const QString& key : path.split(u'/', Qt::SkipEmptyParts)) {
        if (!at.isDictionary())
            return {};
        at = at.Value(key);
    }
    // A path ending on a string, number or Boolean gives nil, since only dictionaries are
    // returned.
    return at.isDictionary() ? at : NetValue();
}
