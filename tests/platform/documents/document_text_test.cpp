/*
 * Drives the document text extractor with files made on the spot and compares the returned text,
 * or the German error message, with exact strings. Small builders produce Office archives through
 * libzip, PDFs as raw bytes and pictures through Qt; each test writes them into its own temporary
 * folder and passes the path to the extractor. The file name matters as much as the bytes, because
 * the extension selects the reader. Recognition tests share one picture of German words and look
 * for single words, not for a full transcript. The last test calls the recogniser directly and
 * watches the threads of the process.
 */
#include "common/testing.h"
#include "platform/documents/document_text.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <zip.h>

using namespace platform::documents;
using testing_support::TempFolder;

namespace {

// One archive entry. The defaults let a test write just name and data for an ordinary compressed
// file. For a Folder the data is ignored; for a Link the data is the path the link points to.
struct Part {
    QString name;
    QByteArray data;
    enum Kind { File, Folder, Link } kind = File;
    bool stored = false;  // no compression, so tests can damage the bytes on disk
};

// Writes a ZIP archive with libzip: Office files are nothing more than this.
void writeZip(const QString& path, const std::vector<Part>& parts) {
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with a
    // missing or incomplete archive and reports further failures.
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const Part& part : parts) {
        const QByteArray name = part.name.toUtf8();
        if (part.kind == Part::Folder) {
            ASSERT_GE(zip_dir_add(z, name.constData(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        // The last argument 0 leaves the bytes owned by the part: libzip only keeps a pointer. The
        // parts therefore have to stay alive and unchanged until zip_close, which the reference
        // parameter guarantees.
        zip_source_t* source = zip_source_buffer(z, part.data.constData(), static_cast<zip_uint64_t>(part.data.size()), 0);
        const zip_int64_t index = zip_file_add(z, name.constData(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        const auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(z, i, part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
        // ZIP keeps the Unix file mode in the upper 16 bits of the external attributes, hence the
        // shift. Without S_IFLNK there the entry would be an ordinary file that happens to contain
        // a path.
        if (part.kind == Part::Link)
            zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);  // the buffers above are read here
}

// The body goes in as raw markup, so callers escape their own special characters. An empty body
// gives a well-formed document that has no text.
QByteArray wordXml(const QString& body) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                           "<w:body>") +
            body + QStringLiteral("</w:body></w:document>"))
        .toUtf8();
}

// The text is not escaped: an entity written by the caller reaches the XML parser as an entity,
// and a bare & or < would make the part malformed.
QByteArray para(const QString& text) {
    return QStringLiteral("<w:p><w:r><w:t xml:space=\"preserve\">%1</w:t></w:r></w:p>").arg(text).toUtf8();
}

// The namespace names "p" and "a" are mere placeholders, yet the tests expect the text to be
// found. Extraction must therefore not depend on the official namespace addresses.
QByteArray slideXml(const QString& text) {
    return QStringLiteral("<?xml version=\"1.0\"?><p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp>"
                          "<p:txBody><a:p><a:r><a:t>%1</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>")
        .arg(text)
        .toUtf8();
}

QByteArray fileBytes(const QString& path) {
    // ASSERT cannot be used in a function that returns a value, so a file that does not open is
    // recorded as a failure and empty bytes go back to the test.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QByteArray fixture(const char* name) {
    return fileBytes(testing_support::sourcePath(QStringLiteral("tests/platform/documents/fixtures/") + QLatin1String(name)));
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Encodes the shared word picture again in another format, so that one set of expected words
// serves for all of them. A Qt build that cannot write the format fails here, with its name in the
// message.
QByteArray imageAs(const char* format) {
    QImage image;
    image.loadFromData(fixture("german-words.png"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// Folds success and failure into one string. A comparison then also shows the reason of an
// unexpected error, and an expected "" cannot be met by a failed result, which would read "ERROR:
// ...".
std::string text(const platform::Expected<QString>& r) {
    return (r.ok() ? r.value() : QStringLiteral("ERROR: ") + r.errorMessage()).toStdString();
}

// Looks for plain, case-sensitive substrings and keeps going after a miss, so one run lists each
// word that was not recognised.
void expectWords(const QString& text, const QStringList& words) {
    for (const QString& w : words) EXPECT_TRUE(text.contains(w)) << w.toStdString() << " not in " << text.toStdString();
}

const QStringList kFixtureWords = {QStringLiteral("Größere"), QStringLiteral("Übung"), QStringLiteral("Bäcker"),
                                   QStringLiteral("Besprechung"), QStringLiteral("Montag")};

// A PDF written by hand: each page either carries a text layer (Latin-1 text in Helvetica) or
// only a grey picture (no text layer at all, like a scan).
struct PdfPage {
    QByteArray text;   // WinAnsi bytes; empty for an image page
    QImage image;      // used when text is empty
};

// Numbers objects in the order they are added: 1 is the catalog, 2 the page tree, 3 the font. A
// text page then takes two numbers (content, page) and a picture page three (picture, content,
// page). With a text page first, its content is object 4 and the page is object 5.
QByteArray writePdf(const std::vector<PdfPage>& pages) {
    QList<QByteArray> objects;  // object n is objects[n - 1]
    // The size after appending is the number of the new object, since PDF numbers start at 1 while
    // the list starts at 0.
    auto add = [&objects](const QByteArray& body) {
        objects << body;
        return static_cast<int>(objects.size());
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    // The slot has to be taken now: the catalog and each page refer to "2 0 R" before the list of
    // pages is known.
    add("");  // the page tree, filled in below
    const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    QByteArray kids;
    for (const PdfPage& page : pages) {
        QByteArray content;
        QByteArray resources;
        if (!page.text.isEmpty()) {
            // The text lands unescaped in a PDF string, so a backslash or an unbalanced
            // parenthesis in it would break the page.
            content = "BT /F1 24 Tf 72 700 Td (" + page.text + ") Tj ET";
            resources = "<< /Font << /F1 " + QByteArray::number(font) + " 0 R >> >>";
        } else {
            // A picture of 300 by 100 pixels is drawn 180 by 60 points large, with its lower left
            // corner at (40, 600). On a page of 612 by 792 points, anything wider than 953 or
            // taller than 320 pixels would run over the edge.
            const QImage gray = page.image.convertToFormat(QImage::Format_Grayscale8);
            QByteArray pixels;
            // Rows are copied one at a time because Qt pads each scan line to a multiple of 4
            // bytes. A row 5 pixels wide occupies 8 bytes; taking the 3 padding bytes along would
            // shift all the rows below it.
            for (int y = 0; y < gray.height(); ++y)
                pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());
            const QByteArray deflated = qCompress(pixels).mid(4);  // zlib stream without Qt's length prefix
            const int image = add("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(gray.width()) +
                                  " /Height " + QByteArray::number(gray.height()) +
                                  " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                                  QByteArray::number(deflated.size()) + " >>\nstream\n" + deflated + "\nendstream");
            // Drawn at 0.6 points per pixel: rendered at 1.67 times the page size it is full size again.
            content = "q " + QByteArray::number(gray.width() * 0.6) + " 0 0 " + QByteArray::number(gray.height() * 0.6) +
                      " 40 600 cm /Im1 Do Q";
            resources = "<< /XObject << /Im1 " + QByteArray::number(image) + " 0 R >> >>";
        }
        const int stream = add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                               "\nendstream");
        const int pageObject = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                                   " /Contents " + QByteArray::number(stream) + " 0 R >>");
        kids += QByteArray::number(pageObject) + " 0 R ";
    }
    // Index 1 is object 2, the slot reserved above. This has to happen before the offsets are
    // taken, as the length of this object moves all those after it.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";

    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's first byte. The header
        // line is 9 bytes long, which puts object 1 at offset 9.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table counts one entry more than there are objects, because entry 0 is the fixed head of
    // the free list.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A table entry must be exactly 20 bytes, including the space before the line break, since
    // readers compute its position. Offset 9 becomes "0000000009 00000 n " and a newline.
    for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

// The literal text &nbsp; counts as white space only in lower case; the real characters U+00A0 and
// U+2028 count as well. Runs shrink to one space and both ends are trimmed, so input made of
// nothing but white space gives an empty string.
TEST(DocumentText, NormalizingCollapsesWhiteSpaceToOneLine) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"  \n\t ", ""},
        {"a&nbsp;b", "a b"},
        {"a&NBSP;b", "a&NBSP;b"},
        {"  Zeile eins\n\nZeile\tzwei \u00a0 drei\u2028vier  ", "Zeile eins Zeile zwei drei vier"},
        {"&nbsp;&nbsp;x&nbsp;", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeExtractedText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Plain text keeps its line breaks, tabs and inner spaces; only the two ends are trimmed. The byte
// 0xFF is not valid UTF-8 and comes back as U+FFFD (EF BF BD) instead of failing the file.
// Extensions match in any case.
TEST(DocumentText, DispatchByExtensionAndPlainText) {
    TempFolder t;
    const QString notes = t.file(QStringLiteral("notizen.txt"));
    ASSERT_TRUE(platform::files::writeAtomically(notes, "\n  Erste Zeile\n\n  zweite Zeile\t\n \xff Ende \n\n"));
    EXPECT_EQ(text(extractDocumentTextNow(notes)), "Erste Zeile\n\n  zweite Zeile\t\n \xef\xbf\xbd Ende");
    const QString markdown = t.file(QStringLiteral("plan.MARKDOWN"));
    ASSERT_TRUE(platform::files::writeAtomically(markdown, "# Plan\n- eins"));
    EXPECT_EQ(text(extractDocumentTextNow(markdown)), "# Plan\n- eins");

    // Only the part after the last dot decides, so archiv.docx.zip is refused as .zip. The message
    // repeats the extension as the user wrote it, and a name without one leaves just the dot.
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"brief.rtf", "Nicht unterstütztes Dokumentformat: .rtf"},
        {"Brief.RtF", "Nicht unterstütztes Dokumentformat: .RtF"},
        {"ohne-endung", "Nicht unterstütztes Dokumentformat: ."},
        {"scan.tiff", "Nicht unterstütztes Dokumentformat: .tiff"},
        {"archiv.docx.zip", "Nicht unterstütztes Dokumentformat: .zip"},
    };
    for (const auto& r : refused) {
        const QString path = t.file(QString::fromUtf8(r.name));
        ASSERT_TRUE(platform::files::writeAtomically(path, "x"));
        auto result = extractDocumentTextNow(path);
        ASSERT_FALSE(result.ok()) << r.name;
        EXPECT_EQ(result.errorMessage(), QString::fromUtf8(r.message));
        EXPECT_EQ(result.error().code, QLatin1String(platform::kInvalidUpload));
    }
    // A plain-text file that cannot be read fails with the file system's reason.
    EXPECT_FALSE(extractDocumentTextNow(t.file(QStringLiteral("fehlt.md"))).ok());
}

TEST(DocumentText, WordDocumentSectionsInOrderWithEmbeddedImages) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("Protokoll.DOCX"));
    // Neighbouring runs are joined with a space, which is why "Grü" and "ße" stay apart in the
    // result. Field instructions (PAGE) and deleted text (gelöscht) must not appear. After XML
    // parsing "&amp;nbsp;" is the literal &nbsp;, which normalizing then turns into a space.
    const QByteArray main = wordXml(QString::fromUtf8(para("Grü") + "<w:r><w:t>ße an das Team</w:t></w:r>" +
                                                      para("Tagesordnung:&amp;nbsp;Haushalt") +
                                                      "<w:r><w:instrText>PAGE</w:instrText><w:tab/></w:r>" +
                                                      "<w:r><w:delText>gelöscht</w:delText></w:r>" +
                                                      para("Zeile\n   mit    Lücken")));
    QImage blank(200, 80, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // Several entries must leave no trace: the linked header3, the empty footer2, Header4 with its
    // capital letter, and the picture outside word/media. The broken styles.xml must not even be
    // parsed, or the document would fail. An undecodable picture (image3) and one without words
    // (image4) are passed over without an error. Unlike part names, picture extensions match in
    // any case, as image1.PNG shows.
    writeZip(path, {
                       {QStringLiteral("[Content_Types].xml"), "<Types/>"},
                       {QStringLiteral("word/"), {}, Part::Folder},
                       {QStringLiteral("word/header1.xml"), wordXml(QString::fromUtf8(para("Kopfzeile eins")))},
                       {QStringLiteral("word/header10.xml"), wordXml(QString::fromUtf8(para("Kopfzeile zehn")))},
                       {QStringLiteral("word/header2.xml"), wordXml(QString::fromUtf8(para("Kopfzeile zwei")))},
                       {QStringLiteral("word/header3.xml"), "word/document.xml", Part::Link},
                       {QStringLiteral("word/footer1.xml"), wordXml(QString::fromUtf8(para("Fußzeile")))},
                       {QStringLiteral("word/footer2.xml"), wordXml({})},
                       {QStringLiteral("word/document.xml"), main},
                       {QStringLiteral("word/styles.xml"), "<not-even-xml"},
                       {QStringLiteral("word/Header4.xml"), wordXml(QString::fromUtf8(para("falsche Schreibung")))},
                       {QStringLiteral("word/media/image1.PNG"), fixture("german-words.png")},
                       {QStringLiteral("word/media/image2.gif"), fixture("german-words.png")},  // skipped by its type
                       {QStringLiteral("word/media/image3.png"), "not a picture"},
                       {QStringLiteral("word/media/image4.png"), pngOf(blank)},
                       {QStringLiteral("word/media/image5.tiff"), imageAs("TIFF")},
                       {QStringLiteral("media/outside.png"), fixture("german-words.png")},
                   });
    auto result = extractDocumentTextNow(path);
    ASSERT_TRUE(result.ok()) << text(result);
    const QStringList sections = result->split(QStringLiteral("\n\n"));
    // Five parts with text and one closing section for all pictures together. Parts are sorted by
    // path with numbers compared as numbers, so header2 comes before header10 although the archive
    // holds them the other way round.
    ASSERT_EQ(sections.size(), 6) << text(result);
    EXPECT_EQ(sections[0], QStringLiteral("document.xml: Grü ße an das Team Tagesordnung: Haushalt Zeile mit Lücken"));
    EXPECT_EQ(sections[1], QStringLiteral("footer1.xml: Fußzeile"));
    EXPECT_EQ(sections[2], QStringLiteral("header1.xml: Kopfzeile eins"));
    EXPECT_EQ(sections[3], QStringLiteral("header2.xml: Kopfzeile zwei"));
    EXPECT_EQ(sections[4], QStringLiteral("header10.xml: Kopfzeile zehn"));
    const QStringList ocr = sections[5].split(QLatin1Char('\n'));
    // One heading, then a single line for each picture that yielded words. Splitting at line
    // breaks works only because the recognised text has been normalized to one line.
    ASSERT_EQ(ocr.size(), 3) << sections[5].toStdString();
    EXPECT_EQ(ocr[0], QStringLiteral("OCR aus eingebetteten Bildern:"));
    EXPECT_TRUE(ocr[1].startsWith(QStringLiteral("image1.PNG: "))) << ocr[1].toStdString();
    EXPECT_TRUE(ocr[2].startsWith(QStringLiteral("image5.tiff: "))) << ocr[2].toStdString();
    expectWords(ocr[1], kFixtureWords);
    expectWords(ocr[2], kFixtureWords);
}

TEST(DocumentText, PresentationNotesComeBeforeSlidesInNaturalOrder) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("Vortrag.pptx"));
    std::vector<Part> parts;
    // Added out of order on purpose: the expected result must come from sorting, not from the
    // order in the archive. Sorted as plain text, slide10 would come before slide2.
    for (int i : {10, 2, 1, 9}) parts.push_back({QStringLiteral("ppt/slides/slide%1.xml").arg(i), slideXml(QStringLiteral("Folie %1").arg(i))});
    parts.push_back({QStringLiteral("ppt/notesSlides/notesSlide2.xml"), slideXml(QStringLiteral("Notiz zwei"))});
    // Neither the relationship file below slides/_rels nor the slide layout may count as a slide,
    // though their paths look similar. Slide 3 has no text and gets no section, not even its name.
    parts.push_back({QStringLiteral("ppt/slides/_rels/slide1.xml.rels"), "<x/>"});
    parts.push_back({QStringLiteral("ppt/slideLayouts/slideLayout1.xml"), slideXml(QStringLiteral("Layout"))});
    parts.push_back({QStringLiteral("ppt/slides/slide3.xml"), slideXml({})});
    parts.push_back({QStringLiteral("ppt/slides/slide4.xml"), slideXml(QStringLiteral("Übersicht &amp; Ausblick"))});
    writeZip(path, parts);
    auto result = extractDocumentTextNow(path);
    ASSERT_TRUE(result.ok()) << text(result);
    EXPECT_EQ(*result, QStringLiteral("notesSlide2.xml: Notiz zwei\n\nslide1.xml: Folie 1\n\nslide2.xml: Folie 2\n\n"
                                      "slide4.xml: Übersicht & Ausblick\n\nslide9.xml: Folie 9\n\nslide10.xml: Folie 10"));
}

TEST(DocumentText, OfficeFilesThatAreNotReadable) {
    TempFolder t;
    const QString notZip = t.file(QStringLiteral("kaputt.docx"));
    ASSERT_TRUE(platform::files::writeAtomically(notZip, "PK but not really a zip file"));
    EXPECT_EQ(extractDocumentTextNow(notZip).errorMessage(),
              QStringLiteral("Die DOCX-Datei ist kein gültiges ZIP/OOXML-Dokument."));
    const QString notZipSlides = t.file(QStringLiteral("kaputt.pptx"));
    // An empty file takes the same path as a damaged one; only the format named in the message
    // follows the extension.
    ASSERT_TRUE(platform::files::writeAtomically(notZipSlides, ""));
    EXPECT_EQ(extractDocumentTextNow(notZipSlides).errorMessage(),
              QStringLiteral("Die PPTX-Datei ist kein gültiges ZIP/OOXML-Dokument."));

    const QString badXml = t.file(QStringLiteral("xml.docx"));
    // The main document is fine and only the footer has mismatched tags. One unreadable part fails
    // the whole document, and the message gives its full path in the archive.
    writeZip(badXml, {{QStringLiteral("word/document.xml"), wordXml(QString::fromUtf8(para("ok")))},
                      {QStringLiteral("word/footer1.xml"), "<w:ftr><w:t>offen</w:ftr>"}});
    EXPECT_EQ(extractDocumentTextNow(badXml).errorMessage(),
              QStringLiteral("Text in word/footer1.xml konnte nicht gelesen werden."));

    // An entity that would pull in an outside file is not resolved; the document fails instead.
    const QString entity = t.file(QStringLiteral("entity.docx"));
    ASSERT_TRUE(platform::files::writeAtomically(t.file(QStringLiteral("secret.txt")), "geheim"));
    writeZip(entity, {{QStringLiteral("word/document.xml"),
                       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file://" +
                           QFile::encodeName(t.file(QStringLiteral("secret.txt"))) +
                           "\">]><w:document><w:t>&x;</w:t></w:document>"}});
    auto entityResult = extractDocumentTextNow(entity);
    // The check holds for a failure as well as for a text that lacks the word from the outside
    // file; what it forbids is that word in a successful result.
    EXPECT_FALSE(entityResult.ok() && entityResult->contains(QStringLiteral("geheim"))) << text(entityResult);

    const QString empty = t.file(QStringLiteral("leer.docx"));
    // A readable document without text is a success with an empty string, not an error. The .emf
    // picture is skipped by its type, so its invalid content does no harm.
    writeZip(empty, {{QStringLiteral("word/document.xml"), wordXml({})}, {QStringLiteral("word/media/x.emf"), "emf"}});
    EXPECT_EQ(text(extractDocumentTextNow(empty)), "");

    // A damaged entry fails with the archive reader's reason, not with a partial text.
    const QString damaged = t.file(QStringLiteral("crc.docx"));
    const QByteArray marker = "UNVERWECHSELBAR";
    // Stored without compression, so the marker can be found byte for byte in the finished
    // archive.
    writeZip(damaged, {{QStringLiteral("word/document.xml"), wordXml(QString::fromLatin1(para(marker))), Part::File, true}});
    QByteArray bytes = fileBytes(damaged);
    const qsizetype at = bytes.indexOf(marker);
    ASSERT_GT(at, 0);
    // Changing the first letter (U to X) keeps all lengths and the XML intact. Only the checksum
    // of the entry no longer matches, so the error has to come from that comparison.
    bytes[at] = 'X';
    ASSERT_TRUE(platform::files::writeAtomically(damaged, bytes));
    auto crc = extractDocumentTextNow(damaged);
    ASSERT_FALSE(crc.ok());
    EXPECT_TRUE(crc.errorMessage().contains(QStringLiteral("word/document.xml"))) << text(crc);
}

TEST(DocumentText, OfficePartSizeLimit) {
    TempFolder t;
    // The prefix w is not declared here, and the text is still expected: the parser has to accept
    // undeclared prefixes. The padding goes between the text element and the end of the body, so
    // it adds size but no words.
    const QByteArray head = "<w:document><w:body><w:t>Rand</w:t>";
    const QByteArray tail = "</w:body></w:document>";
    QByteArray exact = head + QByteArray(kOfficePartLimit - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(exact.size(), kOfficePartLimit);
    const QString atLimit = t.file(QStringLiteral("genau.docx"));
    writeZip(atLimit, {{QStringLiteral("word/document.xml"), exact}});
    EXPECT_EQ(text(extractDocumentTextNow(atLimit)), "document.xml: Rand");

    // One more space makes the part exactly one byte too large, which pins the limit from both
    // sides: kOfficePartLimit itself is accepted, kOfficePartLimit + 1 is not.
    exact.insert(head.size(), ' ');
    const QString overLimit = t.file(QStringLiteral("zu-gross.docx"));
    writeZip(overLimit, {{QStringLiteral("word/footer1.xml"), exact}});
    EXPECT_EQ(extractDocumentTextNow(overLimit).errorMessage(),
              QStringLiteral("Ein Bestandteil des Office-Dokuments ist ungewöhnlich groß."));

    // An archive that understates the size: the running count stops the inflation.
    const QString lying = t.file(QStringLiteral("luege.docx"));
    writeZip(lying, {{QStringLiteral("word/document.xml"), exact}});
    QByteArray zip = fileBytes(lying);
    // ZIP stores numbers with the lowest byte first: 4096 (0x1000) is written as 00 10 00 00.
    const auto putSize = [&zip](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    ASSERT_TRUE(zip.startsWith("PK\x03\x04"));
    // A fixed position works because the archive has a single entry, whose local header starts at
    // byte 0. The size is changed in both headers so that they still agree with each other.
    putSize(22, 4096);  // local header: uncompressed size
    const qsizetype central = zip.lastIndexOf("PK\x01\x02");
    ASSERT_GT(central, 0);
    putSize(central + 24, 4096);  // central directory: uncompressed size
    ASSERT_TRUE(platform::files::writeAtomically(lying, zip));
    auto result = extractDocumentTextNow(lying);
    ASSERT_FALSE(result.ok());
    // The wording differs from the message above and tells the two checks apart: that one refuses
    // the size stated in the archive, this one the number of bytes really unpacked.
    EXPECT_EQ(result.errorMessage(), QStringLiteral("Ein Bestandteil des Office-Dokuments überschreitet das Größenlimit."));
}

TEST(DocumentText, PdfTextLayerAndRecognisedPages) {
    TempFolder t;
    const QString twoPages = t.file(QStringLiteral("bericht.pdf"));
    // The literal is split after \xdf because a hex escape takes in all hex digits that follow,
    // and the "e" is one. Each page becomes one line, with its inner spaces collapsed.
    ASSERT_TRUE(platform::files::writeAtomically(
        twoPages, writePdf({{QByteArray("Seite eins: Gr\xfc\xdf" "e aus K\xf6ln"), {}}, {"Zweite   Seite", {}}})));
    EXPECT_EQ(text(extractDocumentTextNow(twoPages)), "PDF-Text:\nSeite eins: Grüße aus Köln\nZweite Seite");

    QImage scan;
    ASSERT_TRUE(scan.loadFromData(fixture("german-words.png")));
    QImage blank(300, 100, QImage::Format_Grayscale8);
    blank.fill(255);
    // One page of each sort: an empty picture, a picture with words, and a text layer.
    const QString mixed = t.file(QStringLiteral("gemischt.PDF"));
    ASSERT_TRUE(platform::files::writeAtomically(
        mixed, writePdf({{{}, blank}, {{}, scan}, {"Nur Text", {}}})));
    auto result = extractDocumentTextNow(mixed);
    ASSERT_TRUE(result.ok()) << text(result);
    const QStringList sections = result->split(QStringLiteral("\n\n"));
    // The text layers come first even though that page is the last in the file. Recognised pages
    // keep their real number, so the scan is "Seite 2", and the empty first page gets no line at
    // all.
    ASSERT_EQ(sections.size(), 2) << text(result);
    EXPECT_EQ(sections[0], QStringLiteral("PDF-Text:\nNur Text"));
    EXPECT_TRUE(sections[1].startsWith(QStringLiteral("OCR aus PDF-Seiten:\nSeite 2: "))) << text(result);
    EXPECT_FALSE(sections[1].contains(QStringLiteral("Seite 1:")));
    expectWords(sections[1], kFixtureWords);

    const QString broken = t.file(QStringLiteral("kaputt.pdf"));
    ASSERT_TRUE(platform::files::writeAtomically(broken, "%PDF-1.4 nothing else"));
    EXPECT_EQ(extractDocumentTextNow(broken).errorMessage(), QStringLiteral("Die PDF-Datei kann nicht geöffnet werden."));
}

TEST(DocumentText, ImagesAreRecognisedInGermanAndEnglish) {
    TempFolder t;
    const QString png = t.file(QStringLiteral("tafel.png"));
    ASSERT_TRUE(platform::files::writeAtomically(png, fixture("german-words.png")));
    // The entry runs on the work pool and resumes here.
    std::optional<platform::Expected<QString>> awaited;
    // The lambda is a temporary that lives until the end of this statement, and the coroutine
    // reaches its captures through it. The task must therefore finish inside run, which the next
    // line confirms.
    testing_support::run([&]() -> QCoro::Task<void> { awaited = co_await extractDocumentText(png); }());
    ASSERT_TRUE(awaited.has_value());
    const auto& result = *awaited;
    ASSERT_TRUE(result.ok()) << text(result);
    EXPECT_TRUE(result->startsWith(QStringLiteral("OCR aus Bild:\n")));
    expectWords(*result, kFixtureWords);
    // The heading "OCR aus Bild:" and its line break are 14 characters long; what follows has to
    // be a single line.
    EXPECT_FALSE(result->mid(14).contains(QLatin1Char('\n')));

    // The format comes from the content, not the name.
    const QString jpeg = t.file(QStringLiteral("foto.webp"));
    ASSERT_TRUE(platform::files::writeAtomically(jpeg, imageAs("JPEG")));
    auto fromJpeg = extractDocumentTextNow(jpeg);
    ASSERT_TRUE(fromJpeg.ok()) << text(fromJpeg);
    expectWords(*fromJpeg, {QStringLiteral("Besprechung"), QStringLiteral("Montag")});

    // A picture without words still succeeds and keeps its heading. Inside a Word document such a
    // picture leaves nothing behind.
    QImage transparent(400, 120, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    const QString empty = t.file(QStringLiteral("leer.png"));
    ASSERT_TRUE(platform::files::writeAtomically(empty, pngOf(transparent)));
    EXPECT_EQ(text(extractDocumentTextNow(empty)), "OCR aus Bild:\n");

    const QString notAnImage = t.file(QStringLiteral("falsch.jpg"));
    ASSERT_TRUE(platform::files::writeAtomically(notAnImage, "just text"));
    auto refused = extractDocumentTextNow(notAnImage);
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Das Bildformat kann nicht dekodiert werden."));
    EXPECT_EQ(refused.error().code, QLatin1String(platform::kInvalidUpload));
}

namespace {

// Linux lists each thread of the process as a folder under /proc/self/task, so this also counts
// threads started by libraries.
int threadCount() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

}  // namespace

// A picture is recognised on the thread that asks: no team of threads of its own that spin while
// they wait, which on a busy computer turned a second into minutes.
TEST(DocumentText, RecognitionRunsOnTheCallingThreadAlone) {
    const QImage image = QImage::fromData(fixture("german-words.png"));
    ASSERT_FALSE(image.isNull());
    // Counted before the first picture: a team once made stays for the process's life.
    const int before = threadCount();
    const auto result = recognizeText(image);
    ASSERT_TRUE(result.ok()) << text(result);
    expectWords(*result, kFixtureWords);
    EXPECT_EQ(threadCount(), before);
    // The thread keeps its own setting for what runs on it next (the speech engine's teams).
    void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only if the library is already in the process. A null pointer
    // here means that OpenMP was never loaded, and the question below would have no meaning.
    ASSERT_NE(gomp, nullptr);
    const auto levels = reinterpret_cast<int (*)()>(dlsym(gomp, "omp_get_max_active_levels"));
    ASSERT_NE(levels, nullptr);
    // The limit belongs to the calling thread. If recognition left it at 0, later parallel
    // sections on this thread would run with one thread only.
    EXPECT_GT(levels(), 0);
    // Even with RTLD_NOLOAD a successful dlopen adds a reference, which is given back here.
    dlclose(gomp);
}
