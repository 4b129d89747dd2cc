#pragma once
#include "Async.h"
#include "Services.h"

#include <QString>
#include <functional>
#include <optional>

namespace Platform {

// How one read from the clipboard's (or the primary selection's) owner ended.
enum class OwnerOutcome { Text, NoText, NoAnswer, TooSlow, TooLarge, Stopped };

struct OwnerRead {
    OwnerOutcome outcome = OwnerOutcome::NoAnswer;
    QString text;
};

// A desktop clipboard whose owner is asked on a worker thread, within the bounds of ClipboardLimits.h, while
// the event loop runs on: the X11 selection and the Wayland offer share this shape. readLater answers on the
// event loop's thread and holds nothing meanwhile; read and readSelection wait in a nested loop (painting and
// typing go on; program handlers wait, the caller being one). What Parlora itself put on the clipboard, and a
// desktop the back end cannot ask, come from Qt. An owner past a bound is reported once per read on stderr.
class OwnerClipboard : public ClipboardService {
public:
    QString text() override;
    std::optional<QString> read() override;
    std::optional<QString> readSelection() override;
    void readLater(std::function<void(std::optional<QString>)> done) override;

protected:
    // Whether the owner of that selection can be asked at all (a connection, a device to ask through).
    virtual bool canAsk(bool primary) = 0;
    // The read itself, on the worker thread, one at a time.
    virtual OwnerRead ask(bool primary) = 0;
    // Makes a running ask return Stopped at once; callable from any thread.
    virtual void stopAsking() = 0;
    // Each back end's destructor calls this first: no worker may outlive what it asks through.
    void endReads();

private:
    void start(bool primary, std::function<void(std::optional<QString>)> done);
    std::optional<QString> readFromOwner(bool primary);
    static std::optional<QString> answer(bool primary, const OwnerRead& result);

    Async::OffUiJob m_reads; // one read at a time, its answer handed to the event loop
};

} // namespace Platform
