#pragma once
#include "Control.h"
#include "Picture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QCheckBox>
#include <QToolButton>

class CanvasWidget;
class LabelWidget;

// Multi-line text area.
// Its whole text is kept as a string beside the document, so reading it costs nothing until the document
// changes under it (the user's edits). A hidden, disabled area, which nobody sees or types into, keeps only
// that string and fills its document when it is shown, enabled or handed out through edit().
// Qt lays out a paragraph whole whenever any of it shows, so the document holds a long paragraph as a run of
// short blocks (read, selected and copied as the one paragraph), and a large text goes in slice by slice.
class TextArea : public Control {
    Q_OBJECT
public:
    TextArea();
    QWidget* widget() const override { return m_edit; }
    QPlainTextEdit* edit() const;

    QString Text() const;
    void setText(const QString& text);
    void Paste(); // the clipboard's text at the insertion point, also when hidden or disabled
    // The same with a clipboard read made already (nothing: its owner did not answer, and nothing changes).
    void Insert(const std::optional<QString>& answered);
    void SelectAll();
    int SelStart() const;
    int SelLength() const;
    void setSelection(int start, int length);
    bool ReadOnly() const { return m_edit->isReadOnly(); }

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColors();
    bool defers() const;
    void fillDocument() const;
    bool fillsInSlices(const QString& text) const;
    void startFilling(const QString& text, bool cursorAtEnd) const;
    void fillStep() const;
    void finishFilling(bool rest) const;
    void insertShown(QTextCursor& cursor, const QString& text, bool continues) const;
    void setShown(const QString& text) const;
    void markContinuing(int start, const QList<qsizetype>& continuing) const;
    QString documentText() const;
    int toTextPosition(int documentPosition) const;
    int toDocumentPosition(int textPosition) const;
    void selectDocument(int start, int length) const;
    void knowText(const QString& text) const;

    QPlainTextEdit* m_edit;
    mutable QString m_text;          // the whole text, while m_textKnown
    mutable bool m_textKnown = true; // an empty area's text is known
    mutable bool m_ownChange = false;
    mutable bool m_deferred = false; // the document is not filled: m_text is the text, m_insertionPoint the cursor
    mutable qsizetype m_insertionPoint = 0;
    mutable bool m_softBlocks = false; // the document holds long paragraphs as runs of blocks
    mutable bool m_filling = false; // a large text is going into the document in slices: m_text is the text
    mutable QString m_fillSource;   // the text as given (m_text: as it reads back)
    mutable qsizetype m_filled = 0; // how much of it is in
    mutable bool m_fillReadOnly = false;
    mutable int m_fillSelStart = 0, m_fillSelLength = 0; // the selection it gets once it is all in
    QColor m_textColor, m_backColor; // invalid: the desktop's
    bool m_hideSelection = false;
};

// A surface that shows its backdrop picture and reports clicks.
class Canvas : public Control {
    Q_OBJECT
public:
    Canvas();
    QWidget* widget() const override;
    PicturePtr Backdrop() const { return m_backdrop; }
    void setBackdrop(PicturePtr picture);
    void mouseDown(int x, int y); // from the widget

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;

private:
    CanvasWidget* m_widget;
    PicturePtr m_backdrop;
};

// A horizontal slider. Setting Value from code raises ValueChanged, as the user's change does.
class Slider : public Control {
    Q_OBJECT
public:
    Slider();
    QWidget* widget() const override { return m_slider; }
    int Value() const { return m_value; }
    void setValue(int value);
    int Minimum() const { return m_slider->minimum(); }
    int Maximum() const { return m_slider->maximum(); }
    void setMinimum(int v);
    void setMaximum(int v);

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;

private:
    QSlider* m_slider;
    int m_value = 0;
};

// A check box. Setting Value from code raises Action, as the user's click does.
class CheckBox : public Control {
    Q_OBJECT
public:
    CheckBox();
    QWidget* widget() const override { return m_box; }
    bool Value() const { return m_value; }
    void setValue(bool value);
    QString Caption() const { return m_box->text(); }

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;
    bool captioned() const override { return true; }

private:
    QCheckBox* m_box;
    bool m_value = false;
};

// The triangle that shows or hides part of a window: True is expanded. Setting Value raises Action.
class DisclosureTriangle : public Control {
    Q_OBJECT
public:
    DisclosureTriangle();
    QWidget* widget() const override { return m_button; }
    bool Value() const { return m_value; }
    void setValue(bool value);

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;

private:
    void showValue();
    QToolButton* m_button;
    bool m_value = false;
};

// The system's cursors a control can show while the pointer is over it.
namespace Cursors {
inline constexpr Qt::CursorShape FingerPointer = Qt::PointingHandCursor;
}

// A label.
class StaticText : public Control {
    Q_OBJECT
public:
    StaticText();
    QWidget* widget() const override;
    QString Text() const;
    void setText(const QString& text);
    double TextSize() const { return m_textSize; }
    void setTextSize(double points);
    bool Bold() const;
    Color TextColor() const { return m_textColor; }
    int TextAlign() const { return m_textAlign; }
    Qt::CursorShape MouseCursor() const;
    void setMouseCursor(Qt::CursorShape cursor);
    // From the widget.
    bool mouseDown(int x, int y);
    void mouseEnter();

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;
    bool captioned() const override { return true; } // named by its text

private:
    void applyFont();
    LabelWidget* m_label;
    double m_textSize = 0; // 0: the font's own size
    Color m_textColor;
    int m_textAlign = 0;
    QString m_fontName; // the framework's font name; empty: "System"
    bool m_bold = false, m_italic = false, m_underline = false;
};

// A cooperative thread object. Nothing starts it by itself; Run raises its Run event on the caller's thread.
class Thread : public Control {
    Q_OBJECT
public:
    int Priority = 5;
    int StackSize = 0;
    void Run() { raise<void>(QStringLiteral("Run")); }

protected:
    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;
};

// Handler types, for binding.
using ControlHandler = std::function<void(Control*)>;
using MouseHandler = std::function<bool(Control*, int, int)>;
