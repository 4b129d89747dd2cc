#include "Clipboard.h"
#include "Services.h"

namespace {
const Clipboard* g_open = nullptr;
}

Clipboard::Clipboard() : m_text(Platform::clipboard().text())
{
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

QString Clipboard::TextForPaste() { return g_open ? g_open->Text() : Platform::clipboard().text(); }
