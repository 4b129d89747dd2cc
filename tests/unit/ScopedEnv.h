/*
 * Remembers the variable's earlier value and whether it existed, then on scope exit puts that
 * value back or removes the variable again.
 */
#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <optional>

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name's text must outlive the object.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};
