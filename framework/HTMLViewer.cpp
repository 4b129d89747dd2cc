#include "HTMLViewer.h"
#include "HTTPSocket.h"
#include "Localization.h"

#include <QAbstractTextDocumentLayout>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVBoxLayout>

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

// Laying a page out costs more than its size suggests where words are very long or elements nest deeply
// (measured here: one 256 KB word takes 6 s, 64 KB of nested elements 3 s, 4 MB of paragraphs 5 s; 256 KB
// of paragraphs, tables or lists nested 64 deep take under 0.7 s). A page is shown up to the first of these
// points and cut there.
constexpr qsizetype kLongestWord = 2000;
constexpr int kDeepestNesting = 64;

bool breaksWords(QChar c) { return c.isSpace() || c.unicode() >= 0x2E80; } // East Asian scripts break anywhere

// Elements that hold no content or end where the next one of their kind starts: they do not nest.
bool nestsNothing(const QString& name)
{
    static const QStringList names = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                      "param", "source", "track", "wbr", "p", "li", "dt", "dd", "tr", "td", "th",
                                      "option", "thead", "tbody", "tfoot", "colgroup"};
    return names.contains(name);
}

// Where the text must be cut so that it lays out quickly: its length when it need not be. Elements are
// followed as the page's reader nests them: an end tag closes the latest open element of its name, and one
// that matches none is passed over.
qsizetype cutPoint(const QString& text, bool html)
{
    qsizetype word = 0;
    QStringList open;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (html && text[i] == u'<') {
            const qsizetype start = i;
            if (QStringView(text).mid(i, 4) == u"<!--") {
                i = text.indexOf(QStringLiteral("-->"), i + 4);
                if (i < 0)
                    return start; // a comment that never ends
                i += 2;
                continue;
            }
            i = text.indexOf(u'>', i + 1);
            if (i < 0)
                return start; // a tag that never ends
            const QStringView tag = QStringView(text).mid(start + 1, i - start - 1);
            const bool closing = tag.startsWith(u'/');
            qsizetype end = closing ? 1 : 0;
            while (end < tag.size() && tag[end].isLetterOrNumber())
                ++end;
            const QString name = tag.mid(closing ? 1 : 0, end - (closing ? 1 : 0)).toString().toLower();
            if (!closing && (name == u"style" || name == u"script")) {
                // What they hold is not shown; it ends with their end tag.
                const qsizetype close = text.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
                i = close < 0 ? -1 : text.indexOf(u'>', close);
                if (i < 0)
                    return start;
                continue;
            }
            if (name.isEmpty() || nestsNothing(name) || tag.endsWith(u'/'))
                continue;
            if (closing) {
                const qsizetype at = open.lastIndexOf(name);
                if (at >= 0)
                    open.resize(at);
                continue;
            }
            open.append(name);
            if (open.size() > kDeepestNesting)
                return start;
            continue;
        }
        word = breaksWords(text[i]) ? 0 : word + 1;
        if (word > kLongestWord)
            return i;
    }
    return text.size();
}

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
    const qsizetype cut = cutPoint(text, html);
    if (cut < text.size() || body.size() > kLargestPage) {
        // Said first, where it is seen at once and where no broken end of the page can swallow it.
        text.truncate(cut);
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
