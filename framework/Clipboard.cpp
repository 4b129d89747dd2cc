/*
 * A Clipboard reads the clipboard once, when it is built. It uses the read a live Prepared set
 * aside if there is one, and asks the owner otherwise. The first Clipboard opened becomes the one
 * TextForPaste answers from until it closes.
 */
#include "Clipboard.h"
#include "Services.h"

#include <optional>

namespace {
const Clipboard* g_open = nullptr;
// The outer optional says whether a prepared read exists. The inner one holds that read, empty
// when the owner did not answer.
std::optional<std::optional<QString>> g_prepared;
}

Clipboard::Prepared::Prepared(std::optional<QString> read) { g_prepared.emplace(std::move(read)); }
Clipboard::Prepared::~Prepared() { g_prepared.reset(); }

Clipboard::Clipboard()
{
    std::optional<QString> text;
    if (g_prepared) {
        // The first Clipboard consumes the prepared read, so a later one opened in the same span
        // asks the owner again.
        text = std::move(*g_prepared);
        g_prepared.reset();
    } else {
        text = Platform::clipboard().read();
    }
    m_answered = text.has_value();
    if (text)
        m_text = std::move(*text);
    // A nested Clipboard leaves the first one registered.
    if (!g_open)
        g_open = this;
}

Clipboard::~Clipboard() { Close(); }

void Clipboard::Close()
{
    if (!m_open)
        return;
    m_open = false;
    if (g_open == this)
        g_open = nullptr;
}

std::optional<QString> Clipboard::TextForPaste()
{
    if (g_open)
        return g_open->Answered() ? std::optional<QString>(g_open->Text()) : std::nullopt;
    return Platform::clipboard().read();
}
