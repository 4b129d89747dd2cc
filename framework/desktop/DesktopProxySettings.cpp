// GIO's declarations first (for the types of the functions loaded below): Qt's "signals" keyword clashes with them.
#include <gio/gio.h>

#include "NetworkPreferences.h"
#include "Exceptions.h"
#include "Report.h"
#include "Services.h"
#include "Strings.h"

#include <QUrl>
#include <dlfcn.h>
#include <optional>

namespace {


struct ProxyService {
    QString id;
    QString host;
    int port;
};

// GNOME's proxy settings through GIO, which reads the settings store (dconf) in this process: no helper
// process, no wait on the session bus. The library is loaded at the first request, so start-up does not pay
// for it, and a desktop without it (or without GNOME's proxy schema) simply has no GNOME proxy.
class GnomeProxySettings {
public:
    static GnomeProxySettings& instance()
    {
        static GnomeProxySettings settings;
        return settings;
    }

    // The HTTP proxy when the mode is "manual" and names a host; nothing otherwise.
    std::optional<std::pair<QString, int>> httpProxy() const
    {
        if (!m_proxy || !m_http || readString(m_proxy, "mode") != u"manual")
            return std::nullopt;
        const QString host = readString(m_http, "host").trimmed();
        if (host.isEmpty())
            return std::nullopt; // manual mode with no HTTP proxy: other schemes only
        return std::make_pair(host, readInt(m_http, "port"));
    }

private:
    GnomeProxySettings()
    {
        m_library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!m_library || !resolve())
            return;
        GSettingsSchemaSource* schemas = m_f.schemaSourceGetDefault();
        if (!schemas)
            return;
        m_proxy = open(schemas, "org.gnome.system.proxy", "mode");
        m_http = open(schemas, "org.gnome.system.proxy.http", "host", "port");
    }
    GnomeProxySettings(const GnomeProxySettings&) = delete;
    GnomeProxySettings& operator=(const GnomeProxySettings&) = delete;

    template <class F>
    bool bind(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(m_library, name));
        return function != nullptr;
    }
    bool resolve()
    {
        return bind(m_f.schemaSourceGetDefault, "g_settings_schema_source_get_default")
            && bind(m_f.schemaSourceLookup, "g_settings_schema_source_lookup")
            && bind(m_f.schemaHasKey, "g_settings_schema_has_key") && bind(m_f.schemaUnref, "g_settings_schema_unref")
            && bind(m_f.newFull, "g_settings_new_full") && bind(m_f.getValue, "g_settings_get_value")
            && bind(m_f.isOfType, "g_variant_is_of_type") && bind(m_f.getString, "g_variant_get_string")
            && bind(m_f.getInt32, "g_variant_get_int32") && bind(m_f.variantUnref, "g_variant_unref");
    }

    // The settings of a schema that has the keys read here; nil when the schema is absent or differs.
    template <class... Keys>
    GSettings* open(GSettingsSchemaSource* schemas, const char* id, Keys... keys)
    {
        GSettingsSchema* schema = m_f.schemaSourceLookup(schemas, id, TRUE);
        if (!schema)
            return nullptr;
        GSettings* settings = (m_f.schemaHasKey(schema, keys) && ...) ? m_f.newFull(schema, nullptr, nullptr) : nullptr;
        m_f.schemaUnref(schema);
        return settings;
    }

    QString readString(GSettings* settings, const char* key) const
    {
        GVariant* value = m_f.getValue(settings, key);
        if (!value)
            return {};
        const QString text = m_f.isOfType(value, G_VARIANT_TYPE_STRING) ? QString::fromUtf8(m_f.getString(value, nullptr)) : QString();
        m_f.variantUnref(value);
        return text;
    }
    int readInt(GSettings* settings, const char* key) const
    {
        GVariant* value = m_f.getValue(settings, key);
        if (!value)
            return 0;
        const int number = m_f.isOfType(value, G_VARIANT_TYPE_INT32) ? m_f.getInt32(value) : 0;
        m_f.variantUnref(value);
        return number;
    }

    struct {
        decltype(&g_settings_schema_source_get_default) schemaSourceGetDefault = nullptr;
        decltype(&g_settings_schema_source_lookup) schemaSourceLookup = nullptr;
        decltype(&g_settings_schema_has_key) schemaHasKey = nullptr;
        decltype(&g_settings_schema_unref) schemaUnref = nullptr;
        decltype(&g_settings_new_full) newFull = nullptr;
        decltype(&g_settings_get_value) getValue = nullptr;
        decltype(&g_variant_is_of_type) isOfType = nullptr;
        decltype(&g_variant_get_string) getString = nullptr;
        decltype(&g_variant_get_int32) getInt32 = nullptr;
        decltype(&g_variant_unref) variantUnref = nullptr;
    } m_f;
    void* m_library = nullptr;
    // Kept for the life of the process: each read asks the store afresh.
    GSettings* m_proxy = nullptr;
    GSettings* m_http = nullptr;
};

void addGnomeService(std::vector<ProxyService>& services)
{
    if (const auto proxy = GnomeProxySettings::instance().httpProxy())
        services.push_back({QStringLiteral("gnome"), proxy->first, proxy->second});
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
        static Report::Once unusable("proxy");
        QString shown = written; // without the credentials it may carry
        const qsizetype scheme = shown.indexOf(QLatin1String("://")), at = shown.lastIndexOf(u'@');
        const qsizetype user = scheme < 0 ? 0 : scheme + 3;
        if (at >= user)
            shown.replace(user, at - user, QStringLiteral("***"));
        unusable.say(written.toStdString(), QStringLiteral("%1=\"%2\" is not an HTTP proxy address (http://host:port); it is not used")
                                                .arg(QLatin1String(variable), shown));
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

} // namespace NetworkPreferences

namespace {
class DesktopProxySettings : public Platform::ProxySettingsService {
public:
    NetValue read() override { return NetworkPreferences::readDesktop(); }
};
} // namespace

Platform::ProxySettingsService* Platform::createDesktopProxySettingsService() { return new DesktopProxySettings; }

