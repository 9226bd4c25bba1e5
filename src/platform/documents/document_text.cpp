#include "platform/documents/document_text.h"

#include "platform/zip/zip_reader.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library_group.h"
#include "platform/logging.h"
#include "platform/text.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <memory>
#include <tesseract/capi.h>

using platform::Expected;

bool platform::documents::OOXMLTextExtractor::parse() {
    QXmlStreamReader reader(m_data);
    // Element names arrive with their prefix (w:t); the local part decides.
    reader.setNamespaceProcessing(false);
    auto localName = [](QStringView qualified) {
        const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
        return colon < 0 ? qualified : qualified.mid(colon + 1);
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (localName(reader.qualifiedName()) == QLatin1String("t")) m_isInsideTextElement = true;
            break;
        case QXmlStreamReader::Characters:
            if (m_isInsideTextElement) m_text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (localName(reader.qualifiedName()) == QLatin1String("t")) {
                m_text += QLatin1Char(' ');
                m_isInsideTextElement = false;
            }
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

namespace platform::documents {
using platform::zip::ZipReader;

namespace {

platform::Error invalid(const QString& message) { return platform::invalidUpload(message); }

QString joinSections(const QStringList& sections) { return sections.join(QStringLiteral("\n\n")); }

QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The extension as written in the file name: the text after the last dot of the last component,
// empty when there is none (or the name only begins with a dot).
QString pathExtension(const QString& path) {
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    return name.mid(dot + 1);
}

// Reads one selected part whole, refusing parts above the limit both by what the archive
// declares and by what actually inflates.
Expected<QByteArray> readOfficePart(const ZipReader& zip, const ZipReader::Entry& entry) {
    if (entry.declaredSize > static_cast<quint64>(kOfficePartLimit))
        return invalid(QStringLiteral("Ein Bestandteil des Office-Dokuments ist ungewöhnlich groß."));
    QByteArray buffer;
    buffer.reserve(static_cast<qsizetype>(entry.declaredSize));
    const platform::Status read = zip.read(entry, kOfficeChunkSize, [&](QByteArrayView chunk) -> platform::Status {
        if (buffer.size() + chunk.size() > kOfficePartLimit)
            return invalid(QStringLiteral("Ein Bestandteil des Office-Dokuments überschreitet das Größenlimit."));
        buffer.append(chunk);
        return {};
    });
    // An entry that inflates past what it declares is over the limit it was checked against.
    if (!read && read.error().code == QLatin1String(platform::zip::kEntryLargerThanDeclared))
        return invalid(QStringLiteral("Ein Bestandteil des Office-Dokuments überschreitet das Größenlimit."));
    if (!read) return read.error();
    return buffer;
}

// The first image in `device`, recognised by its content; a null image when it cannot be decoded.
QImage decodeFirstImage(QIODevice* device) {
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    return reader.read();
}

// Text recognition (tesseract, through its C interface) is opened at its first use: most
// sessions never recognise a picture, and a computer without it still reads every other document.
struct Tesseract {
    decltype(&::TessBaseAPICreate) create = nullptr;
    decltype(&::TessBaseAPIDelete) destroy = nullptr;
    decltype(&::TessBaseAPIInit2) init = nullptr;
    decltype(&::TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
    decltype(&::TessBaseAPISetImage) setImage = nullptr;
    decltype(&::TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
    decltype(&::TessBaseAPIGetUTF8Text) text = nullptr;
    decltype(&::TessDeleteText) deleteText = nullptr;
    decltype(&::TessBaseAPIEnd) end = nullptr;
    // OpenMP's, where the library is built with it (its dependency libgomp).
    int (*maxActiveLevels)() = nullptr;
    void (*setMaxActiveLevels)(int) = nullptr;
};

#define QBC_TESSERACT_NAME(major) "libtesseract.so." QBC_TESSERACT_DIGITS(major)
#define QBC_TESSERACT_DIGITS(major) #major

// The table, or null with the German reason in `failure`.
const Tesseract* tesseract(QString* failure) {
    static platform::LibraryGroup<Tesseract> group({QBC_TESSERACT_NAME(TESSERACT_MAJOR_VERSION)}, [](platform::LibraryBinder& b, Tesseract& t) {
        b.bind(t.create, "TessBaseAPICreate");
        b.bind(t.destroy, "TessBaseAPIDelete");
        b.bind(t.init, "TessBaseAPIInit2");
        b.bind(t.setPageSegMode, "TessBaseAPISetPageSegMode");
        b.bind(t.setImage, "TessBaseAPISetImage");
        b.bind(t.setSourceResolution, "TessBaseAPISetSourceResolution");
        b.bind(t.text, "TessBaseAPIGetUTF8Text");
        b.bind(t.deleteText, "TessDeleteText");
        b.bind(t.end, "TessBaseAPIEnd");
        b.bindIfPresent(t.maxActiveLevels, "omp_get_max_active_levels");
        b.bindIfPresent(t.setMaxActiveLevels, "omp_set_max_active_levels");
    });
    return group.get(failure);
}

// Text recognition wants opaque pixels: transparent areas become white paper, not black ink.
QImage opaqueGrayscale(const QImage& image) {
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_Grayscale8);
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage gray(argb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = gray.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = in[x];
            const int a = qAlpha(p);
            const int luma = qGray(p);
            out[x] = static_cast<uchar>((luma * a + 255 * (255 - a)) / 255);
        }
    }
    return gray;
}

}  // namespace

QString normalizeExtractedText(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return platform::text::trimmed(platform::text::splitWhitespace(s).join(QLatin1Char(' ')));
}

Expected<QString> recognizeText(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return QString();
    QString failure;
    const Tesseract* t = tesseract(&failure);
    if (!t) return platform::fail(QStringLiteral("Die Texterkennung ist auf diesem Computer nicht verfügbar: ") + failure);
    // One thread per picture: recognition already runs beside the program's other work, and the
    // library's teams of four (fixed in its code) wait for each other at every step, which on a
    // busy computer, or with several pictures at once, made a page take minutes instead of a
    // second. No active parallel level runs every team with its caller alone; the setting is the
    // calling thread's own, and a pool thread gets its old one back for whatever runs on it next
    // (the speech engine's teams).
    struct OneThread {
        const Tesseract* t;
        int levels = -1;
        explicit OneThread(const Tesseract* tess) : t(tess) {
            if (!t->maxActiveLevels || !t->setMaxActiveLevels) return;
            levels = t->maxActiveLevels();
            t->setMaxActiveLevels(0);
        }
        ~OneThread() {
            if (levels >= 0) t->setMaxActiveLevels(levels);
        }
    } oneThread(t);
    const QImage gray = opaqueGrayscale(image);
    const auto destroy = [t](TessBaseAPI* api) { t->destroy(api); };
    const std::unique_ptr<TessBaseAPI, decltype(destroy)> api(t->create(), destroy);
    if (!api || t->init(api.get(), nullptr, "deu+eng", tesseract::OEM_DEFAULT) != 0)
        return platform::fail(
            QStringLiteral("Die Texterkennung kann nicht gestartet werden: die Sprachdaten für Deutsch und Englisch "
                           "fehlen."));
    t->setPageSegMode(api.get(), tesseract::PSM_AUTO);
    t->setImage(api.get(), gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    t->setSourceResolution(api.get(), 300);
    char* raw = t->text(api.get());
    t->end(api.get());
    if (!raw) return platform::fail(QStringLiteral("Die Texterkennung ist fehlgeschlagen."));
    const QString text = QString::fromUtf8(raw);
    t->deleteText(raw);
    return normalizeExtractedText(text);
}

Expected<QString> extractImageText(const QString& path) {
    QFile file(path);
    QImage image;
    if (file.open(QIODevice::ReadOnly)) image = decodeFirstImage(&file);
    if (image.isNull()) return invalid(QStringLiteral("Das Bildformat kann nicht dekodiert werden."));
    return recognizeText(image);
}

Expected<QString> extractOOXMLText(const QString& path, bool isPresentation) {
    auto opened = ZipReader::open(path);
    if (!opened)
        return invalid(QStringLiteral("Die %1-Datei ist kein gültiges ZIP/OOXML-Dokument.")
                           .arg(isPresentation ? QStringLiteral("PPTX") : QStringLiteral("DOCX")));
    const ZipReader& zip = **opened;

    std::vector<ZipReader::Entry> files;
    for (const auto& entry : zip.entries())
        if (entry.type == ZipReader::EntryType::File) files.push_back(entry);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return platform::text::localizedStandardCompare(a.path, b.path) < 0;
    });

    static const QRegularExpression slidePart(QStringLiteral("^ppt/(slides/slide|notesSlides/notesSlide)\\d+\\.xml$"));
    static const QRegularExpression wordPart(QStringLiteral("^word/(header|footer)\\d+\\.xml$"));
    static const QStringList imageTypes = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                           QStringLiteral("webp"), QStringLiteral("tif"), QStringLiteral("tiff")};
    const QString mediaPrefix = isPresentation ? QStringLiteral("ppt/media/") : QStringLiteral("word/media/");

    QStringList sections;
    QStringList imageLines;
    for (const auto& entry : files) {
        const QString& partPath = entry.path;
        const bool isText = isPresentation ? slidePart.match(partPath).hasMatch()
                                           : (partPath == QLatin1String("word/document.xml") ||
                                              wordPart.match(partPath).hasMatch());
        if (isText) {
            auto bytes = readOfficePart(zip, entry);
            if (!bytes) return bytes.error();
            OOXMLTextExtractor extractor(std::move(*bytes));
            if (!extractor.parse())
                return invalid(QStringLiteral("Text in %1 konnte nicht gelesen werden.").arg(partPath));
            const QString text = normalizeExtractedText(extractor.text());
            if (!text.isEmpty()) sections << lastComponent(partPath) + QStringLiteral(": ") + text;
            continue;
        }
        if (!partPath.startsWith(mediaPrefix)) continue;
        if (!imageTypes.contains(pathExtension(partPath).toLower())) continue;
        auto bytes = readOfficePart(zip, entry);
        if (!bytes) return bytes.error();
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        const QImage image = decodeFirstImage(&buffer);
        if (image.isNull()) continue;  // an embedded image we cannot decode is not the document's fault
        auto recognised = recognizeText(image);
        if (!recognised) return recognised.error();
        if (!recognised->isEmpty()) imageLines << lastComponent(partPath) + QStringLiteral(": ") + *recognised;
    }
    if (!imageLines.isEmpty())
        sections << QStringLiteral("OCR aus eingebetteten Bildern:\n") + imageLines.join(QLatin1Char('\n'));
    return joinSections(sections);
}

Expected<QString> extractPDFText(const QString& path) {
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return invalid(QStringLiteral("Die PDF-Datei kann nicht geöffnet werden."));
    QStringList pageTexts;
    QStringList recognisedLines;
    for (int page = 0; page < document.pageCount(); ++page) {
        const QString text = normalizeExtractedText(document.getAllText(page).text());
        if (!text.isEmpty()) {
            pageTexts << text;
            continue;
        }
        // No text layer: look at the page as a picture.
        const QSizeF box = document.pagePointSize(page);
        const QSize size(std::max(1, static_cast<int>(box.width() * 1.67)),
                         std::max(1, static_cast<int>(box.height() * 1.67)));
        const QImage bitmap = document.render(page, size);
        if (bitmap.isNull()) continue;
        auto recognised = recognizeText(bitmap);
        if (!recognised) return recognised.error();
        if (!recognised->isEmpty())
            recognisedLines << QStringLiteral("Seite %1: ").arg(page + 1) + *recognised;
    }
    QStringList sections;
    if (!pageTexts.isEmpty()) sections << QStringLiteral("PDF-Text:\n") + pageTexts.join(QLatin1Char('\n'));
    if (!recognisedLines.isEmpty())
        sections << QStringLiteral("OCR aus PDF-Seiten:\n") + recognisedLines.join(QLatin1Char('\n'));
    return joinSections(sections);
}

Expected<QString> extractDocumentTextNow(const QString& path) {
    const QString written = pathExtension(path);
    const QString extension = written.toLower();
    if (extension == QLatin1String("pdf")) return extractPDFText(path);
    if (extension == QLatin1String("docx")) return extractOOXMLText(path, false);
    if (extension == QLatin1String("pptx")) return extractOOXMLText(path, true);
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") || extension == QLatin1String("png") ||
        extension == QLatin1String("webp")) {
        auto text = extractImageText(path);
        if (!text) return text.error();
        return QString(QStringLiteral("OCR aus Bild:\n") + *text);
    }
    if (extension == QLatin1String("txt") || extension == QLatin1String("md") ||
        extension == QLatin1String("markdown")) {
        auto bytes = platform::files::readAll(path);
        if (!bytes) return bytes.error();
        return platform::text::trimmed(QString::fromUtf8(*bytes));
    }
    return invalid(QStringLiteral("Nicht unterstütztes Dokumentformat: .") + written);
}

QCoro::Task<Expected<QString>> extractDocumentText(QString path) {
    auto work = [path] { return extractDocumentTextNow(path); };
    co_return co_await platform::runBlocking(work);
}

}  // namespace platform::documents
