// The whole window at the sizes people's screens have, with a library as people have one (1,000
// recordings with long titles and many tags, a three-hour transcript of four speakers, a session
// of four tracks, the whole catalogue of speech models and a list of language models): every
// place a person can reach is walked, and the kit's layout check finds nothing cut, covered or
// pushed off screen anywhere. QBC_SHOTS_DIR keeps a picture of each place at each size. On a test
// desktop (tests/common/test_desktop.h) the window is shown as the program shows it and walked at
// the size it opens with there, and every window's frame, as the window manager drew it, lies on
// the screen's free area.

#include "seeded_library.h"

#include "common/test_desktop.h"
#include "capture/capture_draft.h"
#include "capture/recording_controller.h"
#include "capture/sound_server_fixture.h"
#include "platform/audio/aac_writer.h"
#include "transcription/catalogue.h"
#include "ui/audio/audio_card.h"
#include "ui/audio/audio_edit_flow.h"
#include "ui/common/language_models.h"
#include "ui/detail/context_picker.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/section_actions.h"
#include "ui/detail/transcript_inspector.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/window_placement.h"
#include "ui/window/activity_centre.h"
#include "ui/window/capture_desk.h"
#include "ui/window/column_widths.h"
#include "ui/window/import_desk.h"
#include "ui/window/merge_desk.h"
#include "ui/window/window_size.h"

#include <QDialog>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

using store::LibraryStore;

using records::ActivityItem;
using records::ChatMessagePayload;
using records::RecordingListPayload;
using records::TranscriptSegmentPayload;
using records::VersionPayload;

using namespace window_testing;
using namespace ui;
using testing_support::pumpUntil;

namespace {

// The window sizes of a notebook (the least the window takes), of a laptop with its panel, of a
// larger laptop and of a desktop.
const QList<QSize> kSizes{{1200, 760}, {1366, 736}, {1600, 1000}, {1920, 1080}};
// A sheet keeps its own size over the window: the window's two smallest sizes show whether it
// fits beside and over what it covers.
const QList<QSize> kSheetSizes{kSizes[0], kSizes[1]};

// Serve as headings of the detailed summary seeded below; the compound words matter because they
// offer a wrapping label no space to break at.
const QStringList kTopics{QStringLiteral("Quartalsplanung"), QStringLiteral("Budgetfreigabe"), QStringLiteral("Personalentwicklung"),
                          QStringLiteral("Kundenfeedback"), QStringLiteral("Infrastrukturmodernisierung")};

// The subject repeats every five indexes while the suffix keeps each title distinct: 7 gives
// subject 7 % 5 = 2 with "(Teil 7)". The activities test calls this again with the same index, so
// a job bears the title of the recording it points to.
QString longTitle(int i) {
    static const QStringList subjects{QStringLiteral("Wöchentliche Abstimmung des Produktteams zur Quartalsplanung"),
                                      QStringLiteral("Interview mit der Leiterin des Stadtarchivs über die Bauakten der Gründerzeit"),
                                      QStringLiteral("Kundengespräch Berger & Söhne Maschinenbau GmbH – Nachverhandlung Wartungsvertrag"),
                                      QStringLiteral("Vorlesung Statistik II: Multivariate Regressionsanalyse und Modellvergleich"),
                                      QStringLiteral("Telefonat mit der Steuerberatungskanzlei wegen Umsatzsteuervoranmeldung")};
    return subjects[i % subjects.size()] + QStringLiteral(" (Teil %1)").arg(i);
}

// Gives 2 to 8 tags, the same ones for the same index. The step of 3 shares no factor with the ten
// tags, so the picks spread over the whole list: index 6 takes 2 + 6 = 8 of them, at 6, 9, 2, 5,
// 8, 1, 4 and 7.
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
QList<records::TranscriptSegmentPayload> threeHours(const QStringList& models) {
    static const QStringList sentences{
        QStringLiteral("Dann lass uns mit den Zahlen des letzten Quartals anfangen, bevor wir über die Planung sprechen."),
        QStringLiteral("Die Freigabe des Budgets hängt davon ab, ob die Infrastrukturmodernisierung rechtzeitig abgeschlossen wird."),
        QStringLiteral("Ich habe das Kundenfeedback zusammengefasst; die meisten wünschen sich schnellere Antworten."),
        QStringLiteral("Gut, das nehmen wir als Aufgabe mit und sprechen nächste Woche noch einmal darüber.")};
    QList<records::TranscriptSegmentPayload> out;
    // The models' segments follow one another in one list, so the start times begin again at 0
    // with the second model; segments are told apart by their model, not by their place.
    for (const QString& model : models) {
        // 10,800 seconds in steps of 6 make 1,800 segments for a model. The last starts at 10,794
        // and ends at 10,799.5, just inside the three hours that the session's tracks are given as
        // their duration.
        for (int i = 0; i < 3 * 3600 / 6; ++i) {
            records::TranscriptSegmentPayload s;
            s.model = model;
            s.start = i * 6.0;
            // Leaves half a second of silence before the next segment, so that no two segments of
            // a model overlap.
            s.end = i * 6.0 + 5.5;
            s.text = sentences[i % sentences.size()];
            // The speaker changes after three segments: 0 to 2 are S1, 3 to 5 are S2, and 12 is S1
            // again. These labels have to match the keys of the speaker names seeded with the
            // tracks, or the long names would not belong to anybody in the transcript.
            s.speaker = QStringLiteral("S%1").arg(1 + (i / 3) % 4);
            out << s;
        }
    }
    return out;
}

// A long answer of the chat, as a language model writes one: paragraphs, a list and long words.
const QString kLongAnswer = QStringLiteral(
    "Die Geschäftsführung hat drei Entscheidungen getroffen, die für die Bereichsleitungen unmittelbar gelten:\n\n"
    "1. Die Infrastrukturmodernisierung wird in drei Stufen umgesetzt; die erste beginnt im zweiten Quartal und umfasst die "
    "Rechenzentrumskonsolidierung sowie die Ablösung der Telefonanlage.\n"
    "2. Die Budgetfreigabe für die Personalentwicklung erfolgt erst nach der Vorlage der Bedarfsanalyse durch Johanna Weißenbach.\n"
    "3. Die Nachfolge in der Leitung des Vertriebs klärt Maximilian von Stetten bis zur nächsten Klausur.\n\n"
    "Offen blieb, wer die Kundenkommunikationsrichtlinien überarbeitet; Prof. Dr. Friedrich Oberländer bat darum, dies "
    "in der Sitzung am Donnerstag zu entscheiden.");

// The start is an offset in seconds from the fixed time that the versions and chat messages count
// from too. An offset of 0 means that the item has no start, so the fixed time itself can't be
// given as one.
records::ActionItemPayload task(const QString& type, const QString& status, const QString& title, const QString& notes, qint64 start = 0) {
    records::ActionItemPayload i;
    i.id = QUuid::createUuid();
    i.itemType = type;
    i.status = status;
    i.title = title;
    i.notes = notes;
    // Counted from a constant rather than from the clock, so that the item shows the same date in
    // each run and pictures of two runs can be compared.
    if (start) i.startAt = QDateTime::fromSecsSinceEpoch(1'735'725'600 + start, Qt::UTC);
    return i;
}

// Builds a stored version with everything its sheet can show: a long summary, a transcript and a
// log. The time grows by an hour with the number, so version 3 is the latest of the three seeded;
// the caller has to mark just one of them as current.
records::VersionPayload version(qint64 number, bool current, const QString& type) {
    records::VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = number;
    v.versionType = type;
    v.createdAt = QDateTime::fromSecsSinceEpoch(1'735'725'600 + 86400 * 60 + number * 3600, Qt::UTC);
    v.isCurrent = current;
    records::VersionSnapshotPayload s;
    s.summary.shortSummary = QStringLiteral("Die Geschäftsführung beschließt die Neuausrichtung in drei Stufen (Stand %1).").arg(number);
    s.summary.detailedSummary = QStringLiteral("# Strategieklausur\n\n## Entscheidungen\n\n") + kLongAnswer;
    records::VersionTranscriptPayload t;
    t.plainText = QStringLiteral("Dann lass uns mit den Zahlen des letzten Quartals anfangen.");
    // Filed under the same model id that is set as the primary model below, so that the snapshot's
    // primary model has a transcript to show.
    s.transcripts.insert(transcription::catalogueOptions().first().id, t);
    QList<records::ProcessingLogEntry> log;
    // One entry for each of three severities, with the error the longest. std::pair turns the
    // literals into plain char pointers, which gives the three entries one type although their
    // texts differ in length.
    for (const auto& [severity, message] : {std::pair{"info", "Transkription mit allen ausgewählten Modellen gestartet"},
                                            std::pair{"warning", "Die Sprechererkennung hat für 14 Abschnitte keinen eindeutigen Sprecher gefunden"},
                                            std::pair{"error", "Die Zusammenfassung konnte nicht erstellt werden: Zeitüberschreitung bei der "
                                                               "Verbindung zum Sprachmodell nach 120 Sekunden"}}) {
        records::ProcessingLogEntry e;
        e.id = QUuid::createUuid();
        e.timestamp = v.createdAt;
        e.phase = QStringLiteral("summarizing");
        // The messages contain umlauts and need decoding as UTF-8; the severities are plain ASCII,
        // for which Latin-1 is enough.
        e.message = QString::fromUtf8(message);
        e.severity = QString::fromLatin1(severity);
        log << e;
    }
    s.processingLog = log;
    s.primaryTranscriptionModel = transcription::catalogueOptions().first().id;
    v.snapshot = s;
    return v;
}

}  // namespace

// Fills the library and the model lists before a test begins, and leaves opening the window to the
// test, which may still change settings or states first. A test then brings up one place after
// another and hands each to lookEverywhere or lookAtMenu. Those report what they find without
// ending the test, so one run can show the trouble of many places.
class LayoutWalkTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        auto& s = platform::Settings::shared();
        // Marked as done so that the assistant doesn't cover the window in the other tests; the
        // assistant's own test sets this back before it opens the window.
        s.setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
        s.setBoolean(QString::fromLatin1(keys::captureMicrophone), true);
        // A fatal failure here makes GoogleTest skip the test's body, so no walk runs without the
        // sound server.
        ASSERT_TRUE(sound.start()) << sound.error.toStdString();

        TranscriptionModelsState models;
        models.catalogue = transcription::catalogueOptions();
        for (const auto& option : models.catalogue) {
            transcription::LocalTranscriptionModelStatus status;
            status.model = option;
            // Models whose id contains this word count as installed and the others as not, so that
            // a list of models can show both kinds of row.
            status.isInstalled = option.id.contains(QStringLiteral("parakeet"));
            models.statuses << status;
        }
        runtime.setTranscriptionModels(models);
        LanguageModelsState language;
        // Two models with different numbers of reasoning levels, one with a long name in brackets:
        // the widest and the narrower case for a choice of models.
        language.models = {ui_testing::languageModel(QStringLiteral("gpt-5.6-terra"), QStringLiteral("GPT-5.6 Terra (ausführliches Nachdenken)"),
                                                     {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}, QStringLiteral("medium")),
                           ui_testing::languageModel(QStringLiteral("gpt-5.6-terra-mini"), QStringLiteral("GPT-5.6 Terra Mini"),
                                                     {QStringLiteral("low"), QStringLiteral("medium")}, QStringLiteral("low"))};
        runtime.setLanguageModels(language);
        // Comes last because an ASSERT inside it leaves that function alone; nothing after it in
        // here can run on a half-filled library, and the failure still keeps the test's body from
        // running.
        seedRealisticLibrary();
    }

    void seedRealisticLibrary() {
        // Durations run from 600 to 7,799 seconds: recording 100 lasts 600 + 9,700 % 7,200 =
        // 3,100. Indexes divisible by 3 are unopened. Those divisible by 7, from 0 to 994, have a
        // summary, which makes 143 candidates, far more than the ten rows that the context
        // picker's test waits for.
        for (int i = 0; i < 1000; ++i) {
            // Every seventh has a summary: the candidates of "Zusammenfassungen als Kontext".
            others << add({.title = longTitle(i), .start = 86400 * 2 + i * 3600, .duration = 600 + (i * 97) % 7200, .tags = manyTags(i),
                           .opened = i % 3 != 0,
                           .summary = i % 7 == 0 ? std::optional<QString>(QStringLiteral("Kurzfassung der Besprechung %1.").arg(i)) : std::nullopt});
        }
        // One id shared by the four tracks is what joins them into a session.
        const QUuid session = QUuid::createUuid();
        // The labels also set the number of tracks: the track at an index takes the label at the
        // same index, so adding a label adds a track.
        const QStringList labels{QStringLiteral("Mikrofon"), QStringLiteral("Systemaudio"), QStringLiteral("Zoom-Konferenz (Besprechungsraum 3)"),
                                 QStringLiteral("Telefon Dr. Hohenstein")};
        for (int t = 0; t < labels.size(); ++t) {
            // The tracks have equal titles, times and tags, so the label set further down tells
            // them apart. Eight tags from manyTags and one more make nine, more than any other
            // recording has.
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
        // Stores the new recordings before the loop below reads the tracks back by their ids and
        // fills in the rest.
        save();
        const QString whisper = transcription::catalogueOptions().first().id;
        // Needs a catalogue of at least three models. The sources sheet's test refers to the model
        // at this same index, so its passages belong to the primary transcript set below.
        const QString parakeet = transcription::catalogueOptions()[2].id;
        for (const QUuid& id : tracks) {
            auto r = store->recording(id);
            ASSERT_TRUE(r);
            r->setAudioTrackLabel(labels[int(tracks.indexOf(id))]);
            // Two models at 1,800 segments each give a track 3,600, so that the transcript is a
            // long one also when just one model's text is shown.
            r->setSegmentsJSON(*store::LibraryStore::encodeSegmentsJSON(threeHours({parakeet, whisper})));
            r->setTranscriptsJSON(*store::LibraryStore::encodeTranscriptsJSON(
                {records::TranscriptPayload{parakeet, QStringLiteral("…"), {}}, records::TranscriptPayload{whisper, QStringLiteral("…"), {}}}));
            // Of the two models with segments, this one is the primary; it has to be one of them,
            // or the primary transcript would have no segments.
            r->setPrimaryTranscriptionModel(parakeet);
            QList<records::TranscriptionModelSelectionPayload> chosen;
            // The whole catalogue is chosen, which makes a list of the selected models as long as
            // it can get.
            for (const auto& option : transcription::catalogueOptions()) chosen << records::TranscriptionModelSelectionPayload{option.id, QStringLiteral("auto"), true};
            r->setTranscriptionModelsJSON(*store::LibraryStore::encodeTranscriptionModelsJSON(chosen));
            // The text before the join brings the first heading's marks and the text after it the
            // last paragraph, so each of the five topics becomes a heading with "Text." below it.
            r->setDetailedSummary(QStringLiteral("# Strategieklausur\n\n## ") + kTopics.join(QStringLiteral("\n\nText.\n\n## ")) + QStringLiteral("\n\nText."));
        }
        // The first track with what its sections show after a while of use: a chat with a long
        // answer, tasks and appointments with long texts, stored versions, and its audio file.
        {
            auto r = store->recording(tracks[0]);
            ASSERT_TRUE(r);
            // The id that the tracks were added with, read back from the recording, so that the
            // messages belong to its session.
            const QUuid session = *r->sessionID();
            QList<records::ChatMessagePayload> chat;
            for (const auto& [role, content] : {std::pair{records::ChatMessagePayload::userRole, QStringLiteral("Welche Entscheidungen wurden getroffen, und wer ist jeweils verantwortlich?")},
                                                std::pair{records::ChatMessagePayload::assistantRole, kLongAnswer}}) {
                records::ChatMessagePayload m;
                m.id = QUuid::createUuid();
                m.sessionID = session;
                m.recordingID = tracks[0];
                m.role = role;
                m.content = content;
                m.status = QStringLiteral("completed");
                // Question and answer have the same time, so the time can't order them: the
                // question has to stand first in the list.
                m.createdAt = QDateTime::fromSecsSinceEpoch(1'735'725'600 + 86400 * 61, Qt::UTC);
                chat << m;
            }
            r->setChatMessagesJSON(*store::LibraryStore::encodeChatMessagesJSON(chat));
            // One item each that is open, suggested and completed, and of them just the
            // appointment has a start. The detail view's test opens the editor on the first item
            // it gets, so the long task stands first.
            r->setActionItemsJSON(*store::LibraryStore::encodeActionItemsJSON(
                {task(QStringLiteral("todo"), QStringLiteral("open"),
                      QStringLiteral("Bedarfsanalyse für die Personalentwicklung aller Bereichsleitungen bis zur nächsten Klausur vorlegen"),
                      QStringLiteral("Johanna Weißenbach stimmt die Zahlen vorher mit der Buchhaltung und dem Betriebsrat ab.")),
                 task(QStringLiteral("event"), QStringLiteral("suggested"),
                      QStringLiteral("Entscheidung über die Überarbeitung der Kundenkommunikationsrichtlinien"),
                      QStringLiteral("Sitzung am Donnerstag, Besprechungsraum 3, mit Prof. Dr. Friedrich Oberländer"), 86400 * 64),
                 task(QStringLiteral("todo"), QStringLiteral("completed"), QStringLiteral("Rechenzentrumskonsolidierungsangebote einholen"), QString())}));
            // Number 3 is the current version and two older ones stay behind it. The detail view's
            // test needs at least one that isn't current, to show, restore and delete.
            ASSERT_TRUE(store->storeVersions(*r, {version(1, false, QStringLiteral("transcription")), version(2, false, QStringLiteral("summary")),
                                                  version(3, true, QStringLiteral("summary"))})
                            .ok());
            // The folder may not exist yet in a new library, and the writer is about to create a
            // file in it.
            QDir().mkpath(store::recordingsDirectory());
            platform::audio::AacWriterOptions options;
            options.channels = 1;
            // The file takes the name that the recording already has for its audio, so the
            // recording finds it without a further change. The other tracks get no file here, so
            // tests that need real audio have to use the first.
            auto writer = platform::audio::AacWriter::create(store::recordingsDirectory() + QLatin1Char('/') + r->audioFilename(), options);
            ASSERT_TRUE(writer.ok());
            // One channel means one value for each frame: 44,100 × 6 values at the constant level
            // 0.2.
            std::vector<float> samples(44100 * 6, 0.2f);
            ASSERT_TRUE((*writer)->write(samples.data(), 44100 * 6));
            // Checked like the writing before it, so that an incomplete file stops the seeding
            // here and doesn't turn up later as a puzzling failure of the audio edit.
            ASSERT_TRUE((*writer)->finish());
        }
        // Stores what was set on the tracks since the first save.
        save();
        // The test of the window's sheets looks for this list by its name, so a new name has to be
        // changed there too.
        makeList(QStringLiteral("Geschäftsführung und Bereichsleitungen 2026"));
        makeList(QStringLiteral("Kunden"));
    }

    // Every shown window (the main window, a sheet, an alert) at each size, through the layout
    // check; a failure names the place, the size and what the check found.
    void lookEverywhere(const QString& place, const QList<QSize>& sizes = kSizes) {
        // On a test desktop the given sizes don't count: the window keeps the size it opened with,
        // and the place is looked at once.
        if (testing_support::desktop()) {
            settle(60);
            lookAt(place, window->size());
            return;
        }
        // The window keeps the last of the sizes afterwards, so whatever a test does next happens
        // there: at 1920 × 1080 after the full walk, at 1366 × 736 after the one for sheets.
        for (const QSize& size : sizes) {
            resizeAsOpened(size);
            lookAt(place, size);
        }
    }
    // The sizes the walk looks at: on a test desktop the one the window opens with.
    static int sizesLooked() { return testing_support::desktop() ? 1 : int(kSizes.size()); }
    // The window at this size with its columns as it opens at that size (a window made larger
    // later keeps its columns and gives the detail column the room, which asks less of it).
    void resizeAsOpened(const QSize& size) {
        window->resize(size);
        // The resize has to take effect before the window's width is read below.
        settle(20);
        for (auto* columns : window->findChildren<QSplitter*>()) {
            // Other splitters may lie inside the window; the one of the main columns is known by
            // its accessible name and the others are left alone. If that name changes, the columns
            // are silently no longer set and keep their former widths.
            if (columns->accessibleName() != QStringLiteral("Spalten")) continue;
            // A splitter has one handle fewer than it has columns: with three columns, the width
            // of two handles is not theirs to share.
            const int handles = columns->handleWidth() * (columns->count() - 1);
            // Takes the minimum where the window's width still reads smaller, so that the columns
            // are not worked out for a window that can't be that narrow.
            const ui::columns::Widths w = ui::columns::widthsFor(std::max(window->width(), window->minimumWidth()) - handles);
            columns->setSizes({w.sidebar, w.list, w.detail});
        }
        // The new column widths lay out the contents anew; without the wait the check would
        // measure the former layout.
        settle(40);
    }
    // Changes no size itself: the size given names the place in a failure and decides on the
    // pictures, so the caller must have brought the window to it before.
    void lookAt(const QString& place, const QSize& size) {
        const QString where = place + QStringLiteral(" at %1 × %2").arg(size.width()).arg(size.height());
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Menus have their own check in lookAtMenuOpenedBy, and tooltips come and go by
            // themselves.
            if (!top->isVisible() || qobject_cast<QMenu*>(top) || top->windowType() == Qt::ToolTip) continue;
            // On a desktop, the window manager places and sizes a window after it is shown, at its
            // own pace (slower on a busy machine): its layout is looked at once its frame is still.
            const auto* desktop = testing_support::desktop();
            // Asked for before the layout is checked, since waiting for the frame also waits for
            // the size that the layout has to fit. Without a test desktop there is no window
            // manager to wait for and the frame stays empty.
            const auto frame = desktop ? testing_support::settledFrameOnDesktop(top) : std::nullopt;
            QStringList problems = ui_testing::layoutProblemTexts(top);
            if (desktop) {
                // The frame as the window manager drew it, title bar and all.
                if (!frame) problems << QStringLiteral("%1 has no frame").arg(top->accessibleName());
                else if (!desktop->freeArea().contains(*frame))
                    problems << QStringLiteral("%1's frame (%2,%3 %4 × %5) lies partly off the free area (the window at %6,%7)")
                                    .arg(top->accessibleName())
                                    .arg(frame->x())
                                    .arg(frame->y())
                                    .arg(frame->width())
                                    .arg(frame->height())
                                    .arg(top->x())
                                    .arg(top->y());
            } else if (top != window.get() && top->screen() && !top->screen()->availableGeometry().contains(top->frameGeometry())) {
                // The main window is left out here, because it is given sizes up to 1920 × 1080
                // whatever the screen measures; a sheet or question has to fit on the screen.
                problems << QStringLiteral("%1 lies partly off its screen").arg(top->accessibleName());
            }
            // No window is narrower than its title bar needs for its title.
            if (const int needed = std::min(ui::kit::titleBarWidth(top->windowTitle()), top->screen()->availableGeometry().width());
                top->width() < needed)
                problems << QStringLiteral("%1 is %2 px wide, its title „%3“ needs %4 px (its limits %5–%6 px, the window system's width %7 px)")
                                .arg(top->accessibleName())
                                .arg(top->width())
                                .arg(top->windowTitle())
                                .arg(needed)
                                .arg(top->minimumWidth())
                                .arg(top->maximumWidth())
                                .arg(top->windowHandle() ? top->windowHandle()->width() : -1);
            // Doesn't end the test, so the walk goes on to the other windows, sizes and places,
            // and all problems of this window come in one message.
            if (!problems.isEmpty()) ADD_FAILURE() << where.toStdString() << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        }
        // Counts one for each place and size, not for each window seen; the first test compares
        // the sum at its end to notice a place left out.
        ++looked;
        // Pictures at the window's default size and on a desktop's screen, and on a test desktop
        // at the size the window has there; a sheet or question on its own.
        const bool onDesktop = testing_support::desktop() != nullptr;
        // Of the four sizes, the last and the one equal to pictureSize get pictures. Sheets are
        // walked at the first two alone, so for them just pictureSize can match.
        if (!onDesktop && size != pictureSize && size != kSizes.last()) return;
        // Works on a copy, since replace changes the string it is called on: "merge question"
        // becomes "walk-merge-question".
        QString name = QStringLiteral("walk-") + QString(place).replace(QLatin1Char(' '), QLatin1Char('-'));
        // The size in the name keeps pictures of one place from overwriting each other; at 1920
        // pixels the map's is "walk-map-1920", and at pictureSize it goes without a suffix.
        if (onDesktop) name += QStringLiteral("-openbox-%1x%2").arg(size.width()).arg(size.height());
        else if (size != pictureSize) name += QStringLiteral("-%1").arg(size.width());
        shot(*window, name);
        // Numbers the dialogs from 1, so that two dialogs open over each other get a picture each.
        int sheets = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window.get() && top->isVisible() && qobject_cast<QDialog*>(top)) shot(*top, name + QStringLiteral("-sheet%1").arg(++sheets));
    }
    // A menu opened by its button at each size: on the screen, and each entry whole.
    void lookAtMenu(const QString& button, const QString& place, const QList<QSize>& sizes = kSizes) {
        lookAtMenuOpenedBy(
            [&] {
                // Looked up again for each size, because the layout at another width may show a
                // different button. A failed ASSERT leaves just this lambda; the check that a menu
                // was seen then fails as well and names the place.
                auto* opener = ui_testing::findVisible<QToolButton>(button);
                ASSERT_TRUE(opener) << button.toStdString();
                QTest::mouseClick(opener, Qt::LeftButton);
            },
            place, sizes);
    }
    void lookAtMenuOpenedBy(const std::function<void()>& open, const QString& place, const QList<QSize>& sizes = kSizes) {
        // A test desktop gives one round at the window's present size; elsewhere there is one for
        // each size, and the menu is opened anew in each.
        for (const QSize& size : testing_support::desktop() ? QList<QSize>{window->size()} : sizes) {
            if (!testing_support::desktop()) resizeAsOpened(size);
            QStringList problems;
            bool seen = false;
            // Set before the menu is opened, because opening may not return until the menu is
            // closed. The timer then fires within the menu's own event loop, looks at it and
            // closes it, which lets the call below go on.
            QTimer::singleShot(60, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                // Without an open menu nothing is noted, and the missing mark is what fails the
                // test further down; otherwise a menu that didn't open would pass as one without
                // problems.
                if (!menu) return;
                seen = true;
                problems = ui_testing::layoutProblemTexts(menu);
                if (!menu->screen()->availableGeometry().contains(menu->frameGeometry())) problems << QStringLiteral("the menu lies partly off its screen");
                for (QAction* a : menu->actions()) {
                    if (a->isSeparator()) continue;
                    const QRect r = menu->actionGeometry(a);
                    // Room for the text plus 16 pixels where there is an icon: a text of 120
                    // pixels with an icon needs 136, so an entry 130 pixels wide counts as cut.
                    const int needed = menu->fontMetrics().horizontalAdvance(a->text()) + (a->icon().isNull() ? 0 : 16);
                    if (needed > r.width()) problems << QStringLiteral("entry cut: %1: needs %2 px, has %3 px").arg(a->text()).arg(needed).arg(r.width());
                }
                if (size == pictureSize) shot(*menu, QStringLiteral("walk-") + QString(place).replace(QLatin1Char(' '), QLatin1Char('-')));
                // Ends the menu so that a blocked opening returns and the next size starts without
                // a popup.
                menu->close();
            });
            open();
            settle(40);
            EXPECT_TRUE(seen) << place.toStdString();
            if (!problems.isEmpty())
                ADD_FAILURE() << place.toStdString() << " at " << size.width() << " × " << size.height() << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        }
    }
    // Handles events between two looks at the condition, since what is waited for happens in the
    // same thread's event loop. Running out of time is reported with the given words but doesn't
    // end the test; what must not go on without the condition needs an ASSERT of its own.
    void waitFor(const std::function<bool()>& condition, const char* what) {
        EXPECT_TRUE(pumpUntil([&] {
            settle(10);
            return condition();
        })) << what;
    }
    detail::RecordingDetailView* detailView() { return window->detailView(); }

    testing_support::SoundServerFixture sound;
    testing_support::TempFolder media;
    // The ids in the order of adding: others[i] is the recording titled longTitle(i), and
    // tracks[0] is the one with chat, tasks, versions and an audio file.
    QList<QUuid> others, tracks;
    int looked = 0;
    // The window's size on a notebook's screen, where it opens at its least size.
    const QSize pictureSize = ui::window_size::openingGeometry(QRect(0, 0, 1280, 800)).size();
};

TEST_F(LayoutWalkTest, EveryPlaceFitsAtTheSizesOfPeoplesScreens) {
    open();
    // The list, its views and lists.
    lookEverywhere(QStringLiteral("recordings"));
    windowState().chooseView(MainWindowState::View::activities);
    lookEverywhere(QStringLiteral("activities"));
    windowState().chooseView(MainWindowState::View::speakers);
    settle(200);
    lookEverywhere(QStringLiteral("people"));
    windowState().chooseView(MainWindowState::View::notes);
    lookEverywhere(QStringLiteral("notes"));
    windowState().chooseView(MainWindowState::View::map);
    lookEverywhere(QStringLiteral("map"));
    windowState().chooseList(records::RecordingListPayload::trashListID);
    lookEverywhere(QStringLiteral("trash"));
    windowState().chooseList(store->listsPayload().lists.last().id);
    lookEverywhere(QStringLiteral("own list"));
    windowState().chooseTag(QStringLiteral("Kundenkommunikation"));
    lookEverywhere(QStringLiteral("tag"));
    // Leaves the tag, so that selecting all that is shown below isn't limited to the recordings
    // with that tag.
    windowState().chooseList(records::RecordingListPayload::allListID);

    // Selection mode with a selection and the bar's actions; then the merge's question.
    windowState().toggleSelectionMode();
    lookEverywhere(QStringLiteral("selection empty"));
    windowState().selectAllShown();
    lookEverywhere(QStringLiteral("selection"));
    // Ending the mode and starting it again drops the selection of everything, so that just the
    // two recordings picked next go into the merge.
    windowState().finishSelection();
    windowState().toggleSelectionMode();
    // A track of the session and a recording of its own: merging needs more than one, and these
    // two differ in what they carry.
    windowState().activateRecordingRow(payload(tracks[0]));
    windowState().activateRecordingRow(payload(others[0]));
    window->mergeDesk().prepareMerge();
    settle(100);
    // Without this a question that failed to open would go unnoticed, since the walk would check
    // the main window alone and find nothing wrong. The asserts before other sheets have the same
    // purpose.
    ASSERT_TRUE(ui_testing::findVisible<QMessageBox>(QStringLiteral("Aufnahmen zusammenführen")));
    lookEverywhere(QStringLiteral("merge question"));
    // Cancelled, because the first track is still needed unmerged for its sections below.
    ui_testing::findVisible<QPushButton>(QStringLiteral("Abbrechen"))->click();
    settle();
    windowState().finishSelection();

    // A recording of the session, in each section with its inspector page.
    runtime.setSelectedRecordingID(tracks[0]);
    settle(200);
    ASSERT_TRUE(detailView());
    for (const QString& section : {QStringLiteral("Zusammenfassung"), QStringLiteral("Notiz"), QStringLiteral("Transkript"), QStringLiteral("Chat"),
                                   QStringLiteral("Aufgaben"), QStringLiteral("Versionen")}) {
        detailView()->state().selectSection(section);
        settle(100);
        lookEverywhere(QStringLiteral("detail ") + section);
        // The inspector's whole page, also what lies below its fold.
        if (auto* area = detailView()->inspector()->findChild<QScrollArea*>()) shot(*area->widget(), QStringLiteral("walk-inspector-") + section);
    }
    // Eight lists and views, three places of the selection and six sections make 17: 68 looks at
    // the four sizes, or 17 on a test desktop. A place added above has to be counted here.
    EXPECT_EQ(looked, 17 * sizesLooked());
}

TEST_F(LayoutWalkTest, TheCaptureBarFitsInEveryState) {
    // The sound is there before the capture starts, so that the microphone has something to record
    // from its first moment.
    sound.playIntoMicrophone(testing_support::speechWav(media.path(), "mic", 60));
    open();
    lookEverywhere(QStringLiteral("capture idle"));
    // A pointer and not a reference, since the window is replaced further down and its new
    // recorder has to take this one's place.
    capture::RecordingController* recorder = &window->recorder();
    click(QStringLiteral("Aufnahme starten"));
    waitFor([&] { return recorder->isRecording(); }, "the capture starts");
    // Waits for a full second, so that the bar is looked at with a time that has begun to run.
    waitFor([&] { return recorder->elapsed() >= 1.0; }, "the time runs");
    lookEverywhere(QStringLiteral("capture running"));
    click(QStringLiteral("Pause"));
    // Pausing is done when the recorder is both paused and no longer busy stopping; the window is
    // cut off soon after, and by then the pause has to be complete.
    waitFor([&] { return recorder->isPaused() && !recorder->isStopping(); }, "the capture pauses");
    lookEverywhere(QStringLiteral("capture paused"));
    // Cut off with the window, as at a crash: the next window restores it.
    window.reset();
    open();
    // The former recorder went with its window, so the pointer is set anew before anything uses
    // it.
    recorder = &window->recorder();
    ASSERT_TRUE(recorder->isRestoredDraft());
    lookEverywhere(QStringLiteral("capture restored"));
    click(QStringLiteral("Wiederherstellen"));
    // The draft is gone and nothing is being stopped any more: the test doesn't end while the
    // recording is still being stored.
    waitFor([&] { return !recorder->draft() && !recorder->isStopping(); }, "the restored capture is stored");
}

TEST_F(LayoutWalkTest, EverySheetAndQuestionOfTheWindowFits) {
    // Made before the window opens, so that the window finds a list of this kind beside the two
    // seeded ones, and its different editor can be looked at below.
    const records::RecordingListPayload smart = makeList(QStringLiteral("Offene Kundengespräche zur Neuausrichtung 2026"), QStringLiteral("smart"));
    open();
    // Cancels what is open, so that the questions about the trash, the list and the person change
    // nothing and the next step starts without a sheet. A missing button is no failure here.
    const auto closeSheet = [&] {
        if (auto* cancel = ui_testing::findVisible<QPushButton>(QStringLiteral("Abbrechen"))) cancel->click();
        settle(50);
    };
    window->captureDesk().requestCaptureSettings();
    settle(100);
    ASSERT_TRUE(ui_testing::findVisible(QStringLiteral("Aufnahmeeinstellungen")));
    lookEverywhere(QStringLiteral("capture settings"), kSheetSizes);
    closeSheet();
    windowState().requestNewList();
    settle(100);
    lookEverywhere(QStringLiteral("new list"), kSheetSizes);
    closeSheet();
    window->importDesk().requestYouTubeLink();
    settle(100);
    lookEverywhere(QStringLiteral("video link"), kSheetSizes);
    closeSheet();
    windowState().chooseList(records::RecordingListPayload::trashListID);
    windowState().requestEmptyTrash();
    settle(100);
    lookEverywhere(QStringLiteral("empty trash"), kSheetSizes);
    closeSheet();
    // The question is cancelled afterwards, so this list still exists when the loop below goes
    // through all lists.
    windowState().requestDeleteList(store->listsPayload().lists.last());
    settle(100);
    lookEverywhere(QStringLiteral("delete list"), kSheetSizes);
    closeSheet();
    for (const records::RecordingListPayload& list : store->listsPayload().lists) {
        // One list of each kind is enough: the smart one is known by its id, the seeded one by its
        // name, and the others would repeat the same editor.
        if (list.id != smart.id && list.name != QStringLiteral("Geschäftsführung und Bereichsleitungen 2026")) continue;
        windowState().requestEditList(list);
        settle(100);
        lookEverywhere(QStringLiteral("edit list ") + list.kind, kSheetSizes);
        closeSheet();
    }
    windowState().chooseView(MainWindowState::View::speakers);
    settle(200);
    click(QStringLiteral("Person hinzufügen"));
    settle(100);
    lookEverywhere(QStringLiteral("person name"), kSheetSizes);
    closeSheet();
    // A person of the library: renaming, and the question before deleting.
    auto* edit = ui_testing::findVisible<QPushButton>(QStringLiteral("Bearbeiten"));
    // Falls back to the text that the button shows when the search by name finds none. The loop
    // doesn't stop at a match, so with several people the last one's button is taken.
    if (!edit)
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == QStringLiteral("Bearbeiten")) edit = b;
    ASSERT_TRUE(edit);
    edit->click();
    settle(100);
    ASSERT_TRUE(ui_testing::findVisible(QStringLiteral("Sprecher bearbeiten")));
    lookEverywhere(QStringLiteral("person edit"), kSheetSizes);
    closeSheet();
    QPushButton* remove = nullptr;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == QStringLiteral("Löschen")) remove = b;
    // The loop above keeps the last visible match; with none the pointer is still null and must
    // not be clicked.
    ASSERT_TRUE(remove);
    remove->click();
    settle(100);
    lookEverywhere(QStringLiteral("person delete"), kSheetSizes);
    closeSheet();
    EXPECT_FALSE(ui_testing::findVisible<QMessageBox>(QString())) << "the question was cancelled";
}

TEST_F(LayoutWalkTest, TheSetupAssistantFitsInEachStep) {
    // Takes back what SetUp stored, and does so before the window opens, which is when the
    // assistant decides whether to show itself.
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), false);
    PairingState pairing;
    pairing.serverRunning = true;
    // A long device name, as the message about the connection has to find room for it.
    pairing.state = pairing::DirectPairingController::State::connecting(QStringLiteral("iPhone 15 Pro Max von Dr. Anna-Katharina Berger-Hohenstein"));
    runtime.setPairing(pairing);
    open();
    settle(200);
    ASSERT_TRUE(window->setupAssistantSheet());
    // The names serve the failure messages and pictures alone; what moves the assistant on is the
    // click after each look. Their order therefore has to follow the order of the steps.
    for (const char* step : {"pairing", "recordings", "transcription", "language models"}) {
        lookEverywhere(QStringLiteral("setup ") + QString::fromLatin1(step), kSheetSizes);
        // The last step may have no such button, so its absence is accepted.
        if (auto* next = ui_testing::findVisible<QPushButton>(QStringLiteral("Weiter"))) next->click();
        settle(100);
    }
    // A phone paired meanwhile: the first step says so.
    pairing.paired = true;
    pairing.state = pairing::DirectPairingController::State::connected(QStringLiteral("iPhone 15 Pro Max von Dr. Anna-Katharina Berger-Hohenstein"));
    // Set while the assistant is open, so the sheet has to take over the new state without being
    // opened again.
    runtime.setPairing(pairing);
    settle(100);
    QAbstractButton* first = nullptr;
    // Searched within the assistant's sheet, by the text shown, because the main window may have a
    // button with the same text. It leads back from the last step to the first.
    for (QAbstractButton* b : window->setupAssistantSheet()->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == QStringLiteral("Pairing")) first = b;
    ASSERT_TRUE(first);
    first->click();
    settle(100);
    lookEverywhere(QStringLiteral("setup paired"), kSheetSizes);
}

// The activities as they are while work runs: a track being transcribed, a failed summary with
// the language model's long message, finished jobs of long-titled recordings, and the phone's.
TEST_F(LayoutWalkTest, TheActivitiesFitWithRunningFailedAndFinishedJobs) {
    // Read once, so that the times of all jobs are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<records::ActivityItem> items;
    // Builds a job for the recording at the index, with matching title. Odd indexes come from the
    // phone and even ones from the Mac. Number 4 started 600 + 240 = 840 seconds ago and was
    // updated 120 seconds ago, so an update lies after its start for each index.
    const auto item = [&](int i, const QString& kind, const QString& state, const QString& phase) {
        records::ActivityItem a;
        a.id = QStringLiteral("phone-%1").arg(i);
        a.recordingID = others[i];
        a.title = longTitle(i);
        a.kind = kind;
        a.state = state;
        a.phase = phase;
        a.model = transcription::catalogueOptions()[i % transcription::catalogueOptions().size()].name;
        a.startedAt = now.addSecs(-600 - i * 60);
        a.updatedAt = now.addSecs(-i * 30);
        a.sourceDevice = i % 2 ? QStringLiteral("iphone") : QStringLiteral("mac");
        return a;
    };
    records::ActivityItem running = item(1, QStringLiteral("transcription"), QStringLiteral("running"), QStringLiteral("transcribing"));
    running.message = QStringLiteral("Transkribiere Abschnitt 37 von 180 mit dem ausgewählten Modell");
    // The same numbers as in the message, so that the progress and its text agree.
    running.progressCurrent = 37;
    running.progressTotal = 180;
    records::ActivityItem failed = item(2, QStringLiteral("summary"), QStringLiteral("failed"), QStringLiteral("summarizing"));
    failed.errorMessage = QStringLiteral("Die Zusammenfassung konnte nicht erstellt werden: Das Sprachmodell hat die Anfrage nach 120 Sekunden "
                                         "ohne Antwort abgebrochen. Prüfe die Verbindung und versuche es später erneut.");
    records::ActivityItem waiting = item(3, QStringLiteral("speakers"), QStringLiteral("queued"), QStringLiteral("queued"));
    // Copied into the list after their messages and progress are set; a later change to these
    // variables wouldn't reach the list.
    items << running << failed << waiting;
    // Eight finished jobs, 4 to 11, alternating between summary and transcription, which makes
    // eleven together with the three above.
    for (int i = 4; i < 12; ++i) items << item(i, i % 2 ? QStringLiteral("transcription") : QStringLiteral("summary"), QStringLiteral("completed"),
                                                QStringLiteral("completed"));
    store->setPairedPhoneItems(items);
    open();
    windowState().chooseView(MainWindowState::View::activities);
    // The view is looked for first, since it may not exist yet when the wait begins. It may list
    // jobs of its own beside the phone's, hence at least as many and not exactly as many.
    waitFor([&] { return window->findChild<ActivityCentre*>() && window->findChild<ActivityCentre*>()->items().size() >= items.size(); },
            "the activities are listed");
    lookEverywhere(QStringLiteral("activities with jobs"));
}

// The capture bar's menus, the application picker with long application names, and the import's
// failure message: menus open on the screen and fit their entries.
TEST_F(LayoutWalkTest, TheCaptureBarsMenusAndTheApplicationPickerFit) {
    open();
    lookAtMenu(QStringLiteral("Importieren"), QStringLiteral("import menu"));
    lookAtMenu(QStringLiteral("Quellen"), QStringLiteral("sources menu"));
    lookAtMenu(QStringLiteral("Sortieren"), QStringLiteral("sort menu"));

    // System audio from one application: the picker lists the running ones by their long names.
    window->captureDesk().setApplicationLister([]() -> QCoro::Task<platform::Expected<QList<capture::AudioCaptureApplication>>> {
        // The lambda captures nothing, so the coroutine doesn't depend on the lambda object still
        // existing when it runs.
        co_return QList<capture::AudioCaptureApplication>{
            {101, QStringLiteral("org.videokonferenz.client"), QStringLiteral("Videokonferenz – Besprechungsraum 3 (Geschäftsführung und Bereichsleitungen)")},
            {202, QStringLiteral("de.rundfunk.player"), QStringLiteral("Rundfunk-Mediathek: Deutschlandfunk Kultur Livestream")},
            {303, QStringLiteral("browser"), QStringLiteral("Webbrowser")},
            {404, QStringLiteral("telefon"), QStringLiteral("Softphone Dr. Hohenstein")}};
    });
    // Done after the lister is replaced, so that the picker offers these four fixed names and not
    // whatever runs on the machine at the time.
    window->captureDesk().setApplicationAudioEnabled(true);
    waitFor([&] { return ui_testing::findVisible(QStringLiteral("App-Audio auswählen")) != nullptr; }, "the application picker opens");
    lookEverywhere(QStringLiteral("application picker"), kSheetSizes);
    if (auto* cancel = ui_testing::findVisible<QPushButton>(QStringLiteral("Abbrechen"))) cancel->click();
    settle(50);

    // An import that failed: the message names the file and the reason.
    window->captureDesk().setMediaImportError(
        QStringLiteral("„Strategieklausur der Geschäftsführung 2026 – Aufzeichnung Besprechungsraum 3.m4a“ konnte nicht importiert werden: "
                       "Das Format der Datei wird nicht unterstützt oder die Datei ist beschädigt."));
    settle(100);
    lookEverywhere(QStringLiteral("import failed"), kSheetSizes);
    if (auto* ok = ui_testing::findVisible<QPushButton>(QStringLiteral("OK"))) ok->click();
    settle(50);

    // A video link: after the link, the question which date the recording takes.
    window->importDesk().requestYouTubeLink();
    settle(100);
    // A QPointer becomes null when the sheet is deleted, so the check after the click can be made
    // whether the sheet was hidden or destroyed.
    QPointer<QWidget> linkSheet = ui_testing::findVisible(QStringLiteral("YouTube-Import"));
    ASSERT_TRUE(linkSheet);
    auto* field = linkSheet->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // Typed key by key, so that the field reacts as it does to a person, and long enough to exceed
    // a short field.
    QTest::keyClicks(field, QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLstrategieklausur2026"));
    click(QStringLiteral("Weiter"));
    settle(100);
    EXPECT_TRUE(!linkSheet || !linkSheet->isVisible()) << "the link's sheet gives way to the date question";
    lookEverywhere(QStringLiteral("video date question"), kSheetSizes);
    window->importDesk().closeYouTubeDateChoice();
    settle(50);
}

// The detail view's own sheets and questions, over the first track of the session.
TEST_F(LayoutWalkTest, EverySheetAndQuestionOfTheDetailViewFits) {
    open();
    runtime.setSelectedRecordingID(tracks[0]);
    settle(200);
    ASSERT_TRUE(detailView());
    // Kept for the whole test, which is why the selected recording stays the same until the end.
    auto& detail = detailView()->state();
    // Ends whatever dialog is open and then checks that none is left, since a dialog staying
    // behind would appear in the next place's look and be reported under the wrong name. Dialogs
    // without a visible "Abbrechen" are rejected.
    const auto closeAll = [&] {
        // A question is answered as a person does, by its "Abbrechen", so that its state ends too.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(top);
            if (!d || !d->isVisible()) continue;
            QPushButton* cancel = nullptr;
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->isVisible() && b->text() == QStringLiteral("Abbrechen")) cancel = b;
            if (cancel) cancel->click();
            else d->reject();
        }
        settle(80);
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QDialog*>(top) && top->isVisible()) << "still open: " << top->accessibleName().toStdString();
    };
    const auto expectShown = [&](const QString& name) {
        // The bytes of the temporary live until the whole call has ended, and waitFor uses them
        // just during it.
        waitFor([&] { return ui_testing::findVisible(name) != nullptr; }, name.toUtf8().constData());
    };

    // The header's actions and the sections that the bar has no room for.
    lookAtMenu(QStringLiteral("Aktionen"), QStringLiteral("detail actions menu"), kSheetSizes);
    lookAtMenu(QStringLiteral("Weitere Bereiche"), QStringLiteral("sections menu"), kSheetSizes);

    // The summary's inspector: the choice of summaries as context, many of long-titled recordings.
    detail.selectSection(QStringLiteral("Zusammenfassung"));
    settle(100);
    lookAtMenu(QStringLiteral("Zu Liste hinzufügen …"), QStringLiteral("lists menu"), kSheetSizes);
    auto* choose = ui_testing::findVisible<QPushButton>(QStringLiteral("Aufnahmen auswählen …"));
    ASSERT_TRUE(choose);
    choose->click();
    // The picker may be created, shown and filled one after the other, so all three are waited
    // for; an empty picker would fit easily and prove nothing.
    waitFor([&] {
        auto* picker = detailView()->sections()->summaryInspector()->contextPicker();
        return picker && picker->isVisible() && picker->rows().size() >= 10;
    }, "the context picker lists candidates");
    lookEverywhere(QStringLiteral("context picker"), kSheetSizes);
    closeAll();

    // The sources of a passage, with long quotes of the transcript.
    QList<records::SummarySourceReference> sources;
    // The passages run from 600 to 640, 690 to 730 and 780 to 820 seconds, within the transcript's
    // three hours. The quote is the second of the four repeating sentences and really occurs in
    // each: segment 101, for one, starts at 606 and 101 % 4 is 1.
    for (int i = 0; i < 3; ++i) {
        records::SummarySourceReference ref;
        ref.kind = QStringLiteral("transcript");
        ref.model = transcription::catalogueOptions()[2].id;
        ref.startSeconds = 600 + i * 90;
        ref.endSeconds = 640 + i * 90;
        ref.quote = QStringLiteral("Die Freigabe des Budgets hängt davon ab, ob die Infrastrukturmodernisierung rechtzeitig abgeschlossen wird.");
        sources << ref;
    }
    detailView()->sections()->actions().showSummaryContext(QStringLiteral("Die Geschäftsführung beschließt die Neuausrichtung in drei Stufen."), sources);
    settle(100);
    ASSERT_TRUE(detailView()->sections()->sourcesSheet());
    lookEverywhere(QStringLiteral("sources"), kSheetSizes);
    // Closed through the same actions that opened it, so that the state behind the sheet ends with
    // it.
    detailView()->sections()->actions().closeSources();
    settle(50);

    // The recording's capture settings and its date.
    detail.captureSettings().openCaptureSettings();
    expectShown(QStringLiteral("Aufnahmeeinstellungen"));
    lookEverywhere(QStringLiteral("recording settings"), kSheetSizes);
    closeAll();
    detail.openDateEditor();
    expectShown(QStringLiteral("Aufnahmedatum"));
    lookEverywhere(QStringLiteral("recording date"), kSheetSizes);
    closeAll();

    // The tasks: the editor of a task with long texts.
    detail.selectSection(QStringLiteral("Aufgaben"));
    settle(100);
    // Kept as a copy, so that the item handed to the editor doesn't depend on the detail being
    // loaded again.
    const auto items = detail.state().loadedDetail->action_items;
    ASSERT_FALSE(items.isEmpty());
    detailView()->sections()->actions().editActionItem(items.first());
    settle(100);
    ASSERT_TRUE(detailView()->sections()->actionEditor());
    lookEverywhere(QStringLiteral("task editor"), kSheetSizes);
    // Ends the editor's own state first; the call after it clears what may be left and checks that
    // nothing is open.
    detailView()->sections()->actions().closeActionEditor();
    closeAll();

    // The versions: an older one in its own sheet, and the questions of restoring and deleting it.
    detail.selectSection(QStringLiteral("Versionen"));
    settle(100);
    const QList<records::VersionPayload> versions = store->versionsWithSnapshots(tracks[0]);
    // The choice below may reach for the second entry, so fewer than two must end the test here.
    ASSERT_GE(versions.size(), 2);
    // Works in either order, as one version alone is current: from 3, 2, 1 it takes version 2,
    // from 1, 2, 3 it takes version 1.
    const records::VersionPayload older = versions[0].isCurrent ? versions[1] : versions[0];
    detailView()->sections()->presentHistoricalSummary(older);
    settle(150);
    ASSERT_TRUE(detailView()->sections()->historicalSummary());
    lookEverywhere(QStringLiteral("version history"), kSheetSizes);
    closeAll();
    // The question is cancelled, so the same version is still there for the question of deleting
    // it.
    detail.versions().requestVersionRestore(older);
    settle(100);
    lookEverywhere(QStringLiteral("version restore"), kSheetSizes);
    closeAll();
    detail.versions().requestVersionDeletion(older);
    settle(100);
    lookEverywhere(QStringLiteral("version delete"), kSheetSizes);
    closeAll();

    // The audio: its edit sheet with the waveform, its versions, and the questions of deleting.
    detail.selectSection(QStringLiteral("Transkript"));
    settle(100);
    auto* card = detailView()->findChild<ui::audio::AudioCard*>();
    ASSERT_TRUE(card);
    // Naming a speaker of the transcript.
    ASSERT_TRUE(detailView()->transcriptInspector());
    // S2 is one of the labels in the seeded transcript and has a long name, which the sheet has to
    // fit.
    detailView()->transcriptInspector()->assignSpeaker(QStringLiteral("S2"));
    settle(150);
    lookEverywhere(QStringLiteral("speaker assignment"), kSheetSizes);
    closeAll();
    // Needs a real file to prepare, and the first track is the one that the seeding wrote audio
    // for.
    card->flow().beginAudioEdit(tracks[0]);
    waitFor([&] { return !card->flow().state().isPreparingAudioEdit; }, "the audio edit is prepared");
    settle(100);
    // Not fatal, so the places after it are still looked at; the error kept by the flow, if there
    // is one, becomes the message.
    EXPECT_TRUE(card->flow().state().audioEditRequest.has_value()) << card->flow().state().audioEditError.value_or(QString()).toStdString();
    lookEverywhere(QStringLiteral("audio edit"), kSheetSizes);
    closeAll();
    card->flow().showAudioVersions(tracks[0]);
    settle(150);
    lookEverywhere(QStringLiteral("audio versions"), kSheetSizes);
    closeAll();
    detail.audio().requestAudioDeletion();
    settle(100);
    lookEverywhere(QStringLiteral("audio delete"), kSheetSizes);
    closeAll();
    detail.audio().requestTrackDeletion();
    settle(100);
    lookEverywhere(QStringLiteral("track delete"), kSheetSizes);
    closeAll();
    // The questions of deleting the audio and the track were the last ones; the track still being
    // there shows that looking at them and cancelling carried nothing out.
    EXPECT_TRUE(store->recording(tracks[0])) << "every question was cancelled";
}
