#include "Controls.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "Services.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {
using T = PropertyType;
using Table = PropertyTable<Control>;

template <class C>
C& as(Control& c) { return static_cast<C&>(c); }

QColor ToQColor(Color c) { return QColor(c.red, c.green, c.blue); }

const std::type_index kPlain = typeid(std::function<void(Control*)>);
const std::type_index kMouse = typeid(std::function<bool(Control*, int, int)>);
} // namespace

// ---- TextArea ----

namespace {
// The characters the document stores or gives back in another form (a carriage return, the Unicode line and
// paragraph separators, a no-break space, the frame marks). A text without them reads back exactly as given.
bool readsBackUnchanged(const QString& text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    // Texts run to megabytes: blocks without a carriage return or a character from U+00A0 up pass at a glance.
    constexpr qsizetype kBlock = 64;
    for (qsizetype start = 0; start < size; start += kBlock) {
        const qsizetype end = std::min(size, start + kBlock);
        bool suspect = false;
        for (qsizetype i = start; i < end; ++i)
            suspect |= (begin[i] == u'\r') | (begin[i] >= 0xA0);
        if (!suspect)
            continue;
        for (qsizetype i = start; i < end; ++i) {
            const char16_t u = begin[i];
            if (u == u'\r' || u == 0xA0 || u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1)
                return false;
        }
    }
    return true;
}
} // namespace

namespace {
// A large text goes into the document in slices, one per turn of the event loop, so that the window answers
// meanwhile (50 MB of lines in one piece: 4 s). A slice ends at a line's end.
constexpr qsizetype kSliceLength = qsizetype(1) << 20;

// The text as Qt's plain text gives it back: line ends and separators as line breaks, a no-break space as a
// space (the characters readsBackUnchanged looks for).
QString plainForm(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == u'\r') {
            plain += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) {
            plain += u'\n';
        } else {
            plain += u == 0xA0 ? QChar(u' ') : text[i];
        }
    }
    return plain;
}

// Whether a paragraph may be cut before `at`: not inside a surrogate pair, before a combining mark or
// between a carriage return and what follows it.
bool cuttableAt(const QString& text, qsizetype at)
{
    return at >= text.size() || (!text[at].isLowSurrogate() && !text[at].isMark() && text[at - 1] != u'\r');
}

// Qt lays out a paragraph whole, shaping all of it, whenever any of it is shown: a 5 MB line takes 1.6 s,
// 50 MB of words in one paragraph over 10 s. The document therefore holds a long paragraph as a run of
// blocks of at most kLongestBlock characters; every block after the first is marked as continuing its
// paragraph, and the text reads back without the breaks between them. A paragraph is broken after a space
// near the limit where there is one (so it shows as a slightly shorter line).
constexpr qsizetype kLongestBlock = 2000;
constexpr int kContinues = 1; // a block's user state: it continues the paragraph of the block before it

// Where the piece of the paragraph [from, end) that starts at `from` ends.
qsizetype pieceEnd(const QString& text, qsizetype from, qsizetype end)
{
    if (end - from <= kLongestBlock)
        return end;
    const qsizetype limit = from + kLongestBlock;
    for (qsizetype at = limit; at > limit - 200; --at)
        if (text[at - 1] == u' ' && cuttableAt(text, at))
            return at;
    qsizetype at = limit;
    while (at > from + 1 && !cuttableAt(text, at))
        --at;
    return at;
}

// `text` as the document holds it (long paragraphs broken into blocks; `continues`: its first block continues
// the paragraph before it), and where in the document, counted from its start, the continuing blocks start.
QString shownForm(const QString& text, bool continues, QList<qsizetype>* continuing)
{
    bool longParagraph = false;
    for (qsizetype start = 0; start < text.size() && !longParagraph;) {
        qsizetype end = text.indexOf(u'\n', start);
        end = end < 0 ? text.size() : end;
        longParagraph = end - start > kLongestBlock;
        start = end + 1;
    }
    if (!longParagraph && !continues)
        return text;
    QString shown;
    shown.reserve(text.size() + text.size() / (kLongestBlock / 2) + 2);
    qsizetype collapsed = 0; // "\r\n" is one break in the document
    auto softBreak = [&] {
        shown += u'\n';
        continuing->append(shown.size() - collapsed);
    };
    if (continues)
        softBreak();
    for (qsizetype start = 0;;) {
        qsizetype end = text.indexOf(u'\n', start);
        end = end < 0 ? text.size() : end;
        for (qsizetype from = start;;) {
            const qsizetype to = pieceEnd(text, from, end);
            shown += QStringView(text).mid(from, to - from);
            if (to >= end)
                break;
            softBreak();
            from = to;
        }
        if (end >= text.size())
            break;
        if (shown.endsWith(u'\r'))
            ++collapsed;
        shown += u'\n';
        start = end + 1;
    }
    return shown;
}

// Where the slice from `from` ends: at a line's end after about kSliceLength characters, or inside a longer
// line (the next slice then continues its paragraph).
qsizetype sliceEnd(const QString& text, qsizetype from)
{
    if (text.size() - from <= kSliceLength)
        return text.size();
    const qsizetype newline = text.indexOf(u'\n', from + kSliceLength);
    if (newline >= 0 && newline - from <= 2 * kSliceLength)
        return newline + 1;
    qsizetype at = from + kSliceLength;
    while (at > from + 1 && !cuttableAt(text, at))
        --at;
    return at;
}
} // namespace

namespace {
// The editor's own pastes (its keys, its context menu, the middle button) read the desktop's clipboard and
// selection through the layer's reader, which gives up on an owner that does not answer; Qt's would hold
// the window for up to 15 s. Asking whether a paste is possible asks the owner nothing.
class PlainTextEdit : public QPlainTextEdit {
protected:
    bool canInsertFromMimeData(const QMimeData* source) const override
    {
        return fromDesktop(source) || QPlainTextEdit::canInsertFromMimeData(source);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        if (!fromDesktop(source))
            return QPlainTextEdit::insertFromMimeData(source);
        const bool selection = source == QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
        const std::optional<QString> text =
            selection ? Platform::clipboard().readSelection() : Platform::clipboard().read();
        // An owner that did not answer, or a clipboard without text, leaves the text and its selection alone.
        if (text && !text->isEmpty() && !(insertText && insertText(*text)))
            insertPlainText(*text);
    }

    // What a copy, a cut or a drag takes: the selection as the text reads, without the breaks between the
    // blocks of a long paragraph.
    QMimeData* createMimeDataFromSelection() const override
    {
        const std::optional<QString> text = selectedText ? selectedText() : std::nullopt;
        if (!text)
            return QPlainTextEdit::createMimeDataFromSelection();
        auto* data = new QMimeData;
        data->setText(*text);
        return data;
    }

public:
    std::function<bool(const QString&)> insertText; // false: not done
    std::function<std::optional<QString>()> selectedText;

private:
    static bool fromDesktop(const QMimeData* source)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return source
            && (source == clipboard->mimeData(QClipboard::Clipboard)
                || (clipboard->supportsSelection() && source == clipboard->mimeData(QClipboard::Selection)));
    }
};
} // namespace

TextArea::TextArea() : m_edit(new PlainTextEdit)
{
    auto* edit = static_cast<PlainTextEdit*>(m_edit);
    // The editor may outlive its area (it goes with the window's content): then it is a plain editor.
    edit->insertText = [self = QPointer<TextArea>(this)](const QString& text) {
        if (!self)
            return false;
        QTextCursor cursor = self->m_edit->textCursor();
        self->insertShown(cursor, text, false);
        self->m_edit->setTextCursor(cursor);
        return true;
    };
    edit->selectedText = [self = QPointer<TextArea>(this)]() -> std::optional<QString> {
        if (!self || !self->m_softBlocks)
            return std::nullopt;
        const QTextCursor cursor = self->m_edit->textCursor();
        const int start = self->toTextPosition(cursor.selectionStart());
        return self->Text().mid(start, self->toTextPosition(cursor.selectionEnd()) - start);
    };
    m_edit->setTabChangesFocus(true);
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_edit->installEventFilter(this);
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_ownChange)
            m_textKnown = false;
        if (hasHandler(QStringLiteral("TextChange")))
            raiseFromUser(QStringLiteral("TextChange"));
    });
}

bool TextArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::FocusIn)
            raiseFromUser(QStringLiteral("GotFocus"));
        // Shown or enabled, the area is the user's to see and change: its document must hold the text.
        if (event->type() == QEvent::Show || event->type() == QEvent::EnabledChange)
            fillDocument();
    }
    return Control::eventFilter(watched, event);
}

QPlainTextEdit* TextArea::edit() const
{
    fillDocument();
    finishFilling(true);
    return m_edit;
}

// Whether `text`, put into the empty document, goes in slices: a large text that reads back as given (the
// whole text is then known while it goes in), in an area whose changes nobody listens to.
bool TextArea::fillsInSlices(const QString& text) const
{
    return text.size() > kSliceLength && !hasHandler(QStringLiteral("TextChange"));
}

// Puts the first slice of `text` into the document at once and the rest on the next turns of the event loop.
// Until the last slice is in, the area is read-only and answers for its text and selection from the whole text.
void TextArea::startFilling(const QString& text, bool cursorAtEnd) const
{
    m_fillSource = text;
    m_text = readsBackUnchanged(text) ? text : plainForm(text);
    m_textKnown = true;
    m_filled = sliceEnd(text, 0);
    setShown(text.left(m_filled));
    m_filling = true;
    m_fillReadOnly = m_edit->isReadOnly();
    m_edit->setReadOnly(true);
    m_edit->setUndoRedoEnabled(false);
    m_fillSelStart = cursorAtEnd ? int(m_text.size()) : 0;
    m_fillSelLength = 0;
    if (m_filled >= text.size())
        finishFilling(false);
    else
        QTimer::singleShot(0, this, [this] { fillStep(); });
}

void TextArea::fillStep() const
{
    if (!m_filling)
        return;
    const QString& source = m_fillSource;
    const qsizetype end = sliceEnd(source, m_filled);
    QTextCursor cursor(m_edit->document());
    cursor.movePosition(QTextCursor::End);
    m_ownChange = true;
    insertShown(cursor, source.mid(m_filled, end - m_filled), source[m_filled - 1] != u'\n');
    m_ownChange = false;
    m_filled = end;
    if (m_filled >= source.size())
        finishFilling(false);
    else
        QTimer::singleShot(0, this, [this] { fillStep(); });
}

// Ends the filling: with the rest of the text put in at once (`rest`), or left out because the document's
// text is being replaced.
void TextArea::finishFilling(bool rest) const
{
    if (!m_filling)
        return;
    m_filling = false;
    if (rest && m_filled < m_fillSource.size()) {
        QTextCursor cursor(m_edit->document());
        cursor.movePosition(QTextCursor::End);
        m_ownChange = true;
        insertShown(cursor, m_fillSource.mid(m_filled), m_fillSource[m_filled - 1] != u'\n');
        m_ownChange = false;
    }
    m_fillSource = QString();
    m_edit->setUndoRedoEnabled(true);
    m_edit->setReadOnly(m_fillReadOnly);
    selectDocument(m_fillSelStart, m_fillSelLength);
}

// Puts `text` into the document at the cursor, in place of its selection; long paragraphs as runs of blocks.
void TextArea::insertShown(QTextCursor& cursor, const QString& text, bool continues) const
{
    QList<qsizetype> continuing;
    const QString shown = shownForm(text, continues, &continuing);
    const int start = cursor.selectionStart();
    cursor.insertText(shown);
    markContinuing(start, continuing);
}

// Replaces the document's text.
void TextArea::setShown(const QString& text) const
{
    QList<qsizetype> continuing;
    const QString shown = shownForm(text, false, &continuing);
    m_edit->setPlainText(shown);
    m_softBlocks = false;
    markContinuing(0, continuing);
}

void TextArea::markContinuing(int start, const QList<qsizetype>& continuing) const
{
    QTextDocument* document = m_edit->document();
    for (const qsizetype at : continuing) {
        QTextBlock block = document->findBlock(start + int(at));
        block.setUserState(kContinues);
    }
    m_softBlocks = m_softBlocks || !continuing.isEmpty();
}

// The document's text as it reads: its blocks, with a line break before each that starts a paragraph, in
// the form Qt's plain text gives (a no-break space as a space, separators as line breaks).
QString TextArea::documentText() const
{
    if (!m_softBlocks)
        return m_edit->toPlainText();
    QString text;
    const QTextDocument* document = m_edit->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block != document->begin() && block.userState() != kContinues)
            text += u'\n';
        text += block.text();
    }
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == 0xA0)
            c = u' ';
        else if (u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1)
            c = u'\n';
    }
    return text;
}

// Positions in the text and in the document differ by the breaks between the blocks of a paragraph.
int TextArea::toTextPosition(int documentPosition) const
{
    if (!m_softBlocks)
        return documentPosition;
    int breaks = 0;
    for (QTextBlock block = m_edit->document()->begin().next(); block.isValid() && block.position() <= documentPosition;
         block = block.next())
        breaks += block.userState() == kContinues;
    return documentPosition - breaks;
}

int TextArea::toDocumentPosition(int textPosition) const
{
    if (!m_softBlocks)
        return textPosition;
    int breaks = 0;
    for (QTextBlock block = m_edit->document()->begin().next(); block.isValid(); block = block.next()) {
        if (block.userState() != kContinues)
            continue;
        if (block.position() - breaks - 1 >= textPosition)
            break;
        ++breaks;
    }
    return textPosition + breaks;
}

// Selects in the document what [start, start + length) of the text is.
void TextArea::selectDocument(int start, int length) const
{
    QTextCursor cursor = m_edit->textCursor();
    const int end = m_edit->document()->characterCount() - 1;
    cursor.setPosition(std::clamp(toDocumentPosition(start), 0, end));
    cursor.setPosition(std::clamp(toDocumentPosition(start + length), 0, end), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(cursor);
}

// Only an area nobody can see or type into, and whose changes nobody listens to, keeps its text apart.
bool TextArea::defers() const { return !Visible() && !Enabled() && !hasHandler(QStringLiteral("TextChange")); }

void TextArea::fillDocument() const
{
    if (!m_deferred)
        return;
    m_deferred = false;
    m_ownChange = true;
    setShown(m_text);
    selectDocument(int(m_insertionPoint), 0);
    m_ownChange = false;
}

// Called after a change of our own: the text is known without asking the document when it reads back as given.
void TextArea::knowText(const QString& text) const
{
    m_textKnown = readsBackUnchanged(text);
    if (m_textKnown)
        m_text = text;
}

QString TextArea::Text() const
{
    if (!m_textKnown) {
        m_text = documentText();
        m_textKnown = true;
    }
    return m_text;
}

void TextArea::setText(const QString& text)
{
    if (defers() && readsBackUnchanged(text)) {
        m_deferred = true;
        m_text = text;
        m_textKnown = true;
        m_insertionPoint = 0;
        return;
    }
    fillDocument();
    finishFilling(false);
    m_ownChange = true;
    if (fillsInSlices(text))
        startFilling(text, false);
    else
        setShown(text);
    m_ownChange = false;
    if (!m_filling)
        knowText(text);
}


void TextArea::Paste() { Insert(Clipboard::TextForPaste()); }

void TextArea::Insert(const std::optional<QString>& answered)
{
    if (!answered)
        return;
    const QString& pasted = *answered;
    if (m_deferred && defers() && readsBackUnchanged(pasted)) {
        if (m_text.isEmpty())
            m_text = pasted; // shared, not copied
        else
            m_text.insert(m_insertionPoint, pasted);
        m_insertionPoint += pasted.size();
        return;
    }
    fillDocument();
    finishFilling(true);
    // The whole text is known afterwards only when the paste went into an empty area (which has no selection).
    const bool wasEmpty = m_edit->document()->isEmpty();
    m_ownChange = true;
    if (wasEmpty && fillsInSlices(pasted)) {
        startFilling(pasted, true);
    } else {
        QTextCursor cursor = m_edit->textCursor();
        insertShown(cursor, pasted, false);
        m_edit->setTextCursor(cursor);
    }
    m_ownChange = false;
    if (m_filling)
        return;
    if (wasEmpty)
        knowText(pasted);
    else
        m_textKnown = false;
}

void TextArea::SelectAll()
{
    fillDocument();
    if (m_filling) {
        m_fillSelStart = 0;
        m_fillSelLength = int(m_text.size());
    }
    m_edit->selectAll();
}

int TextArea::SelStart() const
{
    if (m_deferred)
        return int(m_insertionPoint);
    if (m_filling)
        return m_fillSelStart;
    return toTextPosition(m_edit->textCursor().selectionStart());
}

int TextArea::SelLength() const
{
    if (m_deferred)
        return 0;
    if (m_filling)
        return m_fillSelLength;
    const QTextCursor cursor = m_edit->textCursor();
    return toTextPosition(cursor.selectionEnd()) - toTextPosition(cursor.selectionStart());
}


void TextArea::setSelection(int start, int length)
{
    fillDocument();
    if (m_filling) {
        const int end = int(m_text.size());
        m_fillSelStart = std::clamp(start, 0, end);
        m_fillSelLength = std::clamp(start + length, 0, end) - m_fillSelStart;
        return;
    }
    selectDocument(start, length);
}

// The area's own colours over the desktop's; a hidden selection takes the background's colours whenever the
// area lacks the focus (the text control draws an unfocused selection in the inactive highlight colours).
void TextArea::applyColors()
{
    QPalette palette; // only the roles set here: the rest stay the desktop's
    if (m_textColor.isValid())
        palette.setColor(QPalette::Text, m_textColor);
    if (m_backColor.isValid())
        palette.setColor(QPalette::Base, m_backColor);
    m_edit->setPalette(palette);
    if (m_hideSelection) {
        const QPalette shown = m_edit->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight, shown.color(QPalette::Inactive, QPalette::Base));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, shown.color(QPalette::Inactive, QPalette::Text));
        m_edit->setPalette(palette);
    }
}

const Control::Table& TextArea::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Border", T::Boolean, [](Control& c, const PropertyValue& v) {
             as<TextArea>(c).m_edit->setFrameShape(asBool(v) ? QFrame::StyledPanel : QFrame::NoFrame);
         })
            .add("Multiline", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<TextArea>(c).m_edit->setLineWrapMode(asBool(v) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            })
            .add("ScrollbarHorizontal", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<TextArea>(c).m_edit->setHorizontalScrollBarPolicy(asBool(v) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            })
            .add("ScrollbarVertical", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<TextArea>(c).m_edit->setVerticalScrollBarPolicy(asBool(v) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            })
            .ignored("Styled", T::Boolean) // the areas hold plain text only: the clipboard's text, as spoken
            .add("TextColor", T::Color, [](Control& c, const PropertyValue& v) {
                as<TextArea>(c).m_textColor = ToQColor(asColor(v));
                as<TextArea>(c).applyColors();
            })
            .add("BackColor", T::Color, [](Control& c, const PropertyValue& v) {
                as<TextArea>(c).m_backColor = ToQColor(asColor(v));
                as<TextArea>(c).applyColors();
            })
            .ignored("Format", T::Text) // empty: no display format
            .add("HideSelection", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<TextArea>(c).m_hideSelection = asBool(v);
                as<TextArea>(c).applyColors();
            })
            .add("Text", T::Text, [](Control& c, const PropertyValue& v) { as<TextArea>(c).setText(asText(v)); })
            .ignored("Mask", T::Text) // empty: no input mask
            .add("ReadOnly", T::Boolean, [](Control& c, const PropertyValue& v) { as<TextArea>(c).m_edit->setReadOnly(asBool(v)); })
            .add("LimitText", T::Integer, {}, [](const Control& c, const PropertyValue& v) {
                if (asInt(v) < 0)
                    throw PropertyStreamException(QStringLiteral("LimitText below 0 for '%1'").arg(c.Name()));
            })
            .add("AcceptTabs", T::Boolean, [](Control& c, const PropertyValue& v) { as<TextArea>(c).m_edit->setTabChangesFocus(!asBool(v)); })
            .ignored("Alignment", T::Integer) // 0: the default, left alignment, as plain text areas have it
            .ignored("DataSource", T::Text)   // empty: no data binding
            .ignored("DataField", T::Text);   // empty: no data binding
        addFontProperties(t);
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> TextArea::events() const
{
    return {{QStringLiteral("Open"), kPlain}, {QStringLiteral("GotFocus"), kPlain}, {QStringLiteral("TextChange"), kPlain}};
}

// ---- Canvas ----

class CanvasWidget : public QWidget {
public:
    explicit CanvasWidget(Canvas* owner) : m_owner(owner)
    {
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_owner)
            return;
        if (const PicturePtr picture = m_owner->Backdrop()) {
            QPainter painter(this);
            painter.drawImage(0, 0, picture->Image);
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_owner)
            m_owner->mouseDown(int(event->position().x()), int(event->position().y()));
    }

private:
    QPointer<Canvas> m_owner;
};

Canvas::Canvas() : m_widget(new CanvasWidget(this)) {}
QWidget* Canvas::widget() const { return m_widget; }

void Canvas::setBackdrop(PicturePtr picture)
{
    m_backdrop = std::move(picture);
    m_widget->update();
}

void Canvas::mouseDown(int x, int y) { raiseFromUser<bool>(QStringLiteral("MouseDown"), x, y); }

const Control::Table& Canvas::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("AcceptFocus", T::Boolean, [](Control& c, const PropertyValue& v) {
             c.widget()->setFocusPolicy(asBool(v) ? Qt::StrongFocus : Qt::NoFocus);
         })
            .ignored("AcceptTabs", T::Boolean)      // False: Tab moves the focus on, as Qt does anyway
            .ignored("DoubleBuffer", T::Boolean)    // Qt buffers every widget's painting
            .ignored("EraseBackground", T::Boolean); // True: the window's background shows under the picture
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> Canvas::events() const
{
    return {{QStringLiteral("Open"), kPlain}, {QStringLiteral("MouseDown"), kMouse}, {QStringLiteral("MouseEnter"), kPlain}};
}

// ---- Slider ----

Slider::Slider() : m_slider(new QSlider(Qt::Horizontal))
{
    m_slider->setFocusPolicy(Qt::StrongFocus);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (value == m_value)
            return;
        m_value = value;
        raiseFromUser(QStringLiteral("ValueChanged"));
    });
}

void Slider::setValue(int value)
{
    m_value = std::clamp(value, m_slider->minimum(), std::max(m_slider->minimum(), m_slider->maximum()));
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(m_value);
    }
    raise<void>(QStringLiteral("ValueChanged"));
}

void Slider::setMinimum(int v)
{
    const QSignalBlocker blocker(m_slider);
    m_slider->setMinimum(v);
    m_value = m_slider->value();
}

void Slider::setMaximum(int v)
{
    const QSignalBlocker blocker(m_slider);
    m_slider->setMaximum(v);
    m_value = m_slider->value();
}

const Control::Table& Slider::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Minimum", T::Integer, [](Control& c, const PropertyValue& v) { as<Slider>(c).setMinimum(asInt(v)); })
            .add("Maximum", T::Integer, [](Control& c, const PropertyValue& v) { as<Slider>(c).setMaximum(asInt(v)); })
            .add("Value", T::Integer, [](Control& c, const PropertyValue& v) { as<Slider>(c).setValue(asInt(v)); })
            .add("LineStep", T::Integer, [](Control& c, const PropertyValue& v) { as<Slider>(c).m_slider->setSingleStep(asInt(v)); })
            .add("PageStep", T::Integer, [](Control& c, const PropertyValue& v) { as<Slider>(c).m_slider->setPageStep(asInt(v)); })
            .add("LiveScroll", T::Boolean, [](Control& c, const PropertyValue& v) { as<Slider>(c).m_slider->setTracking(asBool(v)); })
            .add("TickStyle", T::Integer, [](Control& c, const PropertyValue& v) {
                as<Slider>(c).m_slider->setTickPosition(asInt(v) == 0 ? QSlider::NoTicks : QSlider::TicksBelow);
            });
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> Slider::events() const
{
    return {{QStringLiteral("Open"), kPlain}, {QStringLiteral("ValueChanged"), kPlain}};
}

// ---- CheckBox ----

CheckBox::CheckBox() : m_box(new QCheckBox)
{
    connect(m_box, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked == m_value)
            return;
        m_value = checked;
        raiseFromUser(QStringLiteral("Action"));
    });
}

void CheckBox::setValue(bool value)
{
    m_value = value;
    {
        const QSignalBlocker blocker(m_box);
        m_box->setChecked(value);
    }
    raise<void>(QStringLiteral("Action"));
}

const Control::Table& CheckBox::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Caption", T::Text, [](Control& c, const PropertyValue& v) { as<CheckBox>(c).m_box->setText(asText(v)); })
            .ignored("State", T::Integer) // 0, unchecked: Value sets the same
            .add("Value", T::Boolean, [](Control& c, const PropertyValue& v) { as<CheckBox>(c).setValue(asBool(v)); })
            .ignored("DataSource", T::Text) // empty: no data binding
            .ignored("DataField", T::Text); // empty: no data binding
        addFontProperties(t);
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> CheckBox::events() const
{
    return {{QStringLiteral("Open"), kPlain}, {QStringLiteral("Action"), kPlain}};
}

// ---- DisclosureTriangle ----

DisclosureTriangle::DisclosureTriangle() : m_button(new QToolButton)
{
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::NoFocus);
    showValue();
    connect(m_button, &QToolButton::clicked, this, [this] {
        m_value = !m_value;
        showValue();
        raiseFromUser(QStringLiteral("Action"));
    });
}

void DisclosureTriangle::showValue() { m_button->setArrowType(m_value ? Qt::DownArrow : Qt::RightArrow); }

void DisclosureTriangle::setValue(bool value)
{
    m_value = value;
    showValue();
    raise<void>(QStringLiteral("Action"));
}

const Control::Table& DisclosureTriangle::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Value", T::Boolean, [](Control& c, const PropertyValue& v) { as<DisclosureTriangle>(c).setValue(asBool(v)); })
            .ignored("Facing", T::Integer) // 0: points right when collapsed, down when expanded, as drawn
            .add("AcceptFocus", T::Boolean, [](Control& c, const PropertyValue& v) {
                c.widget()->setFocusPolicy(asBool(v) ? Qt::StrongFocus : Qt::NoFocus);
            });
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> DisclosureTriangle::events() const
{
    return {{QStringLiteral("Open"), kPlain}, {QStringLiteral("Action"), kPlain}};
}

// ---- StaticText ----

class LabelWidget : public QLabel {
public:
    explicit LabelWidget(StaticText* owner) : m_owner(owner) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // A label with a click handler keeps the click; any other lets it reach the window.
        if (m_owner && m_owner->mouseDown(int(event->position().x()), int(event->position().y())))
            return;
        event->ignore();
    }
    void enterEvent(QEnterEvent* event) override
    {
        QLabel::enterEvent(event);
        if (m_owner)
            m_owner->mouseEnter();
    }

private:
    QPointer<StaticText> m_owner;
};

StaticText::StaticText() : m_label(new LabelWidget(this)) { m_label->setTextFormat(Qt::PlainText); }
QWidget* StaticText::widget() const { return m_label; }
QString StaticText::Text() const { return m_label->text(); }
void StaticText::setText(const QString& text) { m_label->setText(text); }
bool StaticText::Bold() const { return m_bold; }

void StaticText::setTextSize(double points)
{
    m_textSize = points;
    applyFont();
}

void StaticText::applyFont()
{
    QFont font = NamedFont(m_fontName, m_label);
    // The default unit (0) is the pixel, the unit the windows' layouts are drawn in, so a text fits its label.
    if (m_textSize > 0) {
        if (TextUnit == 0)
            font.setPixelSize(qRound(m_textSize));
        else
            font.setPointSizeF(m_textSize);
    }
    font.setBold(m_bold);
    font.setItalic(m_italic);
    font.setUnderline(m_underline);
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, QColor(m_textColor.red, m_textColor.green, m_textColor.blue));
    m_label->setPalette(palette);
}

Qt::CursorShape StaticText::MouseCursor() const { return m_label->cursor().shape(); }
void StaticText::setMouseCursor(Qt::CursorShape cursor) { m_label->setCursor(cursor); }

bool StaticText::mouseDown(int x, int y)
{
    if (!hasHandler(QStringLiteral("MouseDown")))
        return false;
    raiseFromUser<bool>(QStringLiteral("MouseDown"), x, y);
    return true;
}

void StaticText::mouseEnter() { raiseFromUser(QStringLiteral("MouseEnter")); }

const Control::Table& StaticText::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Text", T::Text, [](Control& c, const PropertyValue& v) { as<StaticText>(c).setText(asText(v)); })
            .add("TextAlign", T::Integer, [](Control& c, const PropertyValue& v) {
                auto& label = as<StaticText>(c);
                label.m_textAlign = asInt(v);
                const Qt::Alignment horizontal = label.m_textAlign == 2 ? Qt::AlignHCenter
                                               : label.m_textAlign == 3 ? Qt::AlignRight
                                                                        : Qt::AlignLeft;
                label.m_label->setAlignment(horizontal | Qt::AlignTop);
            })
            .add("TextColor", T::Color, [](Control& c, const PropertyValue& v) {
                as<StaticText>(c).m_textColor = asColor(v);
                as<StaticText>(c).applyFont();
            })
            .add("Multiline", T::Boolean, [](Control& c, const PropertyValue& v) { as<StaticText>(c).m_label->setWordWrap(asBool(v)); })
            .add("Selectable", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<StaticText>(c).m_label->setTextInteractionFlags(asBool(v) ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
            })
            .ignored("Transparent", T::Boolean) // a label shows its window's background either way
            .add("Bold", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<StaticText>(c).m_bold = asBool(v);
                as<StaticText>(c).applyFont();
            })
            .add("Italic", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<StaticText>(c).m_italic = asBool(v);
                as<StaticText>(c).applyFont();
            })
            .add("Underline", T::Boolean, [](Control& c, const PropertyValue& v) {
                as<StaticText>(c).m_underline = asBool(v);
                as<StaticText>(c).applyFont();
            })
            .add("TextFont", T::Text, [](Control& c, const PropertyValue& v) {
                as<StaticText>(c).m_fontName = asText(v);
                as<StaticText>(c).applyFont();
            })
            .ignored("DataSource", T::Text) // empty: no data binding
            .ignored("DataField", T::Text); // empty: no data binding
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> StaticText::events() const
{
    return {{QStringLiteral("Open"), kPlain},
            {QStringLiteral("MouseDown"), kMouse},
            {QStringLiteral("MouseEnter"), kPlain}};
}

// ---- Thread ----

const Control::Table& Thread::properties() const
{
    static const Table table = [] {
        Table t;
        t.add("Priority", T::Integer, [](Control& c, const PropertyValue& v) { as<Thread>(c).Priority = asInt(v); })
            .add("StackSize", T::Integer, [](Control& c, const PropertyValue& v) { as<Thread>(c).StackSize = asInt(v); });
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> Thread::events() const { return {{QStringLiteral("Run"), kPlain}}; }
