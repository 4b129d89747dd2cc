#include "NetworkPreferences.h"
#include "Exceptions.h"
#include "Strings.h"

#include <QProcess>
#include <QUrl>
#include <cstdio>

NetValue::NetValue(const QString& text) : m_kind(Kind::String), m_text(text) {}
NetValue::NetValue(const char* text) : m_kind(Kind::String), m_text(QString::fromUtf8(text)) {}
NetValue::NetValue(bool flag) : m_kind(Kind::Boolean), m_flag(flag) {}
NetValue::NetValue(int number) : m_kind(Kind::Number), m_number(number) {}
NetValue::NetValue(double number) : m_kind(Kind::Number), m_number(number) {}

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
    if (m_entries.use_count() > 1)
        m_entries = std::make_shared<std::vector<Entry>>(*m_entries);
    for (auto& entry : *m_entries)
        if (Strings::Equals(entry.first, key)) {
            entry.second = value;
            return;
        }
    m_entries->emplace_back(key, value);
}

namespace {

std::function<NetTree()> g_testSource;

struct ProxyService {
    QString id;
    QString host;
    int port;
};

// gsettings prints a string as a quoted literal: 'text', or "text" when the text holds a quote.
QString unquoteGVariantString(const QString& literal)
{
    if (literal.size() < 2 || (literal.front() != u'\'' && literal.front() != u'"') || literal.back() != literal.front())
        return {};
    QString text;
    const QString body = literal.mid(1, literal.size() - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == u'\\' && i + 1 < body.size())
            ++i;
        text.append(body[i]);
    }
    return text;
}

// One `gsettings get`; an absent gsettings, an unknown schema or a hang gives the empty text.
QString gsettingsGet(const QString& schema, const QString& key)
{
    QProcess process;
    process.setProgram(QStringLiteral("gsettings"));
    process.setArguments({QStringLiteral("get"), schema, key});
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(2000))
        return {};
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void addGnomeService(std::vector<ProxyService>& services)
{
    if (unquoteGVariantString(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"))) != u"manual")
        return;
    const QString schema = QStringLiteral("org.gnome.system.proxy.http");
    const QString host = unquoteGVariantString(gsettingsGet(schema, QStringLiteral("host"))).trimmed();
    if (host.isEmpty())
        return; // manual mode with no HTTP proxy: other schemes only
    bool ok = false;
    const int port = gsettingsGet(schema, QStringLiteral("port")).toInt(&ok);
    services.push_back({QStringLiteral("gnome"), host, ok ? port : 0});
}

void addEnvironmentService(std::vector<ProxyService>& services)
{
    const char* variable = "http_proxy";
    QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty())
        value = qEnvironmentVariable(variable = "HTTP_PROXY").trimmed();
    if (value.isEmpty())
        return;
    const QString written = value;
    if (!value.contains(QLatin1String("://")))
        value.prepend(QLatin1String("http://"));
    const QUrl url(value, QUrl::StrictMode);
    // The socket speaks plain HTTP to its proxy; a SOCKS or HTTPS proxy is not one it can use.
    if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        // Said once for each value, though every request reads the environment again.
        static QString reported;
        if (reported != written) {
            reported = written;
            QString shown = written; // without the credentials it may carry
            const qsizetype scheme = shown.indexOf(QLatin1String("://")), at = shown.lastIndexOf(u'@');
            const qsizetype user = scheme < 0 ? 0 : scheme + 3;
            if (at >= user)
                shown.replace(user, at - user, QStringLiteral("***"));
            std::fprintf(stderr, "parlora: %s=\"%s\" is not an HTTP proxy address (http://host:port); it is not used\n",
                         variable, qPrintable(shown));
        }
        return;
    }
    services.push_back({QStringLiteral("environment"), url.host(), url.port(80)});
}

NetTree treeOf(const std::vector<ProxyService>& services)
{
    if (services.empty())
        return NetValue::Dictionary();
    const SystemConfigurationMBS sc;
    NetValue serviceEntries = NetValue::Dictionary();
    NetValue networkServices = NetValue::Dictionary();
    for (const auto& service : services) {
        serviceEntries.setValue(service.id,
                                NetValue::Dictionary({{sc.kSCResvLink(), QStringLiteral("/NetworkServices/") + service.id}}));
        const NetValue proxies = NetValue::Dictionary({{sc.kSCPropNetProxiesHTTPEnable(), 1},
                                                       {sc.kSCPropNetProxiesHTTPProxy(), service.host},
                                                       {sc.kSCPropNetProxiesHTTPPort(), service.port}});
        networkServices.setValue(service.id, NetValue::Dictionary({{sc.kSCEntNetProxies(), proxies}}));
    }
    const NetValue set = NetValue::Dictionary(
        {{QStringLiteral("Network"), NetValue::Dictionary({{QStringLiteral("Service"), serviceEntries}})}});
    return NetValue::Dictionary({{sc.kSCPrefCurrentSet(), "/Sets/0"},
                                 {QStringLiteral("Sets"), NetValue::Dictionary({{QStringLiteral("0"), set}})},
                                 {QStringLiteral("NetworkServices"), networkServices}});
}

} // namespace

namespace NetworkPreferences {

NetTree readDesktop()
{
    std::vector<ProxyService> services;
    addGnomeService(services);
    addEnvironmentService(services);
    return treeOf(services);
}

NetTree read() { return g_testSource ? g_testSource() : readDesktop(); }

void setSourceForTesting(std::function<NetTree()> source) { g_testSource = std::move(source); }

} // namespace NetworkPreferences

bool SCPreferencesMBS::Create(const QString&)
{
    m_tree = NetworkPreferences::read();
    return m_tree.isDictionary() && m_tree.Count() > 0;
}

NetValue SCPreferencesMBS::GetValue(const QString& key) const
{
    return m_tree.isDictionary() ? m_tree.Value(key) : NetValue();
}

NetValue SCPreferencesMBS::GetPathValue(const QString& path) const
{
    NetValue at = m_tree;
    for (const QString& key : path.split(u'/', Qt::SkipEmptyParts)) {
        if (!at.isDictionary())
            return {};
        at = at.Value(key);
    }
    return at.isDictionary() ? at : NetValue();
}
