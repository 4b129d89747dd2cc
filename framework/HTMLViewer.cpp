#include "HTMLViewer.h"
#include "HTTPSocket.h"
#include "Localization.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace {

// What stands for every resource a page names (pictures, style sheets): an empty value that is not null,
// so that Qt does not go and read the name from the disk itself.
QVariant nothingLoaded() { return QVariant(QByteArray()); }

// Pictures take no room and draw nothing. Qt's own picture handler would read a picture it was not given
// from the disk, by the name the page wrote.
class NoPictures : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override { return {0, 0}; }
    void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}
};

// The document of the notes: it loads nothing that the page names, from the network or the disk.
class NotesDocument : public QTextDocument {
public:
    explicit NotesDocument(QObject* parent) : QTextDocument(parent)
    {
        setResourceProvider([](const QUrl&) { return nothingLoaded(); });
        documentLayout()->registerHandler(QTextFormat::ImageObject, new NoPictures(this));
    }

protected:
    QVariant loadResource(int, const QUrl&) override { return nothingLoaded(); }
};

} // namespace

// A text browser that fetches nothing by itself: pages come only through LoadURL.
class NotesBrowser : public QTextBrowser {
public:
    NotesBrowser()
    {
        setDocument(new NotesDocument(this));
        setSearchPaths({});
    }
    QVariant loadResource(int, const QUrl&) override { return nothingLoaded(); }
};

namespace {

bool isWebUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https"));
}

QString decodeBody(const QString& contentType, const QByteArray& body)
{
    // The charset the server names wins; otherwise the page's own declaration, else UTF-8.
    const qsizetype at = contentType.indexOf(QStringLiteral("charset="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const QString name = contentType.mid(at + 8).section(u';', 0, 0).remove(u'"').trimmed();
        QStringDecoder decoder(name.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    return decoder.isValid() ? QString(decoder.decode(body)) : QString::fromUtf8(body);
}

// Laying a page out costs more than its size suggests, and the page's sender controls the shapes that cost
// most (measured here with Qt 6.4, pages of a few hundred bytes to 256 KB: a cell's huge colspan builds 20,480
// columns and pads every row, 5-18 s; cell padding, nested tables, runs of bidi embeddings, letters joined by
// no-break spaces, long runs of combining marks: seconds to minutes). So the viewer does not hand the page to
// Qt as it came: it rebuilds it from the elements that lay out in time proportional to their text (paragraphs,
// headings, lists, emphasis, links, line breaks) with no attributes but a link's target, and shows tables'
// rows as lines of text, nothing nested deeper than kDeepestNesting. The text itself is shown up to the first
// word longer than kLongestWord characters or cluster of more than kMostMarks combining marks, and the page is
// cut there. Bidi embedding controls are left out (the text's own direction still shows).
constexpr qsizetype kLongestWord = 2000;
constexpr qsizetype kMostMarks = 16;
constexpr int kDeepestNesting = 32;
constexpr int kDeepestLists = 8;
// Qt numbers each list item by counting the items before it: a list of n items takes n^2 steps to show
// (10,000 items: 3 s). Longer lists go on as a new list of the same kind.
constexpr int kLongestList = 200;

// Where a line may break: spaces (not the no-break ones), and anywhere in East Asian scripts.
bool breaksWords(char32_t u)
{
    if (u < 0x80)
        return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
    if (u == 0xA0 || u == 0x2007 || u == 0x202F || u == 0xFEFF || u == 0x2060)
        return false;
    return QChar::isSpace(u) || (u >= 0x2E80 && u < 0xA000) || (u >= 0xAC00 && u < 0xD7B0) || (u >= 0xF900 && u < 0xFB00)
        || (u >= 0xFF00 && u < 0xFFF0) || (u >= 0x20000 && u < 0x30000);
}

bool isBidiControl(char32_t u) { return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069); }

bool isMark(char32_t u)
{
    const QChar::Category category = QChar::category(u);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

// Follows the shown characters; tells which to leave out and where the page must be cut.
class TextGuard {
public:
    enum Verdict { Keep, Leave, Cut };
    Verdict take(char32_t u)
    {
        if (isBidiControl(u))
            return Leave;
        m_marks = isMark(u) ? m_marks + 1 : 0;
        m_word = breaksWords(u) ? 0 : m_word + 1;
        return m_marks > kMostMarks || m_word > kLongestWord ? Cut : Keep;
    }

private:
    qsizetype m_word = 0, m_marks = 0;
};

// Plain text up to where it must be cut; `cut` tells whether it was.
QString guardedPlainText(const QString& text, bool* cut)
{
    TextGuard guard;
    QString shown;
    shown.reserve(text.size());
    *cut = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t u = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const TextGuard::Verdict verdict = guard.take(u);
        if (verdict == TextGuard::Cut) {
            *cut = true;
            break;
        }
        if (verdict == TextGuard::Keep)
            shown += QStringView(text).mid(i, pair ? 2 : 1);
        i += pair ? 1 : 0;
    }
    return shown;
}

enum class Kind { Block, List, Item, Inline, Link, Break, Rule, Row, Cell, Hidden, Dropped };

Kind kindOf(const QString& name)
{
    static const QHash<QString, Kind> kinds = [] {
        QHash<QString, Kind> k;
        for (const char* n : {"p", "div", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6", "dl", "dt", "dd"})
            k.insert(QLatin1String(n), Kind::Block);
        for (const char* n : {"ul", "ol"})
            k.insert(QLatin1String(n), Kind::List);
        k.insert(QStringLiteral("li"), Kind::Item);
        for (const char* n : {"b", "strong", "i", "em", "u", "code", "tt", "s", "sub", "sup"})
            k.insert(QLatin1String(n), Kind::Inline);
        k.insert(QStringLiteral("a"), Kind::Link);
        k.insert(QStringLiteral("br"), Kind::Break);
        k.insert(QStringLiteral("hr"), Kind::Rule);
        k.insert(QStringLiteral("tr"), Kind::Row);
        for (const char* n : {"td", "th"})
            k.insert(QLatin1String(n), Kind::Cell);
        for (const char* n : {"script", "style", "title", "template", "textarea"})
            k.insert(QLatin1String(n), Kind::Hidden);
        return k;
    }();
    return kinds.value(name, Kind::Dropped);
}

// The character an entity stands for, or nothing for a name this reader does not know (Qt's reader then
// takes the entity as it stands).
std::optional<char32_t> entityValue(QStringView entity)
{
    if (entity.startsWith(u'#')) {
        bool ok = false;
        const bool hex = entity.size() > 1 && (entity[1] == u'x' || entity[1] == u'X');
        const uint value = entity.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
            return char32_t(0xFFFD);
        return char32_t(value);
    }
    static const QHash<QString, char32_t> named = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'},
                                                   {"apos", u'\''}, {"nbsp", 0xA0}};
    const auto it = named.constFind(entity.toString());
    return it == named.constEnd() ? std::nullopt : std::optional<char32_t>(*it);
}

// The page rebuilt as described above; `cut` tells whether it was cut short.
class PageRebuilder {
public:
    QString rebuild(const QString& page, bool* cut)
    {
        m_page = page;
        m_out.reserve(page.size() + 64);
        *cut = !run();
        while (!m_open.isEmpty())
            closeTop();
        return m_out;
    }

private:
    // False where the page is cut.
    bool run()
    {
        const QString& t = m_page;
        for (qsizetype i = 0; i < t.size();) {
            const QChar c = t[i];
            if (c == u'<') {
                if (!tag(i))
                    return false;
                continue;
            }
            if (c == u'&') {
                const qsizetype semi = t.indexOf(u';', i + 1);
                if (semi > i + 1 && semi - i <= 12) {
                    const QStringView entity = QStringView(t).mid(i + 1, semi - i - 1);
                    const std::optional<char32_t> value = entityValue(entity);
                    if (value ? !text(*value) : !verbatim(QStringView(t).mid(i, semi - i + 1)))
                        return false;
                    i = semi + 1;
                    continue;
                }
            }
            const bool pair = c.isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate();
            if (!text(pair ? QChar::surrogateToUcs4(c, t[i + 1]) : c.unicode()))
                return false;
            i += pair ? 2 : 1;
        }
        return true;
    }

    // Text as shown: escaped, bidi controls left out; false where the page must be cut.
    bool text(char32_t u)
    {
        const TextGuard::Verdict verdict = m_guard.take(u);
        if (verdict == TextGuard::Cut)
            return false;
        if (verdict == TextGuard::Leave)
            return true;
        if (u == u'<')
            m_out += QLatin1String("&lt;");
        else if (u == u'>')
            m_out += QLatin1String("&gt;");
        else if (u == u'&')
            m_out += QLatin1String("&amp;");
        else if (u == 0xA0)
            m_out += QLatin1String("&nbsp;");
        else
            m_out += QStringView(QChar::fromUcs4(u));
        return true;
    }

    bool verbatim(QStringView entity)
    {
        if (m_guard.take(u'x') == TextGuard::Cut) // one letter
            return false;
        m_out += entity;
        return true;
    }

    // Reads the tag, comment or declaration at i and moves i past it; false where the page ends inside one.
    bool tag(qsizetype& i)
    {
        const QString& t = m_page;
        if (QStringView(t).mid(i, 4) == u"<!--") {
            const qsizetype end = t.indexOf(QStringLiteral("-->"), i + 4);
            i = end < 0 ? -1 : end + 3;
            return end >= 0;
        }
        qsizetype at = i + 1;
        const bool closing = at < t.size() && t[at] == u'/';
        if (closing)
            ++at;
        const qsizetype nameStart = at;
        while (at < t.size() && (t[at].isLetterOrNumber()))
            ++at;
        const QString name = t.mid(nameStart, at - nameStart).toLower();
        if (name.isEmpty() && !closing && at < t.size() && t[at] != u'!' && t[at] != u'?') {
            // A lone '<' is text.
            i += 1;
            return text(u'<');
        }
        // The attributes, up to the tag's end (a quoted value may hold '>').
        QString href;
        for (;;) {
            while (at < t.size() && t[at].isSpace())
                ++at;
            if (at >= t.size())
                return false; // a tag that never ends
            if (t[at] == u'>') {
                ++at;
                break;
            }
            const qsizetype attrStart = at;
            while (at < t.size() && !t[at].isSpace() && t[at] != u'=' && t[at] != u'>')
                ++at;
            const QString attr = t.mid(attrStart, at - attrStart).toLower();
            if (attr.isEmpty())
                ++at; // a stray '='
            while (at < t.size() && t[at].isSpace())
                ++at;
            if (at < t.size() && t[at] == u'=' && !attr.isEmpty()) {
                ++at;
                while (at < t.size() && t[at].isSpace())
                    ++at;
                qsizetype valueStart = at, valueEnd;
                if (at < t.size() && (t[at] == u'"' || t[at] == u'\'')) {
                    valueEnd = t.indexOf(t[at], at + 1);
                    if (valueEnd < 0)
                        return false;
                    ++valueStart;
                    at = valueEnd + 1;
                } else {
                    while (at < t.size() && !t[at].isSpace() && t[at] != u'>')
                        ++at;
                    valueEnd = at;
                }
                if (attr == u"href")
                    href = t.mid(valueStart, valueEnd - valueStart);
            }
        }
        i = at;
        if (name.isEmpty())
            return true; // a declaration (<!DOCTYPE ...>, <?xml ...?>)
        const Kind kind = kindOf(name);
        if (kind == Kind::Hidden && !closing) {
            // What they hold is not shown; it ends with their end tag.
            const qsizetype close = t.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            const qsizetype end = close < 0 ? -1 : t.indexOf(u'>', close);
            i = end < 0 ? t.size() : end + 1;
            return end >= 0;
        }
        if (closing)
            close(name, kind);
        else
            open(name, kind, href);
        return true;
    }

    void open(const QString& name, Kind kind, const QString& href)
    {
        switch (kind) {
        case Kind::Hidden:
        case Kind::Dropped: return;
        case Kind::Break: m_out += QLatin1String("<br>"); m_guard.take(u'\n'); return;
        case Kind::Rule: m_out += QLatin1String("<hr>"); m_guard.take(u'\n'); return;
        case Kind::Cell:
            // A table's cells follow each other on their row's line.
            if (m_cellsInRow++ > 0) {
                m_out += QLatin1String(" | ");
                m_guard.take(u' ');
            }
            return;
        case Kind::Row:
            closeUpTo(QStringLiteral("div"), true);
            m_cellsInRow = 0;
            push(QStringLiteral("div"), QString());
            return;
        case Kind::Item: {
            closeUpTo(name, true);
            qsizetype list = m_open.size() - 1;
            while (list >= 0 && m_open[list] != u"ul" && m_open[list] != u"ol")
                --list;
            if (list >= 0 && ++m_items[list] > kLongestList) {
                const QString again = m_open[list];
                while (m_open.size() > list)
                    closeTop();
                push(again, QString());
                if (m_open.size() == list + 1)
                    m_items[list] = 1;
            }
            break;
        }
        case Kind::Block:
            if (name == u"p" || name == u"dt" || name == u"dd")
                closeUpTo(name, true);
            break;
        case Kind::List:
            if (std::count_if(m_open.cbegin(), m_open.cend(), [](const QString& n) { return n == u"ul" || n == u"ol"; })
                >= kDeepestLists)
                return;
            break;
        case Kind::Inline:
        case Kind::Link: break;
        }
        push(name, kind == Kind::Link ? href : QString());
    }

    void close(const QString& name, Kind kind)
    {
        if (kind == Kind::Row)
            closeUpTo(QStringLiteral("div"), false);
        else if (kind != Kind::Dropped && kind != Kind::Hidden && kind != Kind::Cell)
            closeUpTo(name, false);
    }

    void push(const QString& name, const QString& href)
    {
        if (m_open.size() >= kDeepestNesting)
            return; // deeper elements are left out; their text is shown
        m_guard.take(u' ');
        if (name == u"a") {
            m_out += QLatin1String("<a href=\"") + href.toHtmlEscaped() + QLatin1String("\">");
        } else {
            m_out += u'<' + name + u'>';
        }
        m_open.append(name);
        m_items.append(0);
    }

    void closeTop()
    {
        m_out += QLatin1String("</") + m_open.takeLast() + u'>';
        m_items.removeLast();
        m_guard.take(u' ');
    }

    // Closes the latest open element of this name and those opened inside it. `sameLevel`: only where no
    // list was opened after it (a new item ends the last item of its own list, not of an outer one).
    void closeUpTo(const QString& name, bool sameLevel)
    {
        const qsizetype at = m_open.lastIndexOf(name);
        if (at < 0)
            return;
        if (sameLevel)
            for (qsizetype j = at + 1; j < m_open.size(); ++j)
                if (m_open[j] == u"ul" || m_open[j] == u"ol")
                    return;
        while (m_open.size() > at)
            closeTop();
    }

    QString m_page;
    QString m_out;
    QStringList m_open;
    QList<int> m_items; // for each open list, the items it has had
    TextGuard m_guard;
    int m_cellsInRow = 0;
};

} // namespace

HTMLViewer::HTMLViewer() : m_frame(new QWidget), m_browser(new NotesBrowser)
{
    // The browser sits inside a frame so that it keeps the keys it uses (scrolling, selection); the frame
    // is what the window places and watches.
    auto* layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    m_frame->setFocusPolicy(Qt::StrongFocus);
    m_frame->setFocusProxy(m_browser);
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl target = QUrl(m_url).resolved(link);
        if (isWebUrl(target))
            LoadURL(target.toString());
    });
}

HTMLViewer::~HTMLViewer()
{
    stopLoading();
    // The base class cannot reach the frame (its widget() is not this class's any more): a viewer that
    // outlives its window, or never had one, takes its page with it.
    delete m_frame.data();
}

QString HTMLViewer::kPageCut()
{
    return _GetLocalizedString(QStringLiteral("HTMLViewer.kPageCut"),
                               QStringLiteral("This page is too long to show in full: here is its beginning."));
}

QString HTMLViewer::PlainText() const { return m_browser->toPlainText(); }

void HTMLViewer::stopLoading()
{
    if (!m_loader)
        return;
    HTTPSocket* loader = m_loader;
    m_loader = nullptr;
    loader->Close();
    loader->deleteLater();
}

void HTMLViewer::LoadURL(const QString& url)
{
    stopLoading();
    m_url = url;
    m_browser->clear();
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isWebUrl(parsed))
        return;
    m_browser->document()->setBaseUrl(parsed);
    m_loader = new HTTPSocket;
    m_loader->setParent(this);
    m_loader->MaximumBodySize = kLargestPage;
    m_loader->InstallEventHandler(QStringLiteral("PageReceived"),
                                  HTTPSocket::PageReceivedHandler([this](Control* loader, QString pageUrl, qint32,
                                                                         InternetHeaders headers, QByteArray body) {
                                      pageReceived(loader, pageUrl, headers, body);
                                  }));
    m_loader->InstallEventHandler(QStringLiteral("Error"),
                                  HTTPSocket::ErrorHandler([this](Control* loader, qint32) { loadFailed(loader); }));
    if (RequestPreparer)
        RequestPreparer(m_loader);
    m_loader->Get(parsed.toString());
}

void HTMLViewer::pageReceived(Control* loader, const QString&, const InternetHeaders& headers, const QByteArray& body)
{
    if (loader != m_loader)
        return; // a load that was replaced
    stopLoading();
    const QString contentType = headers.Value(QStringLiteral("Content-Type"));
    QString text = decodeBody(contentType, body.left(kLargestPage));
    const bool html = contentType.contains(QStringLiteral("html"), Qt::CaseInsensitive)
                   || (!contentType.startsWith(QStringLiteral("text/plain"), Qt::CaseInsensitive) && Qt::mightBeRichText(text));
    bool cut = false;
    text = html ? PageRebuilder().rebuild(text, &cut) : guardedPlainText(text, &cut);
    if (cut || body.size() > kLargestPage) {
        // Said first, where it is seen at once and where no broken end of the page can swallow it.
        text.prepend(html ? QStringLiteral("<p><i>%1</i></p>").arg(kPageCut().toHtmlEscaped()) : kPageCut() + QStringLiteral("\n\n"));
    }
    if (html)
        m_browser->setHtml(text);
    else
        m_browser->setPlainText(text);
}

void HTMLViewer::loadFailed(Control* loader)
{
    if (loader != m_loader)
        return;
    stopLoading();
    m_browser->clear();
}

const Control::Table& HTMLViewer::properties() const
{
    static const Table table = rectProperties();
    return table;
}

#include "HTMLViewer.moc"
