#include "HTMLViewer.h"
#include "HTTPSocket.h"

namespace {
std::function<void(HTTPSocket*)>& requestPreparer()
{
    static std::function<void(HTTPSocket*)> prepare;
    return prepare;
}
} // namespace

void HTMLViewer::SetRequestPreparer(std::function<void(HTTPSocket*)> prepare) { requestPreparer() = std::move(prepare); }

#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

// A text browser that fetches nothing by itself: pages come only through LoadURL.
class NotesBrowser : public QTextBrowser {
public:
    QVariant loadResource(int, const QUrl&) override { return {}; }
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

HTMLViewer::~HTMLViewer() { stopLoading(); }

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
    m_loader->InstallEventHandler(QStringLiteral("PageReceived"),
                                  HTTPSocket::PageReceivedHandler([this](Control* loader, QString pageUrl, qint32,
                                                                         InternetHeaders headers, QByteArray body) {
                                      pageReceived(loader, pageUrl, headers, body);
                                  }));
    m_loader->InstallEventHandler(QStringLiteral("Error"),
                                  HTTPSocket::ErrorHandler([this](Control* loader, qint32) { loadFailed(loader); }));
    if (requestPreparer())
        requestPreparer()(m_loader);
    m_loader->Get(parsed.toString());
}

void HTMLViewer::pageReceived(Control* loader, const QString&, const InternetHeaders& headers, const QByteArray& body)
{
    if (loader != m_loader)
        return; // a load that was replaced
    stopLoading();
    const QString contentType = headers.Value(QStringLiteral("Content-Type"));
    const QString text = decodeBody(contentType, body);
    const bool html = contentType.contains(QStringLiteral("html"), Qt::CaseInsensitive)
                   || (!contentType.startsWith(QStringLiteral("text/plain"), Qt::CaseInsensitive) && Qt::mightBeRichText(text));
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
