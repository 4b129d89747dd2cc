#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// One value of the network preferences: nil, a dictionary (keys in insertion order), a string, a Boolean
// or a number. The program tells the kinds apart with the is... tests; reading a value as the wrong kind
// raises RuntimeException, and reading anything from a nil value raises NilObjectException.
class NetValue {
public:
    enum class Kind { Nil, Dictionary, String, Boolean, Number };
    using Entry = std::pair<QString, NetValue>;

    NetValue() = default; // nil
    NetValue(const QString& text);
    NetValue(const char* text);
    NetValue(bool flag);
    NetValue(int number);
    NetValue(double number);
    static NetValue Dictionary(std::vector<Entry> entries = {});

    Kind kind() const { return m_kind; }
    bool isNil() const { return m_kind == Kind::Nil; }
    bool isDictionary() const { return m_kind == Kind::Dictionary; }
    bool isString() const { return m_kind == Kind::String; }
    bool isBoolean() const { return m_kind == Kind::Boolean; }
    bool isNumber() const { return m_kind == Kind::Number; }

    QString Str() const;         // a string's text
    bool Value() const;          // a Boolean's value
    qint32 integerValue() const; // a number as a 32-bit integer
    // Dictionary reads: the value under a key (nil when absent), and the values as an indexed list.
    NetValue Value(const QString& key) const;
    int Count() const;
    NetValue ValueAt(int index) const;

    // Sets the value under a key, in place when the key is there, else at the end.
    void setValue(const QString& key, const NetValue& value);

private:
    void expect(Kind kind, const char* what) const;

    Kind m_kind = Kind::Nil;
    QString m_text;
    bool m_flag = false;
    double m_number = 0;
    std::shared_ptr<std::vector<Entry>> m_entries; // shared between copies until one of them changes
};

using NetTree = NetValue;

// The desktop's network preferences, laid out the way the proxy reading walks them:
//   "CurrentSet"        -> "/Sets/0"
//   "Sets"/"0"/"Network"/"Service"/<id> -> {"__LINK__": "/NetworkServices/<id>"}
//   "NetworkServices"/<id>/"Proxies"    -> {"HTTPEnable": 1, "HTTPProxy": host, "HTTPPort": port}
// Services, in this order, so that the later one wins where both name a proxy:
//   "gnome"        GNOME's org.gnome.system.proxy when its mode is 'manual' (read through GIO's settings, in
//                  this process; nothing when GIO or the schema is absent);
//   "environment"  the http_proxy variable, else HTTP_PROXY: http://[user:pass@]host[:port][/]. The user name
//                  and password are not used (the socket sends no proxy credentials); a missing port is 80.
// Nothing configured, or nothing readable, gives an empty tree.
// The program reads them through the platform's proxy settings service (Services.h), whose real back end is
// readDesktop.
namespace NetworkPreferences {
NetTree readDesktop(); // the desktop's settings, read afresh
}

// The keys of the network preferences.
class SystemConfigurationMBS {
public:
    QString kSCPrefCurrentSet() const { return QStringLiteral("CurrentSet"); }
    QString kSCResvLink() const { return QStringLiteral("__LINK__"); }
    QString kSCEntNetProxies() const { return QStringLiteral("Proxies"); }
    QString kSCPropNetProxiesHTTPEnable() const { return QStringLiteral("HTTPEnable"); }
    QString kSCPropNetProxiesHTTPPort() const { return QStringLiteral("HTTPPort"); }
    QString kSCPropNetProxiesHTTPProxy() const { return QStringLiteral("HTTPProxy"); }
};

// The opened network preferences: one reading of the source, walked by key and by path.
class SCPreferencesMBS {
public:
    // Reads the preferences from the platform's proxy settings; False when there is nothing to read (an empty tree).
    bool Create(const QString& clientName);
    NetValue GetValue(const QString& key) const; // a top-level value, nil when absent
    // The dictionary at a path such as "/Sets/0" (keys between the slashes), nil when there is none.
    NetValue GetPathValue(const QString& path) const;

private:
    NetTree m_tree;
};
