#include "Preferences.h"
#include "Exceptions.h"
#include "Services.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The application's identifier, which names its preferences domain.
const QString kApplicationDomain = QStringLiteral("Parlora");

void report(const QString& message) { std::fprintf(stderr, "parlora: %s\n", qPrintable(message)); }

struct Store {
    enum Status { Missing, Parsed, Corrupt, Unreadable };
    Status status = Missing;
    QJsonObject values;
    QString error;
};

Store readStore(const QString& path)
{
    Store store;
    QFile file(path);
    if (!file.exists())
        return store;
    if (!file.open(QIODevice::ReadOnly)) {
        store.status = Store::Unreadable;
        store.error = file.errorString();
        return store;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        store.status = Store::Unreadable;
        store.error = file.errorString();
        return store;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        store.status = Store::Corrupt;
        store.error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not a set of keys");
        return store;
    }
    store.status = Store::Parsed;
    store.values = document.object();
    return store;
}

// Keeps a store file that does not parse under a name of its own, so that no write replaces what may
// still be recovered by hand.
bool moveAside(const QString& path, const QString& why)
{
    const QString stem = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString aside = stem;
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.rename(aside)) {
        report(QStringLiteral("preferences file %1 is damaged (%2) and could not be moved aside (%3); not saving")
                   .arg(path, why, file.errorString()));
        return false;
    }
    report(QStringLiteral("preferences file %1 was damaged (%2); kept as %3").arg(path, why, aside));
    return true;
}

// The rename is durable only once the folder's entry has reached the disk too.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool writeStore(const QString& path, const QHash<QString, QJsonValue>& changes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        report(QStringLiteral("could not save preferences: cannot create the folder %1").arg(folder));
        return false;
    }
    Store store = readStore(path);
    if (store.status == Store::Unreadable) {
        report(QStringLiteral("could not save preferences: cannot read %1 (%2); leaving it untouched").arg(path, store.error));
        return false;
    }
    if (store.status == Store::Corrupt && !moveAside(path, store.error))
        return false;
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) {
        if (change.value().isUndefined())
            store.values.remove(change.key());
        else
            store.values.insert(change.key(), change.value());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        report(QStringLiteral("could not save preferences to %1: %2").arg(path, file.errorString()));
        return false;
    }
    file.write(QJsonDocument(store.values).toJson(QJsonDocument::Indented));
    if (!file.commit()) { // commit syncs the new file to disk before it replaces the old one
        report(QStringLiteral("could not save preferences to %1: %2").arg(path, file.errorString()));
        return false;
    }
    syncFolder(folder);
    return true;
}

QString requireText(const CFStringRef& text, const char* what)
{
    if (!text)
        throw NilObjectException(QStringLiteral("The preferences %1 is nil").arg(QLatin1String(what)));
    return text->Text();
}

} // namespace

CFObjectRef CFObjectMBS::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return nullptr;
    case QJsonValue::String:
        return std::make_shared<CFStringMBS>(value.toString());
    case QJsonValue::Double:
        return std::make_shared<CFNumberMBS>(value.toDouble());
    case QJsonValue::Bool:
        return std::make_shared<CFBooleanMBS>(value.toBool());
    case QJsonValue::Array: {
        QList<CFObjectRef> items;
        for (const QJsonValue item : value.toArray())
            items.append(fromJson(item));
        return std::make_shared<CFArrayMBS>(items);
    }
    default: // null, dictionary: kept as stored, of no kind the program reads
        return std::make_shared<CFObjectMBS>(value);
    }
}

namespace {
QJsonArray arrayOf(const QList<CFObjectRef>& items)
{
    QJsonArray array;
    for (const CFObjectRef& item : items)
        array.append(item ? item->json() : QJsonValue(QJsonValue::Null));
    return array;
}
} // namespace

CFArrayMBS::CFArrayMBS(const QList<CFObjectRef>& items) : CFObjectMBS(arrayOf(items)) {}

CFObjectRef CFArrayMBS::Item(int index) const
{
    const QJsonArray array = json().toArray();
    if (index < 0 || index >= array.size())
        return nullptr;
    return fromJson(array.at(index));
}

CFStringRef NewCFStringMBS(const QString& text) { return std::make_shared<CFStringMBS>(text); }

CFPreferencesMBS::CFPreferencesMBS() : kCFPreferencesCurrentApplication(NewCFStringMBS(kApplicationDomain)) {}

CFPreferencesMBS::~CFPreferencesMBS()
{
    const QStringList domains = m_pending.keys();
    for (const QString& domain : domains)
        writeStore(StoreFile(domain), m_pending.value(domain));
}

QString CFPreferencesMBS::StoreFile(const QString& domain)
{
    return Platform::folders().configFolder() + QLatin1Char('/') + domain + QStringLiteral("/preferences.json");
}

void CFPreferencesMBS::SetAppValue(const CFStringRef& key, const CFObjectRef& value, const CFStringRef& domain)
{
    const QString k = requireText(key, "key");
    const QString d = requireText(domain, "domain");
    m_pending[d].insert(k, value ? value->json() : QJsonValue(QJsonValue::Undefined));
}

bool CFPreferencesMBS::AppSynchronize(const CFStringRef& domain)
{
    const QString d = requireText(domain, "domain");
    const auto pending = m_pending.find(d);
    if (pending == m_pending.end())
        return true;
    const QHash<QString, QJsonValue> changes = pending.value();
    // Tried once: a failed write is reported now and not again when this object ends.
    m_pending.erase(pending);
    return writeStore(StoreFile(d), changes);
}

CFObjectRef CFPreferencesMBS::CopyAppValue(const CFStringRef& key, const CFStringRef& domain) const
{
    const QString k = requireText(key, "key");
    const QString d = requireText(domain, "domain");
    const auto pending = m_pending.constFind(d);
    if (pending != m_pending.cend() && pending->contains(k))
        return CFObjectMBS::fromJson(pending->value(k));
    return CFObjectMBS::fromJson(readStore(StoreFile(d)).values.value(k));
}
