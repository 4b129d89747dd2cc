#pragma once
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>

// The application's preferences: typed values under text keys, one store file per domain in the user's
// configuration folder, <config>/<domain>/preferences.json, where <config> is $XDG_CONFIG_HOME or ~/.config.
// Every value keeps its kind: a string reads back as a string, a number as a number.

// A stored value of any kind. Values the store does not know by kind (a dictionary, null) read as this base.
class CFObjectMBS {
public:
    explicit CFObjectMBS(QJsonValue value) : m_value(std::move(value)) {}
    virtual ~CFObjectMBS() = default;
    const QJsonValue& json() const { return m_value; } // the stored form
    // The object of the right kind for a stored form; nullptr for an absent value.
    static std::shared_ptr<const CFObjectMBS> fromJson(const QJsonValue& value);

private:
    QJsonValue m_value;
};
using CFObjectRef = std::shared_ptr<const CFObjectMBS>;

class CFStringMBS : public CFObjectMBS {
public:
    explicit CFStringMBS(const QString& text) : CFObjectMBS(QJsonValue(text)) {}
    QString Text() const { return json().toString(); }
};
using CFStringRef = std::shared_ptr<const CFStringMBS>;

class CFNumberMBS : public CFObjectMBS {
public:
    explicit CFNumberMBS(double value) : CFObjectMBS(QJsonValue(value)) {}
    double DoubleValue() const { return json().toDouble(); }
};

class CFBooleanMBS : public CFObjectMBS {
public:
    explicit CFBooleanMBS(bool value) : CFObjectMBS(QJsonValue(value)) {}
    bool Value() const { return json().toBool(); }
};

class CFArrayMBS : public CFObjectMBS {
public:
    explicit CFArrayMBS(const QList<CFObjectRef>& items);
    int Count() const { return static_cast<int>(json().toArray().size()); }
    CFObjectRef Item(int index) const; // nullptr outside 0 .. Count() - 1
};

CFStringRef NewCFStringMBS(const QString& text);

// One view of the store. Values set here are kept by this object until AppSynchronize (or the object's end)
// writes them; reads always go to the store file itself, so another process's writes are seen at once.
class CFPreferencesMBS {
public:
    CFPreferencesMBS();
    ~CFPreferencesMBS(); // writes what was set and not yet synchronised, so nothing set is dropped
    CFPreferencesMBS(const CFPreferencesMBS&) = delete;
    CFPreferencesMBS& operator=(const CFPreferencesMBS&) = delete;

    // The domain of the running application.
    const CFStringRef kCFPreferencesCurrentApplication;

    // A null value removes the key. A null key or domain throws NilObjectException.
    void SetAppValue(const CFStringRef& key, const CFObjectRef& value, const CFStringRef& domain);
    // Writes the domain's pending values to disk: atomically (the old file stays whole until the new one
    // has reached the disk) and durably. False when the write failed; the reason goes to stderr.
    bool AppSynchronize(const CFStringRef& domain);
    // The stored value, nullptr when there is none. A store file that does not parse, is larger than 1 MiB or
    // is not a regular file (a FIFO, a device; a link to a regular file is fine) reads as empty; it is moved
    // aside (kept, never overwritten) by the next write. A folder at its name is left alone and not written.
    CFObjectRef CopyAppValue(const CFStringRef& key, const CFStringRef& domain) const;

    // Where a domain's values live. The configuration folder is looked up at each call.
    static QString StoreFile(const QString& domain);

private:
    QHash<QString, QHash<QString, QJsonValue>> m_pending; // domain -> key -> value (undefined = remove)
};
