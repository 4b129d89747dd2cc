// Property streams from arbitrary bytes. The first byte picks what receives the stream: a window, one of
// the control classes (each on a window of its own, so that its widget is placed), or the bare decoder
// with a small type table of its own. The rest of the input is the stream.
// Beyond the sanitizers' checks: a refused stream leaves the receiver as it was, and a stream the bare
// decoder accepts encodes back into one that decodes to the same values.
#include "Exceptions.h"
#include "PropertyReceivers.h"
#include "PropertyStream.h"
#include "Window.h"

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_property_stream: %s\n", what);
    std::abort();
}

// What the program can see of a control; a refused stream must leave all of it as it was.
struct ControlState {
    int left, top, width, height;
    bool visible, enabled, lockLeft, lockTop, lockRight, lockBottom;
    QString helpTag, name;
    int tabIndex;
    bool tabStop;
    bool operator==(const ControlState&) const = default;
    static ControlState of(const Control& c)
    {
        return {c.Left(),     c.Top(),      c.Width(),     c.Height(),     c.Visible(), c.Enabled(),
                c.LockLeft,   c.LockTop,    c.LockRight,   c.LockBottom,   c.HelpTag(), c.Name(),
                c.TabIndex,   c.TabStop};
    }
};

struct WindowState {
    int width, height, minWidth, minHeight, maxWidth, maxHeight;
    QString title;
    bool visible, resizeable;
    bool operator==(const WindowState&) const = default;
    static WindowState of(const Window& w)
    {
        return {w.Width(), w.Height(), w.MinWidth(), w.MinHeight(), w.MaxWidth(), w.MaxHeight(),
                w.Title(), w.Visible(), w.Resizeable()};
    }
};

// A built window (so that each size the stream sets also goes to the native window), with controls
// locked to every edge and to the far corner, so that each size moves and stretches them.
class ProbeWindow : public Window {
public:
    ProbeWindow() : Window(QStringLiteral("Fuzz.Window")) {}
    void CreateControls() override
    {
        auto* area = new TextArea;
        _AddControl(QStringLiteral("Area"), area);
        area->LockLeft = area->LockTop = area->LockRight = area->LockBottom = true;
        auto* corner = new Canvas;
        _AddControl(QStringLiteral("Corner"), corner);
        corner->LockRight = corner->LockBottom = true;
    }
};

void applyToWindow(const QByteArray& stream)
{
    ProbeWindow window;
    window.setVisible(false); // built, never shown: showing costs much and tells nothing here
    window.Constructor();
    const WindowState before = WindowState::of(window);
    try {
        window._SetProperties(stream);
    } catch (const PropertyStreamException&) {
        if (!(WindowState::of(window) == before))
            fail("a refused window stream changed the window");
    }
}

void applyToControl(size_t kind, const QByteArray& stream)
{
    Window window(QStringLiteral("Fuzz.Window"));
    Control* control = fuzz::kControlClasses[kind].make();
    window._AddControl(QStringLiteral("Probe"), control);
    const ControlState before = ControlState::of(*control);
    try {
        control->_SetProperties(stream);
    } catch (const PropertyStreamException&) {
        if (!(ControlState::of(*control) == before))
            fail("a refused control stream changed the control");
    }
}

const PropertyType* bareTypeOf(const QString& name)
{
    static const PropertyType integer = PropertyType::Integer, boolean = PropertyType::Boolean,
                              color = PropertyType::Color, text = PropertyType::Text;
    if (name == u"Left" || name == u"I")
        return &integer;
    if (name == u"Visible" || name == u"B")
        return &boolean;
    if (name == u"BackColor" || name == u"C")
        return &color;
    if (name == u"Title" || name == u"T" || name.isEmpty())
        return &text;
    return nullptr;
}

bool sameValues(const QList<DecodedProperty>& a, const QList<DecodedProperty>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value)
            return false;
    return true;
}

void decodeBare(const QByteArray& stream)
{
    QList<DecodedProperty> decoded;
    try {
        decoded = DecodePropertyStream(stream, bareTypeOf);
    } catch (const PropertyStreamException&) {
        return;
    }
    PropertyStream again;
    for (const auto& property : decoded) {
        const QByteArray name = property.name.toUtf8();
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, qint32>)
                    again.integer(name.constData(), value);
                else if constexpr (std::is_same_v<V, bool>)
                    again.boolean(name.constData(), value);
                else if constexpr (std::is_same_v<V, Color>)
                    again.color(name.constData(), (quint32(value.red) << 16) | (quint32(value.green) << 8) | value.blue);
                else
                    again.text(name.constData(), value);
            },
            property.value);
    }
    QList<DecodedProperty> redecoded;
    try {
        redecoded = DecodePropertyStream(again.bytes(), bareTypeOf);
    } catch (const PropertyStreamException&) {
        fail("a re-encoded stream was refused");
    }
    if (!sameValues(decoded, redecoded))
        fail("a re-encoded stream decoded to other values");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's warnings about sizes it cannot take would drown the fuzzer's own output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Kept for the whole run and never destroyed: Qt's caches stay reachable from it, so the leak check at
    // exit does not report them.
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const size_t pick = data[0] % (fuzz::kBarePick + 1);
    if (pick == fuzz::kWindowPick)
        applyToWindow(stream);
    else if (pick == fuzz::kBarePick)
        decodeBare(stream);
    else
        applyToControl(pick - 1, stream);
    // Deferred deletions (a closed loader, a replaced widget) happen here, inside this input's run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
