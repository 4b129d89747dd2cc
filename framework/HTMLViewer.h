#pragma once
#include "Control.h"
#include <QPointer>

class HTTPSocket;
class InternetHeaders;
class NotesBrowser;

// Shows a web page. LoadURL fetches an http or https page through the HTTP client and returns at once;
// the page appears when it has arrived. Pages are shown as rich text: no script runs and nothing the page
// names is loaded, from the network or the disk (no pictures, no style sheets). A link followed in the page
// loads in the viewer when it leads to a web page.
// An empty, non-http(s) or unreachable URL leaves the viewer blank. A new LoadURL replaces a load still
// running. A page is read up to kLargestPage bytes and shown from the elements that lay out quickly
// (paragraphs, headings, lists, emphasis, links; tables as lines), up to where its text would take long to
// lay out (a very long word, a letter with many combining marks); a page cut short says so above its beginning.
class HTMLViewer : public Control {
    Q_OBJECT
public:
    HTMLViewer();
    ~HTMLViewer() override;
    QWidget* widget() const override { return m_frame; }

    void LoadURL(const QString& url);
    // Prepares each page request of this viewer before it goes out (the window that holds it gives the
    // request the desktop's proxy).
    std::function<void(HTTPSocket*)> RequestPreparer;
    QString URL() const { return m_url; } // the page asked for last
    bool isLoading() const { return m_loader != nullptr; }
    QString PlainText() const;            // what the viewer shows, as text
    static constexpr qsizetype kLargestPage = 256 * 1024;
    static QString kPageCut();

    // The viewer's Edit menu handlers: they leave every Edit command to the next handler.
    bool EditClear_Action() { return false; }
    bool EditCopy_Action() { return false; }
    bool EditCut_Action() { return false; }
    bool EditPaste_Action() { return false; }
    bool EditSelectAll_Action() { return false; }

protected:
    const Table& properties() const override;

private:
    void pageReceived(Control* loader, const QString& url, const InternetHeaders& headers, const QByteArray& body);
    void loadFailed(Control* loader);
    void stopLoading();
    QPointer<QWidget> m_frame; // gone already when the window that held it went first
    NotesBrowser* m_browser;
    HTTPSocket* m_loader = nullptr;
    QString m_url;
};
