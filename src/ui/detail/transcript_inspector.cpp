/*
 * Builds the panel of transcript options as a column of cards, together with the rules that work
 * out their contents. User choices go into the detail state or its capture settings, and redraw()
 * brings the cards back in line with that state. Changes of the player run redrawSpeakers() alone.
 * Since redraws are frequent, pickers, model toggles, marker buttons and statistics are compared
 * with what they already show before being rebuilt. The statistics and the new speaker detection
 * end in callbacks, which must allow for the selection having changed meanwhile.
 */
#include "ui/detail/transcript_inspector.h"

#include "platform/async.h"
#include "platform/uuid.h"
#include "processing/rerecognition.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_operations.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/detail/speaker_inspector.h"
#include "ui/kit/eliding.h"
#include "ui/kit/wrapping_check_box.h"
#include "ui/kit/guard.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/people/speaker_assignment_sheet.h"
#include "ui/people/speaker_statistics_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using records::RecordingDetailPayload;
using records::TranscriptSegmentPayload;

namespace ui::detail {

namespace {

// Makes a small, wrapping hint in the secondary text colour at 0.9 of the normal size, so 10 pt
// becomes 9 pt. The accessible name is the text given here; the message labels start empty and
// therefore get a fixed name from their creator.
QLabel* note(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAccessibleName(text);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    l->setFont(f);
    kit::setTextColour(l, kit::secondaryTextColour(l->palette()));
    return l;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater acts only once the event loop runs again, so the widget is hidden now to
            // keep old and new contents from showing together.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Fills a picker only when its rows changed, so a redraw leaves an open list alone.
void fillPicker(QComboBox* picker, const QList<std::pair<QString, QVariant>>& rows, const QVariant& current, int fallback) {
    // Clearing and refilling would otherwise emit index changes that no user made.
    const QSignalBlocker block(picker);
    bool same = picker->count() == rows.size();
    // The test on "same" ends the loop at the first difference and skips it altogether when the
    // counts differ, so no row outside the picker is read.
    for (int i = 0; same && i < rows.size(); ++i) same = picker->itemText(i) == rows[i].first && picker->itemData(i) == rows[i].second;
    if (!same) {
        picker->clear();
        for (const auto& [text, data] : rows) picker->addItem(text, data);
    }
    const int index = picker->findData(current);
    // The fallback applies when the current value has no row: -1 leaves the picker without a
    // selection, 0 selects its first row.
    picker->setCurrentIndex(index >= 0 ? index : fallback);
}

QList<ModelOption> modelOptions(const QList<records::TranscriptionModelOption>& catalogue) {
    QList<ModelOption> options;
    for (const auto& m : catalogue) options << ModelOption{m.id, m.name};
    return options;
}

// A free function with its arguments taken by value: the work owns its worker and inputs and reads
// nothing from the view, which may change or go while it runs.
QCoro::Task<speakers::TranscriptSpeakerStatistics> computeOffThread(TranscriptInspector::StatisticsWorker worker,
                                                                    SpeakerStatisticsInputs inputs) {
    auto work = [worker = std::move(worker), inputs = std::move(inputs)] { return worker(inputs); };
    co_return co_await platform::runBlocking(work);
}

}  // namespace

// ---- Rules -------------------------------------------------------------------------------------

SpeakerStatisticsInputs speakerStatisticsInputs(const QString& selectedModel, const records::RecordingDetailPayload& detail,
                                                const QMap<QString, QString>& speakerNames) {
    // Collects as plain values everything the statistics depend on. Segments and model follow the
    // effective model, while speaker labels and sample clips below follow the selected one. Absent
    // block sources count as an empty list.
    return {segmentsOfEffectiveModel(selectedModel, detail), speakerNames, detail.detailed_summary,
            detail.summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>{}), effectiveTranscriptModel(selectedModel, detail)};
}

// This is the default worker and runs away from the view, so it must read nothing but its
// argument. Only start, end, speaker and manual name of each segment go into the computation.
speakers::TranscriptSpeakerStatistics computeSpeakerStatistics(const SpeakerStatisticsInputs& in) {
    QList<speakers::SpeakerStatisticsSegment> segments;
    segments.reserve(in.segments.size());
    for (const auto& s : in.segments) segments << speakers::SpeakerStatisticsSegment{s.start, s.end, s.speaker, s.manualSpeakerName};
    return speakers::computeTranscriptSpeakerStatistics(std::move(segments), in.speakerNames, in.detailedSummary, in.summaryBlockSources,
                                                        in.model);
}

// Names the result of one set of inputs for one track; refreshSpeakerStatistics() recomputes when
// it changes. A field added to the inputs must be added here as well, or a change to it would keep
// the old numbers on show.
QString speakerStatisticsKey(const QUuid& trackID, const SpeakerStatisticsInputs& in) {
    QStringList names;
    // QMap iterates in key order, so equal names give equal text however they were entered: A with
    // Anna and B with Ben give "A=Anna|B=Ben".
    for (auto it = in.speakerNames.cbegin(); it != in.speakerNames.cend(); ++it) names << it.key() + QLatin1Char('=') + it.value();
    const size_t summaryHash = in.detailedSummary ? qHash(*in.detailedSummary) : 0;
    return QStringList{platform::uuid::toText(trackID).toUpper(), in.model.value_or(QStringLiteral("all")),
                       QString::number(qHashRange(in.segments.begin(), in.segments.end())), names.join(QLatin1Char('|')),
                       QString::number(summaryHash), QString::number(qHashRange(in.summaryBlockSources.begin(), in.summaryBlockSources.end()))}
        .join(QLatin1Char('|'));
}

// Each label appears once and segments without a speaker are skipped. The stable sort keeps labels
// that rank equal in the order in which they first occur in the transcript.
QStringList transcriptSpeakerLabels(const QString& selectedModel, const records::RecordingDetailPayload& detail) {
    QStringList labels;
    QSet<QString> seen;
    for (const auto& s : segmentsOfSelectedModel(selectedModel, detail))
        if (s.speaker && !seen.contains(*s.speaker)) {
            seen.insert(*s.speaker);
            labels << *s.speaker;
        }
    std::stable_sort(labels.begin(), labels.end(), speakerLabelPrecedes);
    return labels;
}

// Lists each model once, however many transcripts it has; a null detail gives no rows. The order
// is case-sensitive by character code, so "B" comes before "a".
QStringList transcriptModelRows(const records::RecordingDetailPayload* detail) {
    QStringList models;
    if (!detail) return models;
    for (const auto& t : detail->transcripts)
        if (!models.contains(t.model)) models << t.model;
    std::sort(models.begin(), models.end(), [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return models;
}

// ---- View --------------------------------------------------------------------------------------

TranscriptInspector::TranscriptInspector(DetailState& state, audio::AudioPlayerController* player, QWidget* parent)
    : QWidget(parent), m_state(state), m_player(player), m_worker(computeSpeakerStatistics) {
    setAccessibleName(QStringLiteral("Transkriptoptionen"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);

    // 1. Track
    m_trackPicker = new QComboBox;
    m_trackPicker->setAccessibleName(QStringLiteral("Ausgewählte Spur"));
    // Long track and model names are shortened to the panel's width, whole in the tooltip.
    kit::elideWhenNarrow(m_trackPicker);
    // activated fires on a user's choice only, so the selection that redraw() sets does not come
    // back as a track change.
    connect(m_trackPicker, &QComboBox::activated, this, [this](int index) {
        m_state.selectTrack(m_trackPicker->itemData(index).toUuid());
    });
    m_trackCard = card(QStringLiteral("Tonspur"), QStringLiteral("waveform"), m_trackPicker);
    v->addWidget(m_trackCard);

    // 2. Displayed model
    {
        auto* box = new QWidget;
        auto* bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->setSpacing(8);
        bv->addWidget(note(QStringLiteral("Diese Auswahl ändert nur die Darstellung und startet keine Verarbeitung."), box));
        m_modelPicker = new QComboBox(box);
        kit::elideWhenNarrow(m_modelPicker);
        m_modelPicker->setAccessibleName(QStringLiteral("Anzeigen"));
        // The row "Alle Modelle" carries an empty string as its data, so choosing it sets an empty
        // model in the state.
        connect(m_modelPicker, &QComboBox::activated, this,
                [this](int index) { m_state.setSelectedTranscriptModel(m_modelPicker->itemData(index).toString()); });
        bv->addWidget(m_modelPicker);
        v->addWidget(card(QStringLiteral("Transkript anzeigen"), QStringLiteral("text.quote"), box));
    }

    // 3. Speaking shares
    m_statisticsCard = new people::SpeakerStatisticsCard(people::SpeakerStatisticsCard::Style::inlined);
    v->addWidget(card(QStringLiteral("Sprechanteile"), QStringLiteral("chart.pie"), m_statisticsCard));

    // 4. New transcription
    {
        auto* box = new QWidget;
        auto* bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->setSpacing(8);
        bv->addWidget(note(QStringLiteral("Diese Modelle werden nur verwendet, wenn du unten „Neu transkribieren“ startest."), box));
        m_modelTogglesBox = new QWidget(box);
        m_modelToggles = new QVBoxLayout(m_modelTogglesBox);
        m_modelToggles->setContentsMargins(0, 0, 0, 0);
        bv->addWidget(m_modelTogglesBox);
        auto* primaryRow = new QHBoxLayout;
        primaryRow->addWidget(new QLabel(QStringLiteral("Hauptmodell"), box));
        m_primaryPicker = new QComboBox(box);
        kit::elideWhenNarrow(m_primaryPicker);
        m_primaryPicker->setAccessibleName(QStringLiteral("Hauptmodell"));
        connect(m_primaryPicker, &QComboBox::activated, this,
                [this](int index) { m_state.captureSettings().setPrimaryTranscriptionModel(m_primaryPicker->itemData(index).toString()); });
        primaryRow->addWidget(m_primaryPicker, 1);
        bv->addLayout(primaryRow);
        m_retranscribe = new QPushButton(box);
        m_retranscribe->setIcon(kit::symbolIcon(QStringLiteral("arrow.clockwise")));
        // The track is read at the click, not when the button is made, so the run applies to the
        // track shown at that moment.
        connect(m_retranscribe, &QPushButton::clicked, this, [this] { m_state.captureSettings().reprocess(m_state.shownTrackID()); });
        bv->addWidget(m_retranscribe, 0, Qt::AlignLeft);
        m_transcriptionMessage = note(QString(), box);
        m_transcriptionMessage->setAccessibleName(QStringLiteral("Meldung der Neutranskribierung"));
        bv->addWidget(m_transcriptionMessage);
        v->addWidget(card(QStringLiteral("Neutranskribierung"), QStringLiteral("arrow.clockwise"), box));
    }

    // 5. Speakers
    {
        auto* box = new QWidget;
        auto* bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->setSpacing(10);
        m_speakers = new SpeakerInspector(box);
        // The first two actions step the running sample back and forward by one clip; the other
        // two receive the speaker label they were invoked for.
        m_speakers->setActions({[this] { stepSpeakerSample(-1); }, [this] { stepSpeakerSample(1); },
                                [this](const QString& id) { toggleSpeakerSample(id); }, [this](const QString& id) { assignSpeaker(id); }});
        bv->addWidget(m_speakers);
        bv->addWidget(note(QStringLiteral("Erkennt Sprecher anhand der Audiospur neu. Transkripttext, Zeitmarken und Zusammenfassung bleiben "
                                          "erhalten."),
                           box));
        m_redetect = new QPushButton(box);
        m_redetect->setIcon(kit::symbolIcon(QStringLiteral("arrow.clockwise")));
        connect(m_redetect, &QPushButton::clicked, this, [this] { startSpeakerRedetection(); });
        bv->addWidget(m_redetect, 0, Qt::AlignLeft);
        m_redetectMessage = note(QString(), box);
        m_redetectMessage->setAccessibleName(QStringLiteral("Meldung der Sprecher-Neuerkennung"));
        bv->addWidget(m_redetectMessage);
        v->addWidget(card(QStringLiteral("Sprecher"), QStringLiteral("person.2"), box));
    }

    // 6. Markers
    m_markersBox = new QWidget;
    m_markers = new QVBoxLayout(m_markersBox);
    m_markers->setContentsMargins(0, 0, 0, 0);
    m_markers->setSpacing(8);
    v->addWidget(card(QStringLiteral("Markierungen"), QStringLiteral("bookmark"), m_markersBox));
    v->addStretch(1);

    // The sample's position moves with the player; the rest follows the state.
    if (m_player) connect(m_player, &audio::AudioPlayerController::changed, this, [this] { redrawSpeakers(); });
    // Comes last because redraw() writes to the widgets of all the cards made above.
    redraw();
}

TranscriptInspector::~TranscriptInspector() {
    // The sheet belongs to the window, not to this panel, and its actions capture this panel. Left
    // open, it would call into a destroyed object.
    if (m_sheet) m_sheet->close();
}

QWidget* TranscriptInspector::card(const QString& title, const QString& symbol, QWidget* content) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAccessibleName(QStringLiteral("Bereich ") + title);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(13, 13, 13, 13);
    v->setSpacing(10);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(frame);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(16, 16));
    icon->setAccessibleName(title);
    head->addWidget(icon);
    auto* t = new QLabel(title, frame);
    QFont f = t->font();
    f.setWeight(QFont::DemiBold);
    t->setFont(f);
    head->addWidget(t, 1);
    v->addLayout(head);
    // Contents such as the track picker are created without a parent; from here on the frame owns
    // them.
    content->setParent(frame);
    v->addWidget(content);
    return frame;
}

// The catalogue supplies the display names in both model pickers as well as the toggles, hence the
// full redraw.
void TranscriptInspector::setTranscriptionCatalogue(const QList<records::TranscriptionModelOption>& catalogue) {
    m_catalogue = catalogue;
    redraw();
}

QMap<QString, QList<records::TranscriptSegmentPayload>> TranscriptInspector::clipsByLabel(const QStringList& labels) const {
    QMap<QString, QList<records::TranscriptSegmentPayload>> clips;
    const records::RecordingDetailPayload* d = m_state.shownDetail();
    const auto segments = d ? segmentsOfSelectedModel(m_state.state().selectedTranscriptModel, *d) : QList<records::TranscriptSegmentPayload>{};
    // Every label gets an entry, with an empty list when it has no clips or no detail is shown, so
    // a lookup by label finds a key.
    for (const QString& label : labels) clips.insert(label, speakerSampleClips(segments, label));
    return clips;
}

void TranscriptInspector::redraw() {
    const auto& s = m_state.state();
    const QUuid trackID = m_state.shownTrackID();

    // With a single track there is nothing to choose, so the card appears from two tracks on.
    m_trackCard->setVisible(s.sessionTracks.size() >= 2);
    QList<std::pair<QString, QVariant>> tracks;
    // A track is named by its audio label, else by its title, else simply "Tonspur".
    for (const auto& t : s.sessionTracks)
        tracks.append({t.audioTrackLabel ? *t.audioTrackLabel : t.title ? *t.title : QStringLiteral("Tonspur"), t.id});
    fillPicker(m_trackPicker, tracks, trackID, -1);
    QList<std::pair<QString, QVariant>> models{{QStringLiteral("Alle Modelle"), QString()}};
    for (const QString& model : transcriptModelRows(s.loadedDetail ? &*s.loadedDetail : nullptr))
        models.append({transcriptionModelDisplayName(model, modelOptions(m_catalogue)), model});
    // A selected model that has no transcript in the loaded detail falls back to row 0, "Alle
    // Modelle". Only the picker changes; the state keeps its selection.
    fillPicker(m_modelPicker, models, s.selectedTranscriptModel, 0);

    refreshSpeakerStatistics();
    redrawRetranscription();
    redrawSpeakers();
    redrawMarkers();
}

// Kept apart from redraw() because the player triggers it on each change: it touches the speaker
// card only and starts no statistics.
void TranscriptInspector::redrawSpeakers() {
    const auto& s = m_state.state();
    const records::RecordingDetailPayload* d = m_state.shownDetail();
    const QUuid trackID = m_state.shownTrackID();
    SpeakerInspectorInputs speakers;
    if (d) speakers.speakerIDs = transcriptSpeakerLabels(s.selectedTranscriptModel, *d);
    speakers.speakerNames = m_state.speakerNamesDraft();
    speakers.clipsBySpeaker = clipsByLabel(speakers.speakerIDs);
    speakers.isAudioPermanentlyDeleted = d && d->audioPermanentlyDeleted.value_or(false);
    // A sample counts as active only while the player has a sequence and the sample was started on
    // the shown track. After a switch to another track, no speaker there is marked as playing.
    if (m_player && m_player->sequenceID() && m_sampleRecordingID == trackID) speakers.activeSampleSpeakerID = m_sampleSpeakerID;
    speakers.sequenceIndex = m_player ? m_player->sequenceIndex() : std::nullopt;
    speakers.sequenceCount = int(m_sampleSegments.size());
    m_speakers->setInputs(speakers);

    m_redetect->setText(m_reanalyzing ? QStringLiteral("Sprecher werden neu erkannt …") : QStringLiteral("Sprecher neu erkennen"));
    m_redetect->setAccessibleName(m_redetect->text());
    // Detection needs the audio and at least one segment to work on, and a run in progress blocks
    // a second start.
    m_redetect->setEnabled(!m_reanalyzing && d && !d->audioPermanentlyDeleted.value_or(false) && d->segments && !d->segments->isEmpty());
    m_redetectMessage->setText(m_reanalysisMessage.value_or(QString()));
    m_redetectMessage->setVisible(m_reanalysisMessage.has_value());
}

void TranscriptInspector::redrawRetranscription() {
    const auto& s = m_state.state();
    QList<std::pair<QString, QVariant>> primaries;
    // Only enabled models can be the main one: with two of three enabled, the picker has two rows.
    // If the stored main model is not among them, the picker shows no selection.
    for (const auto& e : s.transcriptionSelections)
        if (e.enabled) primaries.append({catalogModelDisplayName(e.modelID, modelOptions(m_catalogue)), e.modelID});
    fillPicker(m_primaryPicker, primaries, s.primaryTranscriptionModel, -1);
    m_retranscribe->setText(s.isRetranscribing ? QStringLiteral("Wird gestartet …") : QStringLiteral("Neu transkribieren"));
    m_retranscribe->setAccessibleName(m_retranscribe->text());
    m_retranscribe->setEnabled(!s.isRetranscribing && !(s.loadedDetail && s.loadedDetail->audioPermanentlyDeleted.value_or(false)));
    m_transcriptionMessage->setText(s.transcriptionMessage.value_or(QString()));
    // An unset message hides its label, so it takes no room in the card.
    m_transcriptionMessage->setVisible(s.transcriptionMessage.has_value());
    // The toggles are made anew only when the offer or a choice changed.
    QStringList toggleKey;
    for (const auto& model : m_catalogue) {
        // A model missing from the selections counts as switched off.
        const bool on = std::any_of(s.transcriptionSelections.begin(), s.transcriptionSelections.end(),
                                    [&](const auto& e) { return e.modelID == model.id && e.enabled; });
        // One entry holds id, name and state, so a model with id "a" and name "A" that is on gives
        // "a=A1". Switching it off gives "a=A0" and so forces new toggles.
        toggleKey << model.id + QLatin1Char('=') + model.name + (on ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The key of the toggles on show is kept as a property of their box. Before the first build it
    // reads as an empty list, which equals the key of an empty catalogue, and then there is
    // nothing to build.
    if (m_modelTogglesBox->property("key").toStringList() == toggleKey) return;
    m_modelTogglesBox->setProperty("key", toggleKey);
    clearLayout(m_modelToggles);
    for (const auto& model : m_catalogue) {
        // A long model name wraps in the narrow panel.
        auto* toggle = new kit::WrappingCheckBox(kit::literalControlText(model.name), m_modelTogglesBox);
        toggle->setAccessibleName(model.name);
        const bool on = std::any_of(s.transcriptionSelections.begin(), s.transcriptionSelections.end(),
                                    [&](const auto& e) { return e.modelID == model.id && e.enabled; });
        // Set before the connection below is made; otherwise building the toggles would report
        // each initial tick as a user's choice.
        toggle->setChecked(on);
        // The click comes long after this loop, so the handler holds its own copy of the id.
        const QString id = model.id;
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool checked) { m_state.captureSettings().setTranscriptionModelEnabled(id, checked); });
        m_modelToggles->addWidget(toggle);
    }
}

void TranscriptInspector::redrawMarkers() {
    const auto& s = m_state.state();
    const QList<records::MarkerPayload> markers = s.loadedDetail ? s.loadedDetail->markers : QList<records::MarkerPayload>{};
    // Rebuilt only when the markers change: the player's tick redraws this view ten times a second.
    QStringList titles;
    for (const auto& m : markers) titles << playbackTimeLabel(m.relativeSeconds);
    // The count matters on the first call without markers: the unset property already equals the
    // empty titles, yet the hint "Noch keine Markierungen" still has to be added.
    if (m_markersBox->property("titles").toStringList() == titles && m_markers->count() > 0) return;
    m_markersBox->setProperty("titles", titles);
    clearLayout(m_markers);
    if (markers.isEmpty()) {
        auto* none = note(QStringLiteral("Noch keine Markierungen"), m_markersBox);
        m_markers->addWidget(none);
        return;
    }
    for (const auto& m : markers) {
        auto* b = new QPushButton(playbackTimeLabel(m.relativeSeconds), m_markersBox);
        b->setAccessibleName(QStringLiteral("Markierung ") + b->text());
        // The jump uses the marker's stored seconds, not the time written on the button.
        const double seconds = m.relativeSeconds;
        connect(b, &QPushButton::clicked, this, [this, seconds] { seekToMarker(seconds); });
        m_markers->addWidget(b, 0, Qt::AlignLeft);
    }
}

// Starts a speaker's sample, or stops it when that same sample is already running on the shown
// track. Without a player, detail, audio path or clips it returns and leaves the previous sample's
// data as it was.
void TranscriptInspector::toggleSpeakerSample(const QString& label) {
    if (!m_player) return;
    const QUuid trackID = m_state.shownTrackID();
    // All three must hold. Once a sequence has ended the player reports none, so the next click on
    // the same speaker starts it again.
    if (m_sampleSpeakerID == label && m_sampleRecordingID == trackID && m_player->sequenceID()) {
        m_player->stopSequence();
        redraw();
        return;
    }
    const records::RecordingDetailPayload* d = m_state.shownDetail();
    if (!d || d->audioPermanentlyDeleted.value_or(false)) return;
    const QString path = m_state.state().audioPaths.value(trackID);
    if (path.isEmpty()) return;
    const auto clips = speakerSampleClips(segmentsOfSelectedModel(m_state.state().selectedTranscriptModel, *d), label);
    if (clips.isEmpty()) return;
    // Label, track and clips are stored before playback starts, so a change the player signals
    // meanwhile is drawn with the new sample's data.
    m_sampleSpeakerID = label;
    m_sampleRecordingID = trackID;
    m_sampleSegments = clips;
    m_player->playSequence(path, clips);
    redraw();
}

void TranscriptInspector::stepSpeakerSample(int offset) {
    if (m_player) m_player->stepSequence(offset);
}

void TranscriptInspector::assignSpeaker(const QString& label) {
    if (m_sheet && m_sheet->isVisible()) return;  // one sheet at a time; a closed one may still await its deletion
    // The names are gathered anew, so a name typed a moment ago is offered.
    QStringList fromTotals;
    for (const auto& t : speakers::speakerTotals(m_state.store())) fromTotals << t.name;
    const QMap<QString, QString> draft = m_state.speakerNamesDraft();
    const QStringList names = speakerDirectoryNames(fromTotals, speakers::speakerProfilerPeople(), draft.values());
    // No value means the label has no name in the draft, which is kept distinct from an entry
    // whose name is empty.
    const std::optional<QString> current = draft.contains(label) ? std::optional<QString>(draft.value(label)) : std::nullopt;
    people::SpeakerAssignmentSheet::Actions actions;
    actions.choose = [this, label](const QString& name) { m_state.setSpeakerName(label, name); };
    actions.create = [this, label](const QString& name) {
        // The name is stored without surrounding spaces, so " Anna " becomes "Anna"; one made only
        // of spaces adds nobody and assigns nothing.
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty()) return;
        // The new name joins the stored people first and is then given to this label, so it is on
        // offer for other speakers too.
        speakers::updatePersonNames([&](QStringList people) { return people << trimmed; });
        m_state.setSpeakerName(label, trimmed);
    };
    // Passing no value takes the name away from the label.
    actions.remove = [this, label] { m_state.setSpeakerName(label, std::nullopt); };
    // The window is the parent, so the sheet is not bound to this panel's lifetime; the destructor
    // therefore closes it.
    auto* sheet = new people::SpeakerAssignmentSheet(window(), label, current, names, std::move(actions));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->present();
}

// Checks and prepares the run at once, then lets it go on asynchronously. m_reanalyzing guards the
// time between: it disables the button and turns away a second call until success or failure
// clears it.
void TranscriptInspector::startSpeakerRedetection() {
    if (m_reanalyzing) return;
    // Kept for the whole run, so the result refreshes the track it was started for even if another
    // one is shown by then.
    const QUuid trackID = m_state.shownTrackID();
    m_reanalyzing = true;
    // The previous run's message goes now, so it cannot be taken for the outcome of this one.
    m_reanalysisMessage.reset();
    redraw();
    // Shared by the two ways to fail, in preparation and during the run. Clearing the flag here is
    // what makes the button usable again.
    const auto failed = [this](const QString& text) {
        m_reanalyzing = false;
        m_reanalysisMessage = QStringLiteral("Sprecher-Neuerkennung fehlgeschlagen: ") + text;
        redraw();
    };
    auto job = processing::prepareSpeakerRerecognition(m_state.store(), trackID);
    if (!job) {
        failed(job.errorMessage());
        return;
    }
    // The store's run goes on if the view goes; only what it writes into the view is dropped.
    kit::whenDone(this, processing::runSpeakerRerecognition(m_state.store(), std::move(*job)),
                  [this, trackID, failed](const platform::Expected<int>& found) {
                      if (!found) {
                          failed(found.errorMessage());
                          return;
                      }
                      // The track's detail is refreshed before the closing redraw, so the speaker
                      // list and the message appear together.
                      m_state.refreshTrackDetail(trackID);
                      m_reanalyzing = false;
                      m_reanalysisMessage =
                          QStringLiteral("Sprecher-Neuerkennung abgeschlossen: %1 Sprecher gefunden.").arg(*found);
                      redraw();
                  });
}

void TranscriptInspector::seekToMarker(double seconds) {
    if (m_player) m_player->seek(seconds);
}

// Shows statistics for the current inputs, computing them only when their key differs from the
// last one. While a computation runs the card is empty, so numbers of another track or model do
// not linger.
void TranscriptInspector::refreshSpeakerStatistics() {
    const records::RecordingDetailPayload* d = m_state.shownDetail();
    if (!d) {
        m_statistics.reset();
        // Dropping the key also discards a computation still running: its result no longer matches
        // and is not shown.
        m_statisticsKey.reset();
        m_statisticsCard->setStatistics(std::nullopt);
        return;
    }
    SpeakerStatisticsInputs inputs = speakerStatisticsInputs(m_state.state().selectedTranscriptModel, *d, m_state.speakerNamesDraft());
    const QString key = speakerStatisticsKey(m_state.shownTrackID(), inputs);
    // Equal keys mean the result is already shown or on its way, so repeated redraws do not start
    // the same work twice.
    if (m_statisticsKey == key) return;
    // Stored before the work starts, because the callback compares against it.
    m_statisticsKey = key;
    m_statistics.reset();
    m_statisticsCard->setStatistics(std::nullopt);
    kit::whenDone(this, computeOffThread(m_worker, std::move(inputs)), [this, key](const speakers::TranscriptSpeakerStatistics& result) {
        // Only the newest computation may show: the key names it.
        if (m_statisticsKey == key) {
            m_statistics = result;
            m_statisticsCard->setStatistics(m_statistics);
        }
        // Emitted at the end of each computation, including one whose result was dropped; a call
        // that returns early above emits nothing.
        Q_EMIT statisticsSettled();
    });
}

}  // namespace ui::detail
