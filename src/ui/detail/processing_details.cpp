/*
 * Turns the snapshot of a version into an ordered list of plain lines and draws these lines as
 * widgets. processingDetailLines decides what is said and in which order, with the small text
 * functions above it supplying names, labels and lengths. The box's constructor calls it once,
 * keeps the result in m_lines and builds the rows from it, so a box shows the snapshot it was made
 * with and does not follow later changes. Most absent values leave out their line, but missing
 * transcription models or a missing summary model are stated in words.
 */
#include "ui/detail/processing_details.h"

#include "llm/provider.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "ui/detail/section_rules.h"
#include "ui/kit/formats.h"
#include "ui/kit/views.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

using records::VersionSnapshotPayload;

namespace ui::detail {

namespace {

using Line = ProcessingDetailLine;

Line labelled(const QString& label, const QString& value) { return {Line::Kind::labelled, label, value}; }
Line divider() { return {Line::Kind::divider}; }
// The time of day in the local zone, without the date, so a run over midnight can show an end that
// is earlier on the clock than its start.
QString timeOf(const QDateTime& when) { return kit::timeText(when.toLocalTime().time()); }

}  // namespace

// The set removes repeats across all transcripts. Its iteration order is unspecified, so the names
// are sorted afterwards; without that the rows could change places between two boxes of the same
// snapshot.
QStringList snapshotSpeakerNames(const VersionSnapshotPayload& snapshot) {
    QSet<QString> names;
    for (const records::VersionTranscriptPayload& transcript : snapshot.transcripts)
        for (const auto& segment : transcript.segments.value_or(QList<records::VersionTranscriptSegmentPayload>())) {
            // Presence decides, not content: a speaker that is set but empty is still inserted,
            // and the manual name is then not looked at.
            if (segment.speaker) names.insert(*segment.speaker);
            else if (segment.manualSpeakerName) names.insert(*segment.manualSpeakerName);
        }
    QStringList out(names.begin(), names.end());
    std::sort(out.begin(), out.end());  // plain UTF-16 order: upper case first
    return out;
}

QString speakerRowLabel(const QString& speaker, const std::optional<QMap<QString, QString>>& assigned) {
    if (assigned && assigned->contains(speaker)) return assigned->value(speaker);
    return speaker;
}

// The known sources are compared in lower case, so "iPhone" and "IPHONE" match alike; an unlisted
// source is capitalised from its original spelling.
QString trackSourceLabel(const QString& source) {
    const QString s = source.toLower();
    if (s == QStringLiteral("iphone")) return QStringLiteral("iPhone");
    if (s == QStringLiteral("watch") || s == QStringLiteral("apple_watch")) return QStringLiteral("Apple Watch");
    if (s == QStringLiteral("mac")) return QStringLiteral("Mac");
    if (s == QStringLiteral("imported")) return QStringLiteral("Importiert");
    return platform::text::capitalisedWords(source);
}

QString trackLengthText(double seconds) {
    // A length that is not a number or beyond any recording reads as nothing recorded.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > double(std::numeric_limits<int>::max())) seconds = 0;
    // The range check has to come before this cast, because converting a NaN or an out-of-range
    // double to an integer is undefined. Example: 3725.9 is cut to 3725, which is 62 minutes and 5
    // seconds and reads "62:05"; 6000 reads "100:00".
    const qint64 whole = qint64(std::trunc(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Exactly 1 takes the singular, so 0 reads "0 Audioversionen".
QString audioVersionCountText(qint64 count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" Audioversion") : QStringLiteral(" Audioversionen"));
}

// Later separators stay in the name: "a::b::c" gives "b::c".
QString summaryModelName(const QString& model) {
    const qsizetype at = model.indexOf(QStringLiteral("::"));
    return at < 0 ? model : model.mid(at + 2);
}

QString transcriptionModelName(const QList<records::TranscriptionModelOption>& catalogue, const QString& modelID) {
    for (const auto& option : catalogue)
        if (option.id == modelID) return option.name;
    return modelID;
}

QList<ProcessingDetailLine> processingDetailLines(const VersionSnapshotPayload& s, const std::function<QString(const QString&)>& modelName) {
    // Calling an empty std::function throws, so without a naming function the ids are shown as
    // they are.
    const auto name = [&](const QString& id) { return modelName ? modelName(id) : id; };
    QList<Line> out;
    // Transcription
    if (s.transcriptionRuns && !s.transcriptionRuns->isEmpty()) {
        // Sorts a copy, as the snapshot is const. The order follows the model id and not the
        // displayed name, and the stable sort keeps several runs of one model in their stored
        // order.
        QList<records::VersionTranscriptionRunPayload> runs = *s.transcriptionRuns;
        std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.modelID < b.modelID; });
        for (const auto& run : runs) {
            Line entry{Line::Kind::entry, name(run.modelID)};
            // Compared by id, so if the primary model ran twice, both entries are marked; without
            // a stored primary model none is.
            entry.isPrimary = s.primaryTranscriptionModel && *s.primaryTranscriptionModel == run.modelID;
            if (run.language) entry.details << QStringLiteral("Sprache: ") + *run.language;
            if (run.startedAt) entry.details << QStringLiteral("Start ") + timeOf(*run.startedAt);
            if (run.endedAt) entry.details << QStringLiteral("Ende ") + timeOf(*run.endedAt);
            out << entry;
        }
    } else if (!s.transcripts.isEmpty()) {
        // Without stored runs the keys of the transcripts stand in for them. They are sorted as
        // ids before they are turned into names, so the joined names need not be alphabetical.
        QStringList ids = s.transcripts.keys();
        std::sort(ids.begin(), ids.end());
        QStringList names;
        for (const QString& id : ids) names << name(id);
        out << labelled(QStringLiteral("Transkriptionsmodelle"), names.join(QStringLiteral(", ")));
    } else {
        out << Line{Line::Kind::note, QStringLiteral("Keine Transkriptionsmodelle gespeichert.")};
    }
    out << divider();
    // Summary
    if (s.summaryModel) {
        // The provider is derived from the full model text together with the stored provider; the
        // row after it shows the model without its prefix.
        out << labelled(QStringLiteral("Anbieter"), llm::LlmProvider::chatDisplayName(*s.summaryModel, s.summaryProvider));
        out << labelled(QStringLiteral("Zusammenfassungsmodell"), summaryModelName(*s.summaryModel));
    } else {
        out << labelled(QStringLiteral("Anbieter und Modell"), QStringLiteral("Nicht gespeichert"));
    }
    // Effort and times do not depend on summaryModel: they appear under "Nicht gespeichert" too
    // when the snapshot holds them.
    if (s.summaryReasoningEffort) out << labelled(QStringLiteral("Reasoning"), platform::text::capitalisedWords(*s.summaryReasoningEffort));
    if (s.summaryStartedAt) out << labelled(QStringLiteral("Zusammenfassung gestartet"), kit::dateTimeText(*s.summaryStartedAt));
    if (s.summaryEndedAt) out << labelled(QStringLiteral("Zusammenfassung beendet"), kit::dateTimeText(*s.summaryEndedAt));
    out << divider();
    // Speakers
    const QStringList speakers = snapshotSpeakerNames(s);
    // The number counts distinct names, so it equals the number of rows that follow, and it is
    // shown as 0 when nobody is named.
    out << labelled(QStringLiteral("Sprecher"), QString::number(speakers.size()));
    for (const QString& speaker : speakers) out << labelled(speakerRowLabel(speaker, s.speakerNames), speaker);
    // Audio tracks
    if (s.audioTracks) {
        // A list that is present but empty still gets its divider and the count 0; an absent list
        // leaves out the whole block.
        out << divider();
        out << labelled(QStringLiteral("Audiospuren"), QString::number(s.audioTracks->size()));
        for (const auto& track : *s.audioTracks) {
            Line entry{Line::Kind::entry, trackSourceLabel(track.source)};
            if (track.durationSeconds) entry.details << QStringLiteral("Länge ") + trackLengthText(*track.durationSeconds);
            if (track.audioVersionCount) entry.details << audioVersionCountText(*track.audioVersionCount);
            if (track.activeAudioVersionNumber) entry.details << QStringLiteral("Aktiv: v") + QString::number(*track.activeAudioVersionNumber);
            out << entry;
        }
    }
    // The run
    if (s.processingStartedAt) {
        // The divider depends on the start time. With just an end time or a run id, those rows
        // follow the block before them without a rule.
        out << divider();
        out << labelled(QStringLiteral("Verarbeitung gestartet"), kit::dateTimeText(*s.processingStartedAt));
    }
    if (s.processingEndedAt) out << labelled(QStringLiteral("Verarbeitung beendet"), kit::dateTimeText(*s.processingEndedAt));
    if (s.processingRunID) {
        Line id = labelled(QStringLiteral("Verarbeitungslauf"), platform::uuid::toText(*s.processingRunID));
        id.isRunID = true;
        out << id;
    }
    // Needs both times. The difference is in milliseconds and is divided as a double, so 90500 ms
    // becomes 90.5 seconds and keeps its fraction for durationText.
    if (s.processingStartedAt && s.processingEndedAt)
        out << labelled(QStringLiteral("Dauer"), durationText(s.processingStartedAt->msecsTo(*s.processingEndedAt) / 1000.0));
    return out;
}

ProcessingDetailsBox::ProcessingDetailsBox(const VersionSnapshotPayload& snapshot, const std::function<QString(const QString&)>& modelDisplayName,
                                           QWidget* parent)
    : QGroupBox(QStringLiteral("Verarbeitungsdetails"), parent), m_lines(processingDetailLines(snapshot, modelDisplayName)) {
    setAccessibleName(QStringLiteral("Verarbeitungsdetails"));
    auto* v = new QVBoxLayout(this);
    v->setSpacing(8);
    QColor tint = palette().color(QPalette::Highlight);
    for (const Line& line : m_lines) {
        switch (line.kind) {
        case Line::Kind::divider: {
            auto* rule = new QFrame(this);
            rule->setFrameShape(QFrame::HLine);
            rule->setFrameShadow(QFrame::Plain);
            QPalette p = rule->palette();
            QColor c = p.color(QPalette::WindowText);
            c.setAlphaF(0.14);
            // The faint colour goes into a copy of the palette that is set on this rule alone; a
            // plain line is drawn in the WindowText colour.
            p.setColor(QPalette::WindowText, c);
            rule->setPalette(p);
            v->addWidget(rule);
            break;
        }
        case Line::Kind::note:
            v->addWidget(kit::textLabel(line.label, this, true));
            break;
        case Line::Kind::labelled: {
            auto* row = new QHBoxLayout;
            // The label takes the spare width (stretch 1 against 0), which pushes the value to the
            // trailing edge.
            row->addWidget(kit::textLabel(line.label, this), 1);
            auto* value = kit::textLabel(line.value, this, true, line.isRunID);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (line.isRunID) {
                // The system's fixed font brings its own size, so the size is taken from the value
                // label's present font before that is replaced: 13 points become 11.44.
                QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                f.setPointSizeF(value->font().pointSizeF() * 0.88);
                value->setFont(f);
            }
            row->addWidget(value, 0);
            v->addLayout(row);
            break;
        }
        case Line::Kind::entry: {
            auto* column = new QVBoxLayout;
            column->setSpacing(2);
            auto* top = new QHBoxLayout;
            auto* title = kit::textLabel(line.label, this);
            QFont tf = title->font();
            tf.setWeight(QFont::Medium);
            title->setFont(tf);
            top->addWidget(title);
            if (line.isPrimary) {
                auto* badge = kit::textLabel(QStringLiteral("Hauptmodell"), this);
                QPalette p = badge->palette();
                p.setColor(QPalette::WindowText, tint);
                badge->setPalette(p);
                QFont bf = badge->font();
                bf.setPointSizeF(bf.pointSizeF() * 0.8);
                badge->setFont(bf);
                top->addWidget(badge);
            }
            // The trailing stretch keeps title and badge together at the leading side.
            top->addStretch(1);
            column->addLayout(top);
            if (!line.details.isEmpty()) {
                auto* caption = new QHBoxLayout;
                caption->setSpacing(8);
                for (const QString& text : line.details) {
                    auto* l = kit::textLabel(text, this, true);
                    QFont f = l->font();
                    f.setPointSizeF(f.pointSizeF() * 0.88);
                    l->setFont(f);
                    caption->addWidget(l);
                }
                caption->addStretch(1);
                column->addLayout(caption);
            }
            v->addLayout(column);
            break;
        }
        }
    }
}

}  // namespace ui::detail
