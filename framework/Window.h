#pragma once
#include "Control.h"
#include "PropertyStream.h"
#include "Ref.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>

class QMainWindow;
class QWidget;
class MenuBar;
class WindowWidget;

// A top-level window. Its size is the layer's own record of the content area (menu bar excluded), so the
// controls' layout never depends on when the window manager answers. Classes are known by name
// ("Parlora.Parlora"); a class's open window is found with _GetImplicitWindow.
class Window : public QObject {
    Q_OBJECT
public:
    explicit Window(const QString& className);
    ~Window() override;

    const QString& className() const { return m_className; }

    // Builds the window: Layout, CreateControls, shown when Visible, then the controls' and the window's Open.
    void Constructor();
    virtual void Layout() {}
    virtual void CreateControls() {}
    virtual void Event_Open() {}
    virtual void Event_Close() {}
    virtual bool Event_KeyDown(const QString& key) { (void)key; return false; }
    virtual bool Event_MouseDown(int x, int y) { (void)x; (void)y; return false; }

    void _SetProperties(const QByteArray& stream);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int MinWidth() const { return m_minWidth; }
    int MinHeight() const { return m_minHeight; }
    int MaxWidth() const { return m_maxWidth; }
    int MaxHeight() const { return m_maxHeight; }
    void setWidth(int v);
    void setHeight(int v);
    void setMinWidth(int v);
    void setMinHeight(int v);
    void setMaxWidth(int v);
    void setMaxHeight(int v);
    QString Title() const { return m_title; }
    void setTitle(const QString& title);
    bool Visible() const { return m_visible; }
    void setVisible(bool visible);
    bool Resizeable() const { return m_resizeable; }

    void Show();
    void Close();
    void Minimize();
    bool isMinimized() const;
    bool isOpen() const { return m_open; }
    int ControlCount() const { return m_open ? int(m_controls.size()) : 0; }
    void setMenuBar(MenuBar* bar);
    MenuBar* menuBar() const { return m_menuBar; }

    // Controls, registered and found by name.
    void _AddControl(const QString& name, Control* control);
    Control* RuntimeWindowControlByName(const QString& name) const;
    template <class T>
    Ref<T> control(const QString& name) const
    {
        return Ref<T>(qobject_cast<T*>(RuntimeWindowControlByName(name)));
    }
    const QList<Control*>& controls() const { return m_controls; }

    QWidget* contentWidget() const;
    QMainWindow* nativeWindow() const;

    static Window* _GetImplicitWindow(const QString& className);
    // The window a global accessor names: the class's open window, else a new one, constructed.
    template <class T>
    static T* ImplicitInstance(const QString& className)
    {
        if (Window* open = _GetImplicitWindow(className))
            return static_cast<T*>(open);
        auto* window = new T;
        window->Constructor();
        return window;
    }
    static QList<Window*> openWindows();
    static Window* Frontmost(); // the frontmost open window, or nullptr
    // Whether the application quits once no open window is visible, by whatever path the last one went.
    static void setQuitWhenLastGoes(bool quit);

    // Called by the native window.
    void userResized(const QSize& contentSize);
    void userClosed();
    void keyPressed(const QString& key);
    void mousePressed(int x, int y);

private slots:
    void releaseIfIdle();

private:
    void build();
    void takeDown(); // off the screen and out of the register; gone once its controls are idle
    void resizeTo(int width, int height); // logical change first, then the native window follows
    void syncNativeLimits();
    void syncNativeSize();

    QString m_className;
    WindowWidget* m_native = nullptr;
    QList<Control*> m_controls;
    QList<Control*> m_closedControls; // controls that go on working after the window closed (sockets)
    MenuBar* m_menuBar = nullptr;
    int m_width = 100, m_height = 100;
    int m_minWidth = 64, m_minHeight = 64, m_maxWidth = 32000, m_maxHeight = 32000;
    QString m_title;
    bool m_visible = true;
    bool m_resizeable = true;
    bool m_open = true;
    bool m_constructed = false;
    QSize m_pendingNativeSize;
};

// The window's key as the program sees it: one character; Escape and the arrow keys as codes 27 to 31.
QString KeyText(int qtKey, const QString& text);
