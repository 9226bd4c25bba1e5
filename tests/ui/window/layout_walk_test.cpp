// The whole window at the sizes people's screens have, with a library as people have one (1,000
// recordings with long titles and many tags, a three-hour transcript of four speakers, a session
// of four tracks, the whole catalogue of speech models and a list of language models): every
// place a person can reach is walked, and the kit's layout check finds nothing cut, covered or
// pushed off screen anywhere. QBC_SHOTS_DIR keeps a picture of each place at each size.

#include "seeded_library.h"

#include "capture/capture_draft.h"
#include "capture/recording_controller.h"
#include "capture/sound_server_fixture.h"
#include "transcription/catalogue.h"
#include "ui/common/language_models.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/kit/layout_check.h"
#include "ui/window/capture_desk.h"
#include "ui/window/import_desk.h"
#include "ui/window/merge_desk.h"
#include "ui/window/window_size.h"

#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

using namespace window_testing;
using namespace ui;
using testing_support::pumpUntil;

namespace {

// The window sizes of a notebook (the least the window takes), of a laptop with its panel, of a
// larger laptop and of a desktop.
const QList<QSize> kSizes{{1200, 760}, {1366, 736}, {1600, 1000}, {1920, 1080}};

const QStringList kTopics{QStringLiteral("Quartalsplanung"), QStringLiteral("Budgetfreigabe"), QStringLiteral("Personalentwicklung"),
                          QStringLiteral("Kundenfeedback"), QStringLiteral("Infrastrukturmodernisierung")};

QString longTitle(int i) {
    static const QStringList subjects{QStringLiteral("Wöchentliche Abstimmung des Produktteams zur Quartalsplanung"),
                                      QStringLiteral("Interview mit der Leiterin des Stadtarchivs über die Bauakten der Gründerzeit"),
                                      QStringLiteral("Kundengespräch Berger & Söhne Maschinenbau GmbH – Nachverhandlung Wartungsvertrag"),
                                      QStringLiteral("Vorlesung Statistik II: Multivariate Regressionsanalyse und Modellvergleich"),
                                      QStringLiteral("Telefonat mit der Steuerberatungskanzlei wegen Umsatzsteuervoranmeldung")};
    return subjects[i % subjects.size()] + QStringLiteral(" (Teil %1)").arg(i);
}

QStringList manyTags(int i) {
    static const QStringList all{QStringLiteral("Projektmanagement"), QStringLiteral("Kundenkommunikation"), QStringLiteral("Quartalsplanung"),
                                 QStringLiteral("Interview"), QStringLiteral("Forschung"), QStringLiteral("Stadtgeschichte"), QStringLiteral("Team"),
                                 QStringLiteral("Vertrieb"), QStringLiteral("Buchhaltung"), QStringLiteral("Weiterbildung")};
    QStringList out;
    for (int k = 0; k < 2 + i % 7; ++k) out << all[(i + k * 3) % all.size()];
    out.removeDuplicates();
    return out;
}

// Three hours of four people speaking, in the two models' transcripts.
QList<TranscriptSegmentPayload> threeHours(const QStringList& models) {
    static const QStringList sentences{
        QStringLiteral("Dann lass uns mit den Zahlen des letzten Quartals anfangen, bevor wir über die Planung sprechen."),
        QStringLiteral("Die Freigabe des Budgets hängt davon ab, ob die Infrastrukturmodernisierung rechtzeitig abgeschlossen wird."),
        QStringLiteral("Ich habe das Kundenfeedback zusammengefasst; die meisten wünschen sich schnellere Antworten."),
        QStringLiteral("Gut, das nehmen wir als Aufgabe mit und sprechen nächste Woche noch einmal darüber.")};
    QList<TranscriptSegmentPayload> out;
    for (const QString& model : models) {
        for (int i = 0; i < 3 * 3600 / 6; ++i) {
            TranscriptSegmentPayload s;
            s.model = model;
            s.start = i * 6.0;
            s.end = i * 6.0 + 5.5;
            s.text = sentences[i % sentences.size()];
            s.speaker = QStringLiteral("S%1").arg(1 + (i / 3) % 4);
            out << s;
        }
    }
    return out;
}

}  // namespace

class LayoutWalkTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        auto& s = platform::Settings::shared();
        s.setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
        s.setBoolean(QString::fromLatin1(keys::captureMicrophone), true);
        ASSERT_TRUE(sound.start()) << sound.error.toStdString();

        TranscriptionModelsState models;
        models.catalogue = transcription::catalogueOptions();
        for (const auto& option : models.catalogue) {
            LocalTranscriptionModelStatus status;
            status.model = option;
            status.isInstalled = option.id.contains(QStringLiteral("parakeet"));
            models.statuses << status;
        }
        runtime.setTranscriptionModels(models);
        LanguageModelsState language;
        language.models = {ui_testing::languageModel(QStringLiteral("gpt-5.6-terra"), QStringLiteral("GPT-5.6 Terra (ausführliches Nachdenken)"),
                                                     {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}, QStringLiteral("medium")),
                           ui_testing::languageModel(QStringLiteral("gpt-5.6-terra-mini"), QStringLiteral("GPT-5.6 Terra Mini"),
                                                     {QStringLiteral("low"), QStringLiteral("medium")}, QStringLiteral("low"))};
        runtime.setLanguageModels(language);
        seedRealisticLibrary();
    }

    void seedRealisticLibrary() {
        for (int i = 0; i < 1000; ++i) {
            others << add({.title = longTitle(i), .start = 86400 * 2 + i * 3600, .duration = 600 + (i * 97) % 7200, .tags = manyTags(i),
                           .opened = i % 3 != 0});
        }
        const QUuid session = QUuid::createUuid();
        const QStringList labels{QStringLiteral("Mikrofon"), QStringLiteral("Systemaudio"), QStringLiteral("Zoom-Konferenz (Besprechungsraum 3)"),
                                 QStringLiteral("Telefon Dr. Hohenstein")};
        for (int t = 0; t < labels.size(); ++t) {
            tracks << add({.title = QStringLiteral("Strategieklausur der Geschäftsführung mit allen Bereichsleitungen zur Neuausrichtung 2026"),
                           .start = 86400 * 60, .duration = 3 * 3600, .tags = manyTags(6) + QStringList{QStringLiteral("Geschäftsführung")},
                           .notes = QStringLiteral("Offene Punkte: Budgetfreigabe für die Infrastrukturmodernisierung, "
                                                   "Nachfolge in der Leitung des Vertriebs, Zeitplan der Umstellung."),
                           .instructions = QStringLiteral("Bitte die Entscheidungen und die Verantwortlichen jeder Aufgabe hervorheben."),
                           .summary = QStringLiteral("Die Geschäftsführung beschließt die Neuausrichtung in drei Stufen."),
                           .speakerNames = QStringLiteral("{\"S1\":\"Dr. Anna-Katharina Berger-Hohenstein\",\"S2\":\"Maximilian von Stetten\","
                                                          "\"S3\":\"Johanna Weißenbach\",\"S4\":\"Prof. Dr. Friedrich Oberländer\"}"),
                           .place = std::pair<double, double>{48.137, 11.575}, .session = session});
        }
        save();
        const QString whisper = transcription::catalogueOptions().first().id;
        const QString parakeet = transcription::catalogueOptions()[2].id;
        for (const QUuid& id : tracks) {
            auto r = store->recording(id);
            ASSERT_TRUE(r);
            r->setAudioTrackLabel(labels[int(tracks.indexOf(id))]);
            r->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(threeHours({parakeet, whisper})));
            r->setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON(
                {TranscriptPayload{parakeet, QStringLiteral("…"), {}}, TranscriptPayload{whisper, QStringLiteral("…"), {}}}));
            r->setPrimaryTranscriptionModel(parakeet);
            QList<TranscriptionModelSelectionPayload> chosen;
            for (const auto& option : transcription::catalogueOptions()) chosen << TranscriptionModelSelectionPayload{option.id, QStringLiteral("auto"), true};
            r->setTranscriptionModelsJSON(*LibraryStore::encodeTranscriptionModelsJSON(chosen));
            r->setDetailedSummary(QStringLiteral("# Strategieklausur\n\n## ") + kTopics.join(QStringLiteral("\n\nText.\n\n## ")) + QStringLiteral("\n\nText."));
        }
        save();
        makeList(QStringLiteral("Geschäftsführung und Bereichsleitungen 2026"));
        makeList(QStringLiteral("Kunden"));
    }

    // Every shown window (the main window, a sheet, an alert) at each size, through the layout
    // check; a failure names the place, the size and what the check found.
    void lookEverywhere(const QString& place, const QList<QSize>& sizes = kSizes) {
        for (const QSize& size : sizes) {
            window->resize(size);
            settle(40);
            lookAt(place, size);
        }
    }
    void lookAt(const QString& place, const QSize& size) {
        const QString where = place + QStringLiteral(" at %1 × %2").arg(size.width()).arg(size.height());
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || qobject_cast<QMenu*>(top) || top->windowType() == Qt::ToolTip) continue;
            QStringList problems = ui::kit::layoutProblemTexts(top);
            if (top != window.get() && top->screen() && !top->screen()->availableGeometry().contains(top->frameGeometry()))
                problems << QStringLiteral("%1 lies partly off its screen").arg(top->accessibleName());
            if (!problems.isEmpty()) ADD_FAILURE() << where.toStdString() << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        }
        ++looked;
        if (size != pictureSize) return;
        shot(*window, QStringLiteral("walk-") + QString(place).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
    void waitFor(const std::function<bool()>& condition, const char* what) {
        EXPECT_TRUE(pumpUntil([&] {
            settle(10);
            return condition();
        })) << what;
    }
    detail::RecordingDetailView* detailView() { return window->detailView(); }

    testing_support::SoundServerFixture sound;
    testing_support::TempFolder media;
    QList<QUuid> others, tracks;
    int looked = 0;
    // The window's size on a notebook's screen, where it opens at its least size.
    const QSize pictureSize = ui::window_size::openingGeometry(QRect(0, 0, 1280, 800)).size();
};

TEST_F(LayoutWalkTest, EveryPlaceFitsAtTheSizesOfPeoplesScreens) {
    open();
    // The list, its views and lists.
    lookEverywhere(QStringLiteral("recordings"));
    dash().chooseView(Dashboard::View::activities);
    lookEverywhere(QStringLiteral("activities"));
    dash().chooseView(Dashboard::View::speakers);
    settle(200);
    lookEverywhere(QStringLiteral("people"));
    dash().chooseView(Dashboard::View::notes);
    lookEverywhere(QStringLiteral("notes"));
    dash().chooseView(Dashboard::View::map);
    lookEverywhere(QStringLiteral("map"));
    dash().chooseList(RecordingListPayload::trashListID);
    lookEverywhere(QStringLiteral("trash"));
    dash().chooseList(store->listsPayload().lists.last().id);
    lookEverywhere(QStringLiteral("own list"));
    dash().chooseTag(QStringLiteral("Kundenkommunikation"));
    lookEverywhere(QStringLiteral("tag"));
    dash().chooseList(RecordingListPayload::allListID);

    // Selection mode with a selection and the bar's actions; then the merge's question.
    dash().toggleSelectionMode();
    lookEverywhere(QStringLiteral("selection empty"));
    dash().selectAllShown();
    lookEverywhere(QStringLiteral("selection"));
    dash().finishSelection();
    dash().toggleSelectionMode();
    dash().activateRecordingRow(payload(tracks[0]));
    dash().activateRecordingRow(payload(others[0]));
    window->mergeDesk().prepareMerge();
    settle(100);
    ASSERT_TRUE(ui_testing::findVisible<QMessageBox>(QStringLiteral("Aufnahmen zusammenführen")));
    lookEverywhere(QStringLiteral("merge question"));
    ui_testing::findVisible<QPushButton>(QStringLiteral("Abbrechen"))->click();
    settle();
    dash().finishSelection();

    // A recording of the session, in each section with its inspector page.
    runtime.setSelectedRecordingID(tracks[0]);
    settle(200);
    ASSERT_TRUE(detailView());
    for (const QString& section : {QStringLiteral("Zusammenfassung"), QStringLiteral("Notiz"), QStringLiteral("Transkript"), QStringLiteral("Chat"),
                                   QStringLiteral("Aufgaben"), QStringLiteral("Versionen")}) {
        detailView()->state().selectSection(section);
        settle(100);
        lookEverywhere(QStringLiteral("detail ") + section);
    }
    EXPECT_EQ(looked, 17 * int(kSizes.size()));
}

TEST_F(LayoutWalkTest, TheCaptureBarFitsInEveryState) {
    sound.playIntoMicrophone(testing_support::speechWav(media.path(), "mic", 60));
    open();
    lookEverywhere(QStringLiteral("capture idle"));
    RecordingController* recorder = &window->recorder();
    click(QStringLiteral("Aufnahme starten"));
    waitFor([&] { return recorder->isRecording(); }, "the capture starts");
    waitFor([&] { return recorder->elapsed() >= 1.0; }, "the time runs");
    lookEverywhere(QStringLiteral("capture running"));
    click(QStringLiteral("Pause"));
    waitFor([&] { return recorder->isPaused() && !recorder->isStopping(); }, "the capture pauses");
    lookEverywhere(QStringLiteral("capture paused"));
    // Cut off with the window, as at a crash: the next window restores it.
    window.reset();
    open();
    recorder = &window->recorder();
    ASSERT_TRUE(recorder->isRestoredDraft());
    lookEverywhere(QStringLiteral("capture restored"));
    click(QStringLiteral("Wiederherstellen"));
    waitFor([&] { return !recorder->draft() && !recorder->isStopping(); }, "the restored capture is stored");
}

TEST_F(LayoutWalkTest, EverySheetAndQuestionOfTheWindowFits) {
    open();
    const auto closeSheet = [&] {
        if (auto* cancel = ui_testing::findVisible<QPushButton>(QStringLiteral("Abbrechen"))) cancel->click();
        settle(50);
    };
    window->captureDesk().requestCaptureSettings();
    settle(100);
    ASSERT_TRUE(ui_testing::findVisible(QStringLiteral("Aufnahmeeinstellungen")));
    lookEverywhere(QStringLiteral("capture settings"), {kSizes.first()});
    closeSheet();
    dash().requestNewList();
    settle(100);
    lookEverywhere(QStringLiteral("new list"), {kSizes.first()});
    closeSheet();
    window->importDesk().requestYouTubeLink();
    settle(100);
    lookEverywhere(QStringLiteral("video link"), {kSizes.first()});
    closeSheet();
    dash().chooseList(RecordingListPayload::trashListID);
    dash().requestEmptyTrash();
    settle(100);
    lookEverywhere(QStringLiteral("empty trash"), {kSizes.first()});
    closeSheet();
    dash().requestDeleteList(store->listsPayload().lists.last());
    settle(100);
    lookEverywhere(QStringLiteral("delete list"), {kSizes.first()});
    closeSheet();
    dash().chooseView(Dashboard::View::speakers);
    settle(200);
    click(QStringLiteral("Person hinzufügen"));
    settle(100);
    lookEverywhere(QStringLiteral("person name"), {kSizes.first()});
    closeSheet();
}

TEST_F(LayoutWalkTest, TheSetupAssistantFitsInEachStep) {
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), false);
    PairingState pairing;
    pairing.serverRunning = true;
    pairing.state = pairing::DirectPairingController::State::connecting(QStringLiteral("iPhone 15 Pro Max von Dr. Anna-Katharina Berger-Hohenstein"));
    runtime.setPairing(pairing);
    open();
    settle(200);
    ASSERT_TRUE(window->setupAssistantSheet());
    for (const char* step : {"pairing", "recordings", "transcription", "language models"}) {
        lookEverywhere(QStringLiteral("setup ") + QString::fromLatin1(step), {kSizes.first()});
        if (auto* next = ui_testing::findVisible<QPushButton>(QStringLiteral("Weiter"))) next->click();
        settle(100);
    }
    // A phone paired meanwhile: the first step shows it by its name.
    pairing.paired = true;
    pairing.state = pairing::DirectPairingController::State::connected(QStringLiteral("iPhone 15 Pro Max von Dr. Anna-Katharina Berger-Hohenstein"));
    runtime.setPairing(pairing);
    settle(100);
    lookEverywhere(QStringLiteral("setup paired"), {kSizes.first()});
}
