#include "Preferences.h"
#include "Exceptions.h"
#include "Report.h"
#include "Services.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The application's identifier, which names its preferences domain.
const QString kApplicationDomain = QStringLiteral("Parlora");

// A store file holds a few hundred bytes; anything larger was not written by this program.
constexpr qint64 kMaxStoreBytes = 1024 * 1024;

void report(const QString& message) { Report::say("preferences", message); }

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct Store {
    enum Status { Missing, Parsed, Corrupt, Unreadable };
    Status status = Missing;
    QJsonObject values;
    QString error;
};

// Reads only a regular file of a store file's size (a link to one is fine). The open does not wait: a FIFO at
// the name would hold it until some writer came, and a device would never end. Anything else than a regular
// file counts as damaged, except a folder, which is left alone.
Store readStore(const QString& path)
{
    Store store;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            store.status = Store::Unreadable;
            store.error = systemError(errno);
        }
        return store;
    }
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) != 0) {
        store.status = Store::Unreadable;
        store.error = systemError(errno);
    } else if (S_ISDIR(info.st_mode)) {
        store.status = Store::Unreadable;
        store.error = QStringLiteral("it is a folder");
    } else if (!S_ISREG(info.st_mode)) {
        store.status = Store::Corrupt;
        store.error = QStringLiteral("not a regular file");
    } else if (info.st_size > kMaxStoreBytes) {
        store.status = Store::Corrupt;
        store.error = QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes);
    } else {
        // Read to the end, but never past the limit: the file may grow meanwhile.
        bytes.resize(kMaxStoreBytes + 1);
        qsizetype size = 0;
        while (size < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                store.status = Store::Unreadable;
                store.error = systemError(errno);
                break;
            }
            if (n == 0)
                break;
            size += n;
        }
        bytes.truncate(size);
        if (store.status == Store::Missing && size > kMaxStoreBytes) {
            store.status = Store::Corrupt;
            store.error = QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes);
        }
    }
    ::close(fd);
    if (store.status != Store::Missing)
        return store;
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
    // The name itself moves, whatever it is (a FIFO, a link): nothing is read or copied.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        report(QStringLiteral("file %1 is damaged (%2) and could not be moved aside (%3); not saving")
                   .arg(path, why, systemError(errno)));
        return false;
    }
    report(QStringLiteral("file %1 was damaged (%2); kept as %3").arg(path, why, aside));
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
        report(QStringLiteral("could not save: cannot create the folder %1").arg(folder));
        return false;
    }
    Store store = readStore(path);
    if (store.status == Store::Unreadable) {
        report(QStringLiteral("could not save: cannot read %1 (%2); leaving it untouched").arg(path, store.error));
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
        report(QStringLiteral("could not save to %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Each step is checked before the new file may replace the old one: commit alone does not report a
    // write that failed in the file's buffer (a full disk), and would put a short file in the old one's place.
    const QByteArray bytes = QJsonDocument(store.values).toJson(QJsonDocument::Indented);
    const QString kept = store.status == Store::Parsed ? QStringLiteral("; the file is left as it was") : QString();
    QString failure;
    if (file.write(bytes) != bytes.size() || !file.flush())
        failure = file.errorString();
    else if (::fsync(file.handle()) != 0)
        failure = systemError(errno);
    if (!failure.isEmpty()) {
        file.cancelWriting();
        file.commit(); // discards the new file; the old one stays as it was
        report(QStringLiteral("could not save to %1: %2%3").arg(path, failure, kept));
        return false;
    }
    if (!file.commit()) {
        report(QStringLiteral("could not save to %1: %2%3").arg(path, file.errorString(), kept));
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
