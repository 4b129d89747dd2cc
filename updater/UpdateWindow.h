#pragma once
#include "Window.h"

namespace parlora {

// The window that offers an update, downloads its installer and starts it.
class UpdateWindow : public Window {
    Q_OBJECT
public:
    UpdateWindow();
    void Init(const QString& version, const QString& notesURL, const QString& downloadURL, qint32 length,
              const QString& checksum);
};

} // namespace parlora

// The open update window, or a new, hidden one.
parlora::UpdateWindow* UpdateWindow();
