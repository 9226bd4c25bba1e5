#include "markdown/mermaid_engine.h"

#include "markdown/logging.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <deque>

#if QBC_HAVE_WEBENGINE
#include "markdown/web_page.h"

#include <QLibrary>
#endif

namespace markdown {

namespace {

constexpr char kScheme[] = "qbc-mermaid";
constexpr int kCachedDiagrams = 64;

QString cacheKey(const QByteArray& digest, const QString& text, bool dark) {
    return QString::fromLatin1(digest.toHex()) + (dark ? QLatin1Char('d') : QLatin1Char('l')) + text;
}

// A JavaScript string literal of any text (JSON's quoting is JavaScript's).
[[maybe_unused]] QString jsString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// One diagram waiting for the page.
class Job : public QObject {
    Q_OBJECT
public:
    int id = 0;
    QString text;
    bool dark = false;
    MermaidScript script;
    std::optional<MermaidResult> result;
    Job(int i, QString t, bool d, MermaidScript s) : id(i), text(std::move(t)), dark(d), script(std::move(s)) {}
Q_SIGNALS:
    void done();
};

// Mermaid's parse errors quote the line and point at the place with a caret line; set in a
// proportional font that pointer is meaningless, so the quote goes and the rest is one line.
[[maybe_unused]] QString condensedMessage(const QString& message) {
    QStringList lines = message.split(QLatin1Char('\n'));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString t = lines[i].trimmed();
        if (t.endsWith(QLatin1Char('^')) && t.chopped(1).count(QLatin1Char('-')) == t.size() - 1) {
            lines.removeAt(i);
            if (i > 0) lines.removeAt(--i);
        }
    }
    QStringList kept;
    for (const QString& l : lines)
        if (!l.trimmed().isEmpty()) kept << l.trimmed();
    return kept.join(QLatin1Char(' '));
}

}  // namespace

#if QBC_HAVE_WEBENGINE

namespace {

constexpr char kPage[] = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<script src="qbc-mermaid://diagram/mermaid.min.js"></script>
<script src="qbc-mermaid://diagram/render.js"></script>
</head>
<body></body>
</html>
)";

// Draws one diagram and keeps its outcome as JSON until it is taken: a PNG of the SVG at twice
// its viewBox size on the page background, or Mermaid's error message.
constexpr char kDriver[] = R"JS(
'use strict';
window.qbcResults = {};
function qbcRasterize(svg, dark) {
  return new Promise((resolve, reject) => {
    // Labels may hold markup that is no XML; an inert HTML parse and the serializer make the
    // picture well-formed, and a parsed document loads nothing.
    const parsed = new DOMParser().parseFromString(svg, 'text/html').querySelector('svg');
    if (!parsed) { reject(new Error('the diagram gave no picture')); return; }
    const xml = new XMLSerializer().serializeToString(parsed);
    const box = (parsed.getAttribute('viewBox') || '').split(/[\s,]+/).map(Number);
    let width = box.length === 4 ? box[2] : parseFloat(parsed.getAttribute('width'));
    let height = box.length === 4 ? box[3] : parseFloat(parsed.getAttribute('height'));
    if (!(width > 0) || !(height > 0)) { reject(new Error('the diagram has no size')); return; }
    const padding = 12;
    let scale = 2;
    const biggest = Math.max(width, height) + 2 * padding;
    if (biggest * scale > 8192) scale = 8192 / biggest;
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil((width + 2 * padding) * scale);
      canvas.height = Math.ceil((height + 2 * padding) * scale);
      const g = canvas.getContext('2d');
      g.fillStyle = dark ? '#1c1c1e' : '#ffffff';
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.drawImage(image, padding * scale, padding * scale, width * scale, height * scale);
      resolve({ png: canvas.toDataURL('image/png'), width: canvas.width / scale, height: canvas.height / scale });
    };
    image.onerror = () => reject(new Error('the diagram could not be drawn'));
    image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(xml);
  });
}
async function qbcRender(id, text, dark) {
  let result;
  try {
    mermaid.initialize({
      startOnLoad: false,
      theme: dark ? 'dark' : 'default',
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { useMaxWidth: false, htmlLabels: false },
    });
    const rendered = await mermaid.render('qbc-diagram-' + id, text);
    const picture = await qbcRasterize(rendered.svg, dark);
    result = { ok: true, png: picture.png, width: picture.width, height: picture.height };
  } catch (e) {
    result = { ok: false, error: String(e && e.message ? e.message : e) };
  }
  for (const node of document.querySelectorAll('body > *')) node.remove();
  window.qbcResults[id] = JSON.stringify(result);
  console.log('qbc-done ' + id);
}
function qbcTake(id) {
  const r = window.qbcResults[id];
  delete window.qbcResults[id];
  return r;
}
)JS";

// The web engine comes in its module on the first diagram; a missing module leaves diagrams as
// their text, as a build without the engine does.
markdown::WebPage* makeWebPage() {
    static const MakeWebPage make = []() -> MakeWebPage {
        QStringList tried;
        for (const QString& path : QStringList{QCoreApplication::applicationDirPath() + QStringLiteral("/" QBC_WEB_PAGE_MODULE_NAME),
                                               QStringLiteral(QBC_WEB_PAGE_MODULE)}) {
            QLibrary module(path);
            if (module.load()) {
                if (auto make = reinterpret_cast<MakeWebPage>(module.resolve(kMakeWebPageSymbol))) return make;
            }
            tried << module.errorString();
        }
        qCCritical(lcMarkdownMermaid) << "The diagram module cannot be loaded:" << tried;
        return nullptr;
    }();
    return make ? make(kScheme) : nullptr;
}

}  // namespace

class MermaidRenderer::Engine : public QObject {
public:
    explicit Engine(MermaidRenderer* owner) : m_owner(owner) {}

    ~Engine() override { delete m_web; }

    void submit(Job* job) {
        m_queue.push_back(job);
        pump();
    }

    void abandon(Job* job) {
        std::erase(m_queue, QPointer<Job>(job));
        if (m_running == job) {
            m_running = nullptr;
            pump();
        }
    }

private:
    enum class State { None, Loading, Ready, Failed };

    void ensurePage(const MermaidScript& script) {
        if (m_state != State::None && script.digest() == m_scriptDigest) return;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            m_state = State::Failed;
            m_failure = MermaidFailure{MermaidFailure::Kind::EngineMissing, {}};
            return;
        }
        if (!m_web) {
            m_web = makeWebPage();
            if (!m_web) {
                m_state = State::Failed;
                m_failure = MermaidFailure{MermaidFailure::Kind::EngineMissing, {}};
                return;
            }
            // The engine shuts down in a routine of the application object's end; the page and
            // its profile must go before it, and routines run last-added first.
            qAddPostRoutine(&MermaidRenderer::shutDown);
            m_web->onConsole = [this](const QString& m) { console(m); };
            m_web->onLoadFinished = [this](bool ok) {
                if (!ok) return fail(MermaidFailure{MermaidFailure::Kind::EngineMissing, {}});
                m_web->runJavaScript(QStringLiteral("typeof mermaid === 'object' && typeof qbcRender === 'function'"), [this](const QVariant& v) {
                    if (!v.toBool()) return fail(MermaidFailure{MermaidFailure::Kind::ScriptMissing, {}});
                    m_state = State::Ready;
                    pump();
                });
            };
            m_web->onProcessEnded = [this](const QString& reason) {
                qCCritical(lcMarkdownMermaid) << "The diagram page's process ended" << reason;
                fail(MermaidFailure{MermaidFailure::Kind::EngineMissing, {}});
                m_state = State::None;  // the next diagram tries again
            };
        }
        m_scriptDigest = script.digest();
        m_state = State::Loading;
        m_web->open({QByteArray(kPage), script.text().toUtf8(), QByteArray(kDriver)});
    }

    // Every waiting diagram ends with `failure`.
    void fail(const MermaidFailure& failure) {
        m_state = State::Failed;
        m_failure = failure;
        if (m_running) finish(m_running, failure);
        m_running = nullptr;
        while (!m_queue.empty()) {
            QPointer<Job> job = m_queue.front();
            m_queue.pop_front();
            if (job) finish(job, failure);
        }
    }

    void finish(Job* job, MermaidResult result) {
        job->result = std::move(result);
        Q_EMIT job->done();
    }

    void pump() {
        while (!m_running && !m_queue.empty()) {
            QPointer<Job> job = m_queue.front();
            if (!job) {
                m_queue.pop_front();
                continue;
            }
            // A failed page is tried again only for another script.
            if (m_state == State::Failed && job->script.digest() == m_scriptDigest) {
                m_queue.pop_front();
                finish(job, m_failure);
                continue;
            }
            ensurePage(job->script);
            if (m_state == State::Failed) continue;
            if (m_state != State::Ready) return;
            m_queue.pop_front();
            m_running = job;
            m_web->runJavaScript(QStringLiteral("qbcRender(%1, %2, %3)")
                                     .arg(QString::number(job->id), jsString(job->text), job->dark ? QStringLiteral("true") : QStringLiteral("false")), {});
        }
    }

    void console(const QString& message) {
        if (!message.startsWith(QLatin1String("qbc-done "))) return;
        const int id = QStringView(message).mid(9).toInt();
        m_web->runJavaScript(QStringLiteral("qbcTake(%1)").arg(id), [this, id](const QVariant& v) { taken(id, v.toString()); });
    }

    void taken(int id, const QString& json) {
        const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
        MermaidResult result = MermaidFailure{MermaidFailure::Kind::DiagramError, condensedMessage(o.value(QLatin1String("error")).toString())};
        if (o.value(QLatin1String("ok")).toBool()) {
            QString png = o.value(QLatin1String("png")).toString();
            const qsizetype comma = png.indexOf(QLatin1Char(','));
            QImage image;
            image.loadFromData(QByteArray::fromBase64(png.mid(comma + 1).toLatin1()), "PNG");
            if (image.isNull()) result = MermaidFailure{MermaidFailure::Kind::DiagramError, QStringLiteral("the picture could not be read")};
            else result = MermaidPicture{image, QSizeF(o.value(QLatin1String("width")).toDouble(), o.value(QLatin1String("height")).toDouble())};
        }
        ++m_owner->m_drawn;
        if (m_running && m_running->id == id) {
            Job* job = m_running;
            m_running = nullptr;
            finish(job, std::move(result));
        }
        pump();
    }

    MermaidRenderer* m_owner;
    WebPage* m_web = nullptr;
    QByteArray m_scriptDigest;
    State m_state = State::None;
    MermaidFailure m_failure;
    std::deque<QPointer<Job>> m_queue;
    QPointer<Job> m_running;
};

bool MermaidRenderer::engineBuiltIn() { return true; }

#else

class MermaidRenderer::Engine : public QObject {};

bool MermaidRenderer::engineBuiltIn() { return false; }

#endif

namespace {
QPointer<MermaidRenderer>& theRenderer() {
    static QPointer<MermaidRenderer> renderer;
    return renderer;
}
QHash<QString, MermaidResult>& cache() {
    static QHash<QString, MermaidResult> results;
    return results;
}
std::deque<QString>& cacheOrder() {
    static std::deque<QString> order;
    return order;
}
}  // namespace

MermaidRenderer::MermaidRenderer() : QObject(QCoreApplication::instance()) {}

MermaidRenderer::~MermaidRenderer() { delete m_engine; }

MermaidRenderer& MermaidRenderer::instance() {
    if (!theRenderer()) theRenderer() = new MermaidRenderer();
    return *theRenderer();
}

void MermaidRenderer::shutDown() {
    if (!theRenderer()) return;
    delete theRenderer()->m_engine;
    theRenderer()->m_engine = nullptr;
}

QCoro::Task<MermaidResult> MermaidRenderer::render(QString source, bool dark, MermaidScript script) {
    const QString text = platform::text::trimmed(source);
    const QString key = cacheKey(script.digest(), text, dark);
    if (auto it = cache().constFind(key); it != cache().constEnd()) co_return *it;
#if QBC_HAVE_WEBENGINE
    static int nextId = 0;
    if (!m_engine) m_engine = new Engine(this);
    QPointer<Job> job = new Job(++nextId, text, dark, script);
    QPointer<MermaidRenderer> self = this;
    m_engine->submit(job);
    if (!job->result) {
        const auto signalled = co_await qCoro(job.data(), &Job::done, m_timeout);
        if (!self) co_return MermaidFailure{MermaidFailure::Kind::EngineMissing, {}};
        if (!signalled && job && !job->result) {
            m_engine->abandon(job);
            job->deleteLater();
            co_return MermaidFailure{MermaidFailure::Kind::Timeout, {}};
        }
    }
    MermaidResult result = job && job->result ? *job->result : MermaidResult(MermaidFailure{MermaidFailure::Kind::EngineMissing, {}});
    if (job) job->deleteLater();
    // Drawn pictures and Mermaid's own errors do not change; engine trouble may pass.
    const auto* failure = std::get_if<MermaidFailure>(&result);
    if (!failure || failure->kind == MermaidFailure::Kind::DiagramError) {
        cache().insert(key, result);
        cacheOrder().push_back(key);
        while (static_cast<int>(cacheOrder().size()) > kCachedDiagrams) {
            cache().remove(cacheOrder().front());
            cacheOrder().pop_front();
        }
    }
    co_return result;
#else
    Q_UNUSED(dark);
    co_return MermaidFailure{MermaidFailure::Kind::EngineMissing, {}};
#endif
}

}  // namespace markdown

#include "mermaid_engine.moc"
