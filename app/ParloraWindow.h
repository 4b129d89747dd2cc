#pragma once
#include "Controls.h"
#include "Window.h"

namespace parlora {

// The volume's bounds and step, the same for the arrow keys and the menu commands.
constexpr double kVolumeFloor = 0.0;
constexpr double kVolumeCeiling = 100.0;
constexpr qint32 kVolumeStep = 5;

// The main window: the clipboard text, Play and Stop in two sizes, the volume row and the layout toggle.
class Parlora : public Window {
    Q_OBJECT
public:
    Parlora();

    void Layout() override;
    void CreateControls() override;
    void _CreateControls0();

    // Control handlers.
    void ClipboardText_GotFocus(TextArea* me);
    void SpeakThread_Run(Thread* me);
    bool BigPlayCanvas_MouseDown(Canvas* me, int x, int y);
    bool BigStopCanvas_MouseDown(Canvas* me, int x, int y);
    void VolumeSlider_ValueChanged(Slider* me);
    void Mute_Action(CheckBox* me);
    bool LittleStopCanvas_MouseDown(Canvas* me, int x, int y);
    bool LittlePlayCanvas_MouseDown(Canvas* me, int x, int y);
    void Toggle_Action(DisclosureTriangle* me);

    // Window events.
    bool Event_KeyDown(const QString& key) override;
    void Event_Open() override;
    void Event_Close() override;

    // The controls, found by name at every use.
    Ref<TextArea> ClipboardText() const { return control<TextArea>(QStringLiteral("ClipboardText")); }
    Ref<Thread> SpeakThread() const { return control<Thread>(QStringLiteral("SpeakThread")); }
    Ref<TextArea> tempClipArea() const { return control<TextArea>(QStringLiteral("tempClipArea")); }
    Ref<Canvas> BigPlayCanvas() const { return control<Canvas>(QStringLiteral("BigPlayCanvas")); }
    Ref<Canvas> BigStopCanvas() const { return control<Canvas>(QStringLiteral("BigStopCanvas")); }
    Ref<Slider> VolumeSlider() const { return control<Slider>(QStringLiteral("VolumeSlider")); }
    Ref<CheckBox> Mute() const { return control<CheckBox>(QStringLiteral("Mute")); }
    Ref<Canvas> LittleStopCanvas() const { return control<Canvas>(QStringLiteral("LittleStopCanvas")); }
    Ref<Canvas> LittlePlayCanvas() const { return control<Canvas>(QStringLiteral("LittlePlayCanvas")); }
    Ref<DisclosureTriangle> Toggle() const { return control<DisclosureTriangle>(QStringLiteral("Toggle")); }
    Ref<StaticText> Percent() const { return control<StaticText>(QStringLiteral("Percent")); }

    // The window's property stream, as Layout applies it.
    static QByteArray WindowStream();
    // A control's property stream, by the control's name.
    static QByteArray ControlStream(const QString& name);

private:
    void Play();
    void Stop();
    // Brings the slider, its label and the check box to the system's volume and mute.
    void ShowSystemVolume();
};

} // namespace parlora

// The open main window, or a new one when none is open.
parlora::Parlora* Parlora();
