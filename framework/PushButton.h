#pragma once
#include "Control.h"

#include <QPushButton>

class QShortcut;

// A push button. A click raises Action. The default button is also pressed by Return or Enter, the
// cancel button by Escape, anywhere in its window, while the button is enabled and shown.
class PushButton : public Control {
    Q_OBJECT
public:
    PushButton();
    QWidget* widget() const override { return m_button; }

    QString Caption() const { return m_button->text(); }
    void setCaption(const QString& caption) { m_button->setText(caption); }
    bool Default() const { return m_default; }
    void setDefault(bool value);
    bool Cancel() const { return m_cancel; }
    void setCancel(bool value);

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;
    void widgetAttached() override;
    bool captioned() const override { return true; }

private:
    void syncKeys();
    void pressFromKey();
    QPushButton* m_button;
    bool m_default = false, m_cancel = false;
    QList<QShortcut*> m_defaultKeys; // Return, Enter
    QShortcut* m_cancelKey = nullptr; // Escape
};
