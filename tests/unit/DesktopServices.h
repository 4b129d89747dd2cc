#pragma once
// The real services of the private test desktop (tests/services.py names them in its environment). A test of
// a real back end that finds its service missing skips when run elsewhere, and fails inside that desktop
// (PARLORA_SERVICES=1), where the service must be there. Such tests carry the `desktop` label
// (tests/CMakeLists.txt); one that ctest runs under another label fails, so none skips unseen among the pure
// unit tests.
#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

// Returns from the calling test (or its SetUp) unless the environment variable names the service.
#define PARLORA_REQUIRE_DESKTOP_SERVICE(variable)                                                                 \
    do {                                                                                                          \
        const QByteArray label_ = qgetenv("PARLORA_TEST_LABEL");                                                  \
        if (!label_.isEmpty() && label_ != "desktop")                                                            \
            FAIL() << "a test of the desktop's real services runs under the desktop label, not " << label_.constData(); \
        if (qEnvironmentVariableIsEmpty(variable)) {                                                              \
            if (qgetenv("PARLORA_SERVICES") == "1")                                                               \
                FAIL() << variable << " is not set inside the test desktop: its service is missing";              \
            GTEST_SKIP() << variable << " is not set: run under `python3 tests/services.py run --`";              \
        }                                                                                                         \
    } while (false)
