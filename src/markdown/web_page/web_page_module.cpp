// The web engine's side of the diagram page (markdown/web_page.h), built as a module of its own.

#include "markdown/web_page.h"

#include <QBuffer>
#include <QDebug>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <memory>

namespace {

class SchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    // Null until the first open(), so until then every path is answered with UrlNotFound. open()
    // swaps the pointer and never changes the bytes behind it.
    std::shared_ptr<const markdown::WebPage::Files> files;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = job->requestUrl().path();
        QByteArray data, type = "text/html";
        if (path == QLatin1String("/index.html") && files) {
            data = files->page;
        } else if (path == QLatin1String("/mermaid.min.js") && files) {
            data = files->script;
            type = "text/javascript";
        } else if (path == QLatin1String("/render.js") && files) {
            data = files->driver;
            type = "text/javascript";
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The buffer is a child of the job because the engine reads it after this method has
        // returned. It goes when the job goes.
        auto* buffer = new QBuffer(job);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }
};

// Nothing a diagram names is fetched: only the page's own scheme reaches the engine.
class Blocker : public QWebEngineUrlRequestInterceptor {
public:
    explicit Blocker(QString scheme) : m_scheme(std::move(scheme)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        // A picture at an https address is blocked here, while the page's own requests pass on to
        // the SchemeHandler. QUrl gives schemes in lower case, so m_scheme has to be lower case
        // too.
        if (info.requestUrl().scheme() != m_scheme) info.block(true);
    }

private:
    QString m_scheme;
};

class Page : public QWebEnginePage {
public:
    std::function<void(const QString&)> onConsole;
    QString scheme;
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        if (onConsole) onConsole(message);
    }
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Frames inside the page may not navigate at all, and the main frame only within the
        // scheme. While `scheme` is empty the page's own address is refused too, so it must be set
        // before load().
        return isMainFrame && url.scheme() == scheme;
    }
};

// Owns the profile for its whole life and one page at a time. m_page is null before the first
// open() and after the page's process has ended.
class EngineWebPage final : public markdown::WebPage {
public:
    explicit EngineWebPage(QString scheme) : m_scheme(std::move(scheme)) {
        m_profile = new QWebEngineProfile();  // off the record: nothing is stored
        m_handler = new SchemeHandler;
        // Installing a handler or interceptor does not hand over ownership, so both become
        // children of the profile and are deleted with it.
        m_handler->setParent(m_profile);
        m_blocker = new Blocker(m_scheme);
        m_blocker->setParent(m_profile);
        m_profile->installUrlSchemeHandler(m_scheme.toLatin1(), m_handler);
        m_profile->setUrlRequestInterceptor(m_blocker);
        m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    }

    ~EngineWebPage() override {
        // The page goes before its profile.
        delete m_page;
        delete m_profile;
    }

    void open(Files files) override {
        delete m_page;
        // The files are swapped while no page exists, so a page never gets a mix of old and new
        // ones.
        m_handler->files = std::make_shared<const Files>(std::move(files));
        m_page = new Page(m_profile);
        m_page->scheme = m_scheme;
        QWebEngineSettings* s = m_page->settings();
        // These settings belong to the page, not the profile, so each open() has to apply them
        // again.
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        m_page->onConsole = [this](const QString& m) {
            if (onConsole) onConsole(m);
        };
        Page* page = m_page;
        // The page is also the context object, so the connection ends with it. The comparison
        // drops signals of a page that is no longer current.
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [this, page](bool ok) {
            if (page == m_page && onLoadFinished) onLoadFinished(ok);
        });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                         [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                             if (page != m_page) return;
                             QString reason;
                             QDebug(&reason) << status << code;
                             // The page is of no use any more; the next open() makes a new one.
                             m_page->deleteLater();
                             // The page is still emitting this signal, hence deleteLater(). m_page
                             // is cleared before the callback, so onProcessEnded may call open()
                             // directly.
                             m_page = nullptr;
                             if (onProcessEnded) onProcessEnded(reason);
                         });
        // Loading comes last, when the scheme, settings and connections are in place.
        m_page->load(QUrl(m_scheme + QStringLiteral("://diagram/index.html")));
    }

    void runJavaScript(const QString& code, std::function<void(const QVariant&)> done) override {
        // Without a page the script is dropped and `done` is never called.
        if (!m_page) return;
        if (!done) {
            m_page->runJavaScript(code);
            return;
        }
        QPointer<Page> page = m_page;
        m_page->runJavaScript(code, [this, page, done = std::move(done)](const QVariant& v) {
            // Both tests are needed: after the process has ended both pointers can be null and
            // would compare equal.
            if (page && page == m_page) done(v);
        });
    }

private:
    QString m_scheme;
    QWebEngineProfile* m_profile = nullptr;
    SchemeHandler* m_handler = nullptr;
    Blocker* m_blocker = nullptr;
    Page* m_page = nullptr;
};

}  // namespace

// The name must match kMakeWebPageSymbol and the signature MakeWebPage. The caller owns the
// returned page.
extern "C" __attribute__((visibility("default"))) markdown::WebPage* qbc_markdown_make_web_page(const char* scheme) {
    // Runs once per process, so only the first call's scheme is registered and later calls must
    // pass the same one.
    static const bool registered = [scheme] {
        QWebEngineUrlScheme s(scheme);
        s.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(s);
        return true;
    }();
    Q_UNUSED(registered);
    return new EngineWebPage(QString::fromLatin1(scheme));
}
