#include "OwnerClipboard.h"
#include "ClipboardLimits.h"
#include "Report.h"

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>

namespace Platform {

using ClipboardLimits::kAnswerTime;
using ClipboardLimits::kMaxBytes;
using ClipboardLimits::kTotalTime;

namespace {
bool ownedByUs(bool primary)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return primary ? clipboard->ownsSelection() : clipboard->ownsClipboard();
}

std::optional<QString> fromQt(bool primary)
{
    return QGuiApplication::clipboard()->text(primary ? QClipboard::Selection : QClipboard::Clipboard);
}
} // namespace

QString OwnerClipboard::text() { return read().value_or(QString()); }

std::optional<QString> OwnerClipboard::read() { return readFromOwner(false); }

std::optional<QString> OwnerClipboard::readSelection() { return readFromOwner(true); }

void OwnerClipboard::readLater(std::function<void(std::optional<QString>)> done)
{
    if (ownedByUs(false) || m_reads.busy() || !canAsk(false))
        return done(read());
    start(false, std::move(done));
}

void OwnerClipboard::endReads()
{
    stopAsking();
    m_reads.join();
}

void OwnerClipboard::start(bool primary, std::function<void(std::optional<QString>)> done)
{
    m_reads.start([this, primary, done = std::move(done)]() -> std::function<void()> {
        OwnerRead result = ask(primary);
        return [primary, result = std::move(result), done] { done(answer(primary, result)); };
    });
}

std::optional<QString> OwnerClipboard::answer(bool primary, const OwnerRead& result)
{
    const char* area = primary ? "primary selection" : "clipboard";
    const QString outcome = QLatin1String(primary ? "nothing was pasted" : "the clipboard counts as unchanged");
    switch (result.outcome) {
    case OwnerOutcome::Text: return result.text;
    case OwnerOutcome::NoText: return QString(); // a picture, or anything else that is not text
    case OwnerOutcome::Stopped: return std::nullopt;
    case OwnerOutcome::NoAnswer:
        Report::say(area, QStringLiteral("the owner did not answer within %1 s; %2")
                              .arg(std::chrono::duration<double>(kAnswerTime).count()).arg(outcome));
        break;
    case OwnerOutcome::TooSlow:
        Report::say(area, QStringLiteral("the owner did not finish within %1 s; %2")
                              .arg(std::chrono::duration<double>(kTotalTime).count()).arg(outcome));
        break;
    case OwnerOutcome::TooLarge:
        Report::say(area, QStringLiteral("the owner sent more than %1 MiB; %2").arg(qint64(kMaxBytes >> 20)).arg(outcome));
        break;
    }
    return std::nullopt;
}

std::optional<QString> OwnerClipboard::readFromOwner(bool primary)
{
    // What Parlora itself put there, Qt hands over without asking anyone.
    if (ownedByUs(primary))
        return fromQt(primary);
    // A paste typed while an activation waits for the owner finds the reader busy: it pastes nothing
    // rather than wait behind the same owner.
    if (m_reads.busy())
        return std::nullopt;
    if (!canAsk(primary))
        return fromQt(primary);
    std::optional<QString> text;
    start(primary, [&text](std::optional<QString> result) { text = std::move(result); });
    // Program handlers that come meanwhile wait in the dispatcher: the caller is one. When the application
    // quits first, the read is stopped and counts as no answer.
    m_reads.wait([this] { stopAsking(); });
    return text;
}

} // namespace Platform
