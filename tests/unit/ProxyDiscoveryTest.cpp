// The desktop's HTTP proxy as a socket gets it: the walk over the network preferences, the Windows-style
// proxy text, and the preferences built from the environment and GNOME's settings.
// GIO first: Qt's "signals" keyword would clash with its headers.
#include <gio/gio.h>

#include "HTTPSocket.h"
#include "NetworkPreferences.h"
#include "ProxyDiscovery.h"
#include "Recorders.h"
#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

using Dict = std::vector<NetValue::Entry>;

// The proxy dictionary of one service; a nil value leaves its key out.
NetValue proxies(NetValue enable, NetValue host, NetValue port)
{
    NetValue p = NetValue::Dictionary();
    if (!enable.isNil())
        p.setValue("HTTPEnable", enable);
    if (!host.isNil())
        p.setValue("HTTPProxy", host);
    if (!port.isNil())
        p.setValue("HTTPPort", port);
    return p;
}

// A set entry that links to a service.
NetValue link(const QString& id) { return NetValue::Dictionary({{"__LINK__", "/NetworkServices/" + id}}); }

// Preferences whose current set lists the entries in this order; services are keyed by id.
NetTree prefsWith(std::vector<NetValue> entries, Dict services)
{
    NetValue list = NetValue::Dictionary();
    for (size_t i = 0; i < entries.size(); ++i)
        list.setValue(QString::number(i), entries[i]);
    NetValue byId = NetValue::Dictionary();
    for (auto& [id, p] : services)
        byId.setValue(id, NetValue::Dictionary({{"Proxies", p}}));
    return NetValue::Dictionary(
        {{"CurrentSet", "/Sets/0"},
         {"Sets", NetValue::Dictionary({{"0", NetValue::Dictionary({{"Network", NetValue::Dictionary({{"Service", list}})}})}})},
         {"NetworkServices", byId}});
}

// Services "0", "1", ... each with the given proxies, linked in that order.
NetTree servicesInOrder(std::vector<NetValue> proxyList)
{
    std::vector<NetValue> entries;
    Dict services;
    for (size_t i = 0; i < proxyList.size(); ++i) {
        entries.push_back(link(QString::number(i)));
        services.emplace_back(QString::number(i), proxyList[i]);
    }
    return prefsWith(entries, services);
}

class ProxyDiscovery : public ServicesFixture {
protected:
    void useTree(const NetTree& tree) { proxySettings->tree = tree; }
};

struct WalkCase {
    const char* behaviour;
    std::function<NetTree()> tree;
    QString startHost;
    qint32 startPort;
    QString host;
    qint32 port;
};

TEST_F(ProxyDiscovery, WalkAppliesEnabledProxiesFromThePreferences)
{
    const NetValue nil;
    const std::vector<WalkCase> cases = {
        {"no enabled service leaves a new socket direct",
         [=] { return servicesInOrder({proxies(false, "p", 8080), proxies(nil, "q", 8081)}); }, "", 0, "", 0},
        {"one enabled service with host and port applies both",
         [=] { return servicesInOrder({proxies(true, "proxy.example", 3128)}); }, "", 0, "proxy.example", 3128},
        {"host without port leaves a new socket's port at 0",
         [=] { return servicesInOrder({proxies(true, "p", nil)}); }, "", 0, "p", 0},
        {"host with port 0 or below keeps the port the socket had",
         [=] { return servicesInOrder({proxies(true, "p", 0), proxies(true, "q", -5)}); }, "old", 3128, "q", 3128},
        {"port with empty host leaves the address empty",
         [=] { return servicesInOrder({proxies(true, "", 8080)}); }, "", 0, "", 8080},
        {"enable as number 1 is on", [=] { return servicesInOrder({proxies(1, "p", 1)}); }, "", 0, "p", 1},
        {"enable as number 0 is off", [=] { return servicesInOrder({proxies(0, "p", 1)}); }, "", 0, "", 0},
        {"enable as string is off", [=] { return servicesInOrder({proxies("1", "p", 1)}); }, "", 0, "", 0},
        {"host and port of the wrong kinds are not applied",
         [=] { return servicesInOrder({proxies(true, 7, "8080")}); }, "", 0, "", 0},
        {"two enabled services: the second's host, the first's port",
         [=] { return servicesInOrder({proxies(true, "first", 8080), proxies(true, "second", nil)}); }, "", 0, "second", 8080},
        {"a socket that has a proxy keeps it when none is found",
         [=] { return servicesInOrder({proxies(false, "p", 1)}); }, "old", 3128, "old", 3128},
        {"a dead link ends the reading; earlier services keep their effect",
         [=] {
             return prefsWith({link("a"), link("gone"), link("b")},
                              {{"a", proxies(true, "a", 1)}, {"b", proxies(true, "b", 2)}});
         },
         "", 0, "a", 1},
        {"entries that are no service link are passed over",
         [=] {
             return prefsWith({"text", 5, NetValue::Dictionary({{"__LINK__", 9}}), NetValue::Dictionary(), link("a")},
                              {{"a", proxies(true, "a", 1)}});
         },
         "", 0, "a", 1},
        {"a service without a proxy dictionary is passed over",
         [=] { return prefsWith({link("x"), link("a")}, {{"x", "not a dictionary"}, {"a", proxies(true, "a", 1)}}); },
         "", 0, "a", 1},
        {"a current set that is not a string ends the reading",
         [=] {
             NetTree t = servicesInOrder({proxies(true, "p", 1)});
             t.setValue("CurrentSet", 0);
             return t;
         },
         "", 0, "", 0},
        {"a current set that leads nowhere ends the reading",
         [=] {
             NetTree t = servicesInOrder({proxies(true, "p", 1)});
             t.setValue("CurrentSet", "/Sets/9");
             return t;
         },
         "", 0, "", 0},
        {"no current set at all ends the reading",
         [=] { return NetValue::Dictionary({{"Sets", NetValue::Dictionary()}}); }, "old", 1, "old", 1},
        {"an empty tree leaves the socket as it was", [] { return NetValue::Dictionary(); }, "old", 1, "old", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        useTree(c.tree());
        HTTPSocket socket;
        socket.HTTPProxyAddress = c.startHost;
        socket.HTTPProxyPort = c.startPort;
        UpdaterEngine::SetSocketProxy(&socket);
        EXPECT_EQ(socket.HTTPProxyAddress, c.host);
        EXPECT_EQ(socket.HTTPProxyPort, c.port);
    }
}

TEST_F(ProxyDiscovery, WindowsProxyTextAppliesTheHttpEntry)
{
    struct Case {
        const char* text;
        QString host;
        qint32 port;
    };
    const std::vector<Case> cases = {
        {"host:8080", "host", 8080},
        {"http=a:1 https=b:2", "a", 1},
        {"https=b:2 http=a:1", "a", 1},
        {"http=a:1 http=b:2", "b", 2},
        {"ftp=x:1", "", 0},
        {"http=a:1", "a", 1},
        {"host", "host", 0},
        {"host:abc", "host", 0},
        {"host:-3", "host", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HTTPSocket socket;
        UpdaterEngine::SetSocketProxyWindows(&socket, QString::fromUtf8(c.text));
        EXPECT_EQ(socket.HTTPProxyAddress, c.host);
        EXPECT_EQ(socket.HTTPProxyPort, c.port);
    }
}

// The desktop's own preferences. GNOME's settings come from GIO's in-memory store (the test program chooses it
// at start, so the machine's settings stay out); a gsettings first in PATH only notes that it was started.
class DesktopProxy : public ProxyDiscovery {
protected:
    void SetUp() override
    {
        ProxyDiscovery::SetUp();
        use<Platform::ProxySettingsService>(nullptr); // the desktop's own settings, read as the program reads them
        ASSERT_TRUE(bin.isValid());
        path.emplace("PATH", bin.path().toUtf8());
        QFile script(bin.filePath("gsettings"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(bin.filePath("started")) + "'\n/bin/sleep 15\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
        GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.system.proxy", TRUE) : nullptr;
        ASSERT_TRUE(schema) << "GNOME's proxy schema is installed (package gsettings-desktop-schemas)";
        g_settings_schema_unref(schema);
        proxy = g_settings_new("org.gnome.system.proxy");
        http = g_settings_new("org.gnome.system.proxy.http");
    }
    void TearDown() override
    {
        if (!proxy)
            return;
        g_settings_reset(proxy, "mode");
        g_settings_reset(http, "host");
        g_settings_reset(http, "port");
        g_object_unref(http);
        g_object_unref(proxy);
    }
    void setGnome(const char* mode, const char* host, int port)
    {
        g_settings_set_string(proxy, "mode", mode);
        g_settings_set_string(http, "host", host);
        g_settings_set_int(http, "port", port);
    }
    static std::pair<QString, qint32> proxyOfNewSocket()
    {
        HTTPSocket socket;
        UpdaterEngine::SetSocketProxy(&socket);
        return {socket.HTTPProxyAddress, socket.HTTPProxyPort};
    }
    QTemporaryDir bin;
    std::optional<ScopedEnv> path;
    GSettings* proxy = nullptr;
    GSettings* http = nullptr;
};

TEST_F(DesktopProxy, EnvironmentVariableNamesTheProxy)
{
    struct Case {
        std::optional<QByteArray> lower, upper;
        QString host;
        qint32 port;
    };
    const std::vector<Case> cases = {
        {"http://proxy.example:3128", {}, "proxy.example", 3128},
        {"http://user:secret@proxy.example:3128/", {}, "proxy.example", 3128},
        {"http://proxy.example", {}, "proxy.example", 80},
        {"proxy.example:8080", {}, "proxy.example", 8080},
        {"http://[::1]:3128", {}, "::1", 3128},
        {{}, "http://upper.example:81", "upper.example", 81},
        {"http://lower.example:82", "http://upper.example:81", "lower.example", 82},
        {"socks5://proxy.example:1080", {}, "", 0},
        {"http://proxy.example:99999", {}, "", 0},
        {"", {}, "", 0},
        {{}, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower.value_or("(unset)").toStdString());
        ScopedEnv lower("http_proxy", c.lower), upper("HTTP_PROXY", c.upper);
        EXPECT_EQ(proxyOfNewSocket(), std::make_pair(c.host, c.port));
        if (c.host.isEmpty()) {
            EXPECT_EQ(NetworkPreferences::readDesktop().Count(), 0) << "nothing usable reads as an empty tree";
        }
    }
}

TEST_F(DesktopProxy, AnUnusableEnvironmentProxyIsReportedOnceAndTheRequestGoesWithoutIt)
{
    struct Case {
        const char* variable;
        QByteArray value;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"http_proxy", "http://proxy.example:99998", true},
        {"HTTP_PROXY", "http://upper.example:70000", true},
        {"http_proxy", "socks5://proxy.example:1081", true},
        {"http_proxy", "http://", true},
        {"http_proxy", "http://proxy.example:3129", false},
        {"http_proxy", "http://user:secret@proxy.example:99997", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        ScopedEnv lower("http_proxy", std::nullopt), upper("HTTP_PROXY", std::nullopt);
        ScopedEnv env(c.variable, c.value);
        testing::internal::CaptureStderr();
        const auto first = proxyOfNewSocket();
        proxyOfNewSocket(); // every request reads the settings again
        const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(first.first.isEmpty(), c.reported);
        EXPECT_EQ(errors.count(u'\n'), c.reported ? 1 : 0) << errors.toStdString();
        if (c.reported) {
            EXPECT_TRUE(errors.contains(QString::fromLatin1(c.variable)) && errors.contains(QString::fromUtf8(c.value).section(u'@', -1)))
                << errors.toStdString();
        }
        EXPECT_FALSE(errors.contains(QStringLiteral("secret"))) << "credentials stay out of the message";
    }
}

TEST_F(DesktopProxy, GnomeManualProxyIsUsedAndTheEnvironmentOverridesIt)
{
    ScopedEnv lower("http_proxy", std::nullopt), upper("HTTP_PROXY", std::nullopt);
    const struct {
        const char* mode;
        const char* host;
        int port;
        const char* environment;
        QString expectedHost;
        qint32 expectedPort;
    } cases[] = {
        {"manual", "gnome.example", 8081, nullptr, "gnome.example", 8081},
        {"manual", "gnome.example", 8081, "http://env.example:3128", "env.example", 3128},
        {"none", "gnome.example", 8081, nullptr, "", 0},
        {"auto", "gnome.example", 8081, nullptr, "", 0},
        {"manual", "", 8081, nullptr, "", 0}, // manual mode for other schemes only
        {"manual", " gnome.example ", 0, nullptr, "gnome.example", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " '" + c.host + "'" + (c.environment ? " with http_proxy" : ""));
        setGnome(c.mode, c.host, c.port);
        ScopedEnv env("http_proxy", c.environment ? std::optional<QByteArray>(c.environment) : std::nullopt);
        EXPECT_EQ(proxyOfNewSocket(), std::make_pair(c.expectedHost, c.expectedPort));
    }
}

TEST_F(DesktopProxy, ReadingTheDesktopsSettingsStartsNoProcess)
{
    setGnome("manual", "gnome.example", 8081);
    NetworkPreferences::readDesktop();
    EXPECT_FALSE(QFile::exists(bin.filePath("started"))) << "a hung settings service would hold the window";
}

} // namespace
