#pragma once
#include "Controls.h"
#include "Window.h"

namespace parlora {

// The About window: icon, name, version line, copyright and two links. It is also the start-up splash.
class WinAbout : public Window {
    Q_OBJECT
public:
    WinAbout();

    void Layout() override;
    void CreateControls() override;
    void _CreateControls0();

    // Control handlers.
    void Canvas1_Open(Canvas* me);
    void StatAppName_Open(StaticText* me);
    void DateModified_Open(StaticText* me);
    void StatAppCopyright_Open(StaticText* me);
    bool StaticText2_MouseDown(StaticText* me, int x, int y);
    void StaticText2_MouseEnter(StaticText* me);
    bool StaticText3_MouseDown(StaticText* me, int x, int y);
    void StaticText3_MouseEnter(StaticText* me);

    // Window events.
    bool Event_MouseDown(int x, int y) override;
    void Event_Open() override;

    // The controls, found by name at every use.
    Ref<Canvas> Canvas1() const { return control<Canvas>(QStringLiteral("Canvas1")); }
    Ref<StaticText> StatAppName() const { return control<StaticText>(QStringLiteral("StatAppName")); }
    Ref<StaticText> DateModified() const { return control<StaticText>(QStringLiteral("DateModified")); }
    Ref<StaticText> StatAppCopyright() const { return control<StaticText>(QStringLiteral("StatAppCopyright")); }
    Ref<StaticText> StaticText2() const { return control<StaticText>(QStringLiteral("StaticText2")); }
    Ref<StaticText> StaticText3() const { return control<StaticText>(QStringLiteral("StaticText3")); }

    // The window's property stream, as Layout applies it, and a control's by name.
    static QByteArray WindowStream();
    static QByteArray ControlStream(const QString& name);

    // The links the two labels open.
    static QString MailLink();
    static QString WebLink();
};

} // namespace parlora

// The open About window, or a new one when none is open.
parlora::WinAbout* WinAbout();
