// The harness without one of the libraries the program opens at a feature's first use (FFmpeg,
// text recognition), hidden behind a broken copy first in the library path: it keeps serving,
// and the feature answers with a German sentence that names what is missing.

#include "api/library/harness.h"
#include "common/hidden_library.h"

#include "platform/uuid.h"

#include <QDeadlineTimer>
#include <QThread>

extern "C" {
#include <libavformat/version_major.h>
}
#include <tesseract/version.h>

using namespace testing_support;

namespace {

// A white PNG of 8 x 8 pixels: a picture, so its text is asked of text recognition.
const QByteArray kPixel = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAAAAADhZOFXAAAADklEQVR4nGP4DwUMlDEA98A/wbI0QbsAAAAASUVORK5CYII=");

class HiddenLibraries : public HarnessTest {
protected:
    void hide(const QString& soname, BrokenLibrary kind) {
        ASSERT_TRUE(hideLibrary(m_libraries.path(), soname, kind, QStringLiteral(QBC_EMPTY_LIBRARY)));
        environment = withLibraryFolderFirst(QProcessEnvironment::systemEnvironment(), m_libraries.path());
    }
    void expectServing() {
        const Reply health = send("GET", QStringLiteral("/api/v1/health"), {}, {}, false);
        EXPECT_EQ(health.status, 200) << health.body.toStdString();
        EXPECT_EQ(get(QStringLiteral("/api/v1/recordings")).status, 200);
    }

    TempFolder m_libraries;
};

}  // namespace

TEST_F(HiddenLibraries, AnOldFFmpegRefusesTheMergeWithItsReasonAndTheServerGoesOn) {
    const QString soname = QStringLiteral("libavformat.so.%1").arg(LIBAVFORMAT_VERSION_MAJOR);
    hide(soname, BrokenLibrary::lackingFunctions);
    start();
    QJsonArray ids;
    for (int i = 0; i < 2; ++i) {
        const QUuid id = platform::uuid::make();
        ASSERT_EQ(upload(id, "?process=false", {}, QStringLiteral("2025-03-0%1T09:30:00Z").arg(i + 1)).status, 202);
        ids.append(text(id));
    }
    const Reply merged = json("POST", "/api/v1/recordings/merge", QJsonObject{{"recordingIDs", ids}});
    EXPECT_EQ(merged.status, 400) << merged.body.toStdString();
    EXPECT_TRUE(merged.error().startsWith(QStringLiteral("Audiozusammenführung fehlgeschlagen. Die installierte Bibliothek „") + soname +
                                          QStringLiteral("“ ist zu alt: ihr fehlt die Funktion „")))
        << merged.body.toStdString();
    // Nothing was merged, and the rest of the library is served as before.
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings")).array().size(), 2);
    expectServing();
}

TEST_F(HiddenLibraries, WithoutTextRecognitionAPictureFailsWithItsReasonAndTextStillReads) {
    const QString soname = QStringLiteral("libtesseract.so.%1").arg(TESSERACT_MAJOR_VERSION);
    hide(soname, BrokenLibrary::notALibrary);
    start();
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false").status, 202);
    const QString base = "/api/v1/recordings/" + text(id) + "/context-documents";
    ASSERT_EQ(form("POST", base, {FormPart::file("document", "Tafel.png", kPixel, QStringLiteral("image/png"))}).status, 201);
    ASSERT_EQ(form("POST", base, {FormPart::file("document", "Notizen.txt", "Budget für 2025", std::nullopt)}).status, 201);

    QJsonObject picture, notes;
    QDeadlineTimer deadline(20000);
    for (;;) {
        for (const QJsonValue& d : get(base).array()) {
            const QJsonObject document = d.toObject();
            (document.value("originalName") == QLatin1String("Tafel.png") ? picture : notes) = document;
        }
        if (picture.value("status") != QLatin1String("processing") && notes.value("status") != QLatin1String("processing")) break;
        ASSERT_FALSE(deadline.hasExpired()) << "the analyses did not end";
        QThread::msleep(50);
    }
    EXPECT_EQ(picture.value("status"), "failed");
    EXPECT_TRUE(picture.value("errorMessage")
                    .toString()
                    .contains(QStringLiteral("Die Texterkennung ist auf diesem Computer nicht verfügbar: Die Bibliothek „") + soname +
                              QStringLiteral("“ ist nicht installiert oder kann nicht geladen werden.")))
        << QJsonDocument(picture).toJson().toStdString();
    EXPECT_EQ(notes.value("status"), "ready") << QJsonDocument(notes).toJson().toStdString();
    expectServing();
}
