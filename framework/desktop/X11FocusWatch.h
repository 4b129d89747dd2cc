#pragma once
#include <QAbstractNativeEventFilter>
#include <memory>

namespace Platform {

// Follows the X server's focus on a connection and a thread of its own and calls `returned` on the event loop each
// time the focus comes back to one of the program's windows from another program's. To be installed as the
// application's native event filter (it learns of each window as it maps). Nothing where the session is not X11 or
// the watch cannot start: the caller then goes by Qt's application state.
std::unique_ptr<QAbstractNativeEventFilter> startX11FocusWatch(void (*returned)());

} // namespace Platform
