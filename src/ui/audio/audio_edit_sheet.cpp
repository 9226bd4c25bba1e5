/*
 * Builds the dialog in which a range is marked, listened to and given an edit. One AudioEditRange
 * is the shared state: strip, sliders and action box write to it, and refresh() then copies it
 * back to all the widgets that show it. The strip works on the same object through a pointer and
 * reports a drag with rangeChanged(). The preview has its own player and is stopped on accepting,
 * rejecting, hiding and destruction. On accepting, the selection goes to the host's callback.
 */
#include "ui/audio/audio_edit_sheet.h"

#include "ui/audio/audio_geometry.h"
#include "ui/kit/symbols.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace ui::audio {

using platform::audio::AudioEditOperation;

namespace {
QString noWaveformText() { return QStringLiteral("Waveform nicht verfügbar – Zeitgrenzen können unten angepasst werden."); }
QString previewText() { return QStringLiteral("Markierten Bereich anhören"); }
constexpr QLatin1StringView kStopPreview{"Vorschau stoppen"};
constexpr QLatin1StringView kInfo{"Das Original bleibt als Audiofassung erhalten. Die bearbeitete Fassung wird neu transkribiert."};

// Rounds to the nearest slider step, so 1.2346 s becomes 1235. A value that is not finite gives 0,
// because lround() has no defined result for it.
int ms(double seconds) { return std::isfinite(seconds) ? static_cast<int>(std::lround(seconds * 1000)) : 0; }

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}
}  // namespace

// ---- Range strip --------------------------------------------------------------------------------

AudioRangeStrip::AudioRangeStrip(AudioEditRange* range, QList<double> samples, QWidget* parent)
    : QWidget(parent), m_range(range), m_samples(std::move(samples)) {
    setFixedHeight(86);
    setMinimumWidth(200);
    setAccessibleName(QStringLiteral("Markierter Audiobereich"));
    // Moves now arrive with no button held as well, so mouseMoveEvent() has to check the button
    // itself.
    setMouseTracking(true);
}

// Later layers cover earlier ones: bars, tint of the marked range, boundary lines, round handles,
// and last the notice for a missing waveform. Positions come from rangeX() and are computed anew
// on each paint, so the strip keeps no pixel state that a resize could make stale.
void AudioRangeStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double d = m_range->duration();
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.38f);
    painter.setPen(Qt::NoPen);
    for (const QRectF& bar : rangeBars(m_samples, d, w, h)) {
        QPainterPath path;
        path.addRoundedRect(bar, bar.width() / 2, bar.width() / 2);
        painter.fillPath(path, secondary);
    }
    const double xStart = rangeX(m_range->start(), d, w);
    const double xEnd = rangeX(m_range->end(), d, w);
    QColor accent = palette().color(QPalette::Highlight);
    QColor highlight = accent;
    highlight.setAlphaF(0.14f);
    painter.fillRect(QRectF(xStart, 0, std::max(xEnd - xStart, 0.0), h), highlight);
    painter.fillRect(QRectF(xStart, 0, 2, h), accent);
    painter.fillRect(QRectF(xEnd, 0, 2, h), accent);
    painter.setBrush(accent);
    painter.drawEllipse(QPointF(xStart, h / 2), 7, 7);
    painter.drawEllipse(QPointF(xEnd, h / 2), 7, 7);
    // Without samples just the bars are missing. Lines and handles depend on the duration alone,
    // so the range can still be dragged under this text.
    if (m_samples.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        QFont font = painter.font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, noWaveformText());
    }
}

AudioRangeStrip::Grip AudioRangeStrip::gripAt(double x) const {
    const double d = m_range->duration();
    const double xStart = rangeX(m_range->start(), d, width());
    const double xEnd = rangeX(m_range->end(), d, width());
    // The lines are 2 wide and the handles 14: a press within 7 of a line takes it, the nearer
    // one when both are that close.
    const double toStart = std::abs(x - xStart);
    const double toEnd = std::abs(x - (xEnd + 1));
    if (toStart > 7 && toEnd > 7) return Grip::none;
    // The end's distance is taken from the middle of its line, which keeps both lines reachable
    // when they coincide: with both at 100, a press at 100 takes the start and one at 102 the end.
    // Equal distances go to the end.
    return toStart < toEnd ? Grip::start : Grip::end;
}

// The range is changed before the signal goes out, because the sheet's refresh() reads it at once.
// With no grip there is neither a repaint nor a signal, so a press away from the lines leaves the
// range alone.
void AudioRangeStrip::drag(double x) {
    if (m_grip == Grip::start) m_range->dragStart(x, width());
    else if (m_grip == Grip::end) m_range->dragEnd(x, width());
    else return;
    update();
    Q_EMIT rangeChanged();
}

// A press already counts as a drag: one that lands 5 pixels beside a line moves the boundary to
// the pointer without waiting for a move.
void AudioRangeStrip::mousePressEvent(QMouseEvent* event) {
    m_grip = gripAt(event->position().x());
    drag(event->position().x());
}

void AudioRangeStrip::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) drag(event->position().x());
}

void AudioRangeStrip::mouseReleaseEvent(QMouseEvent* event) {
    // The last position is applied while the grip is still set; cleared first, drag() would ignore
    // it.
    drag(event->position().x());
    m_grip = Grip::none;
}

// ---- Sheet -----------------------------------------------------------------------------------

AudioEditSheet::AudioEditSheet(QWidget* parent, AudioEditRequest request,
                               std::function<void(platform::audio::AudioEditSelection)> onApply,
                               std::function<void()> onCancel, PlayerFactory previewPlayer)
    : kit::Sheet(parent, QStringLiteral("Audio bearbeiten"), QSize(620, 500)),
      m_request(std::move(request)),
      m_range(m_request.duration),
      m_onApply(std::move(onApply)),
      m_onCancel(std::move(onCancel)) {
    setAccessibleName(QStringLiteral("Audio bearbeiten"));
    auto* content = contentLayout();

    auto* markBox = new QGroupBox(QStringLiteral("Bereich markieren"), this);
    auto* mark = new QVBoxLayout(markBox);
    // The strip gets the address of m_range and edits it in place, so there is no second copy of
    // the range to keep in step.
    m_strip = new AudioRangeStrip(&m_range, m_request.samples, markBox);
    mark->addSpacing(8);
    mark->addWidget(m_strip);
    mark->addSpacing(8);
    connect(m_strip, &AudioRangeStrip::rangeChanged, this, &AudioEditSheet::refresh);

    // Builds one boundary's block, title and time on a line with the slider below. The label and
    // slider come in as references to the member pointers and are filled here, so both calls must
    // come before the connections that use the sliders.
    const auto boundary = [&](const QString& title, QLabel*& text, QSlider*& slider) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(title, markBox));
        line->addStretch(1);
        text = new QLabel(markBox);
        text->setAccessibleName(title + QStringLiteral(" Zeit"));
        QFont mono = text->font();
        mono.setFamily(QStringLiteral("monospace"));
        text->setFont(mono);
        line->addWidget(text);
        column->addLayout(line);
        slider = new QSlider(Qt::Horizontal, markBox);
        slider->setAccessibleName(title);
        // The sliders count milliseconds so a drag is continuous; the keys move by what the clock
        // text shows: a second per arrow, ten per page.
        slider->setSingleStep(1000);
        slider->setPageStep(10000);
        column->addWidget(slider);
        mark->addLayout(column);
    };
    boundary(QStringLiteral("Von"), m_startText, m_startSlider);
    boundary(QStringLiteral("Bis"), m_endText, m_endSlider);
    // setStart() holds the value to the slider's bounds and may move the end too, so the whole
    // sheet is refreshed and not just this slider's time.
    connect(m_startSlider, &QSlider::valueChanged, this, [this](int value) {
        m_range.setStart(value / 1000.0);
        refresh();
    });
    connect(m_endSlider, &QSlider::valueChanged, this, [this](int value) {
        m_range.setEnd(value / 1000.0);
        refresh();
    });

    m_preview = new QToolButton(markBox);
    m_preview->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_preview, &QToolButton::clicked, this, &AudioEditSheet::togglePreview);
    mark->addWidget(m_preview, 0, Qt::AlignLeft);
    m_summary = caption(QString(), markBox);
    m_summary->setAccessibleName(QStringLiteral("Markierter Bereich"));
    QFont mono = m_summary->font();
    mono.setFamily(QStringLiteral("monospace"));
    m_summary->setFont(mono);
    mark->addWidget(m_summary);
    content->addWidget(markBox);

    auto* editBox = new QGroupBox(QStringLiteral("Bearbeitung"), this);
    auto* edit = new QVBoxLayout(editBox);
    auto* pickRow = new QHBoxLayout;
    pickRow->addWidget(new QLabel(QStringLiteral("Aktion"), editBox));
    m_operation = new QComboBox(editBox);
    m_operation->setAccessibleName(QStringLiteral("Aktion"));
    // Each entry carries its edit as item data, and the handler reads that instead of the index,
    // so the order of entries is free. Filling an empty box selects its first entry and emits
    // currentIndexChanged; the handler is therefore connected afterwards, as refresh() needs
    // labels and buttons that do not exist yet. The first entry matches the range's initial
    // trimBefore.
    for (auto op : {AudioEditOperation::trimBefore, AudioEditOperation::trimAfter, AudioEditOperation::removeSelection})
        m_operation->addItem(audioEditOperationLabel(op), static_cast<int>(op));
    pickRow->addWidget(m_operation, 1);
    edit->addLayout(pickRow);
    m_description = caption(QString(), editBox);
    m_description->setAccessibleName(QStringLiteral("Beschreibung der Aktion"));
    edit->addWidget(m_description);
    connect(m_operation, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_range.setOperation(static_cast<AudioEditOperation>(m_operation->itemData(index).toInt()));
        refresh();
    });
    content->addWidget(editBox);

    auto* infoRow = new QHBoxLayout;
    auto* infoIcon = new QLabel(this);
    infoIcon->setPixmap(kit::symbolIcon(QStringLiteral("info.circle")).pixmap(14, 14));
    infoRow->addWidget(infoIcon, 0, Qt::AlignTop);
    auto* info = caption(kInfo, this);
    info->setAccessibleName(kInfo);
    infoRow->addWidget(info, 1);
    content->addLayout(infoRow);
    content->addStretch(1);

    QPushButton* cancel = addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    m_apply = addButton(QStringLiteral("Schnitt anwenden"), QDialogButtonBox::AcceptRole);
    m_apply->setAccessibleName(QStringLiteral("Schnitt anwenden"));
    setDefaultButton(m_apply);
    // The preview ends before the callback runs, so the host does not start its work while this
    // sheet is still playing the file. An empty callback is skipped, since calling an empty
    // std::function throws.
    connect(this, &QDialog::accepted, this, [this] {
        stopPreview();
        if (m_onApply) m_onApply(m_range.selection());
    });
    connect(this, &QDialog::rejected, this, [this] {
        stopPreview();
        if (m_onCancel) m_onCancel();
    });

    if (!previewPlayer) previewPlayer = [] { return platform::audio::makeSoundServerPlayer(); };
    m_player = previewPlayer();
    // A file that cannot be opened costs just the preview: without a player togglePreview() does
    // nothing, while marking and applying still work.
    if (m_player && !m_player->open(m_request.audioPath)) m_player.reset();
    if (m_player) {
        // Reaching the marked end, reaching the end of the file and losing the output all finish
        // the preview the same way, which turns the button back to its play state.
        connect(m_player.get(), &platform::audio::FilePlayer::boundaryReached, this, &AudioEditSheet::stopPreview);
        connect(m_player.get(), &platform::audio::FilePlayer::finished, this, &AudioEditSheet::stopPreview);
        connect(m_player.get(), &platform::audio::FilePlayer::outputFailed, this, &AudioEditSheet::stopPreview);
    }
    // The first fill of texts, slider bounds and button states. It has to come last because
    // refresh() uses nearly all the widgets made above without checking them.
    refresh();
}

// Here the members and child widgets still exist, so a running preview can be stopped and the
// button refreshed; both are gone once the base destructors have run.
AudioEditSheet::~AudioEditSheet() { stopPreview(); }

void AudioEditSheet::hideEvent(QHideEvent* event) {
    stopPreview();
    kit::Sheet::hideEvent(event);
}

void AudioEditSheet::togglePreview() {
    if (!m_player) return;
    if (m_previewing) {
        stopPreview();
        return;
    }
    // The boundary is the end as it is now; a later change of the end does not move it.
    m_player->setStopPosition(m_range.end());
    m_player->setPosition(m_range.start());
    // If the start fails, the flag stays false and the button goes on offering the preview.
    m_previewing = m_player->play();
    refresh();
}

// Closing the sheet can lead here several times, through hiding, the accepted or rejected handler
// and the destructor, so repeated calls must do no harm. The flag is cleared before refresh(),
// which picks icon and text by it, and refresh() runs just when a preview was in fact on.
void AudioEditSheet::stopPreview() {
    if (!m_player) return;
    if (m_player->isPlaying()) m_player->pause();
    m_player->setStopPosition(std::nullopt);
    const bool was = m_previewing;
    m_previewing = false;
    if (was && m_preview) refresh();
}

// Copies the range into the widgets and never writes to it, so it can follow any change. Callers
// must have updated m_range or m_previewing first.
void AudioEditSheet::refresh() {
    {
        // With signals on, setting bounds or value would call setStart() or setEnd() again and
        // replace the exact time by the slider's rounded one: 1.2346 s would turn into 1.235 s.
        const QSignalBlocker a(m_startSlider);
        const QSignalBlocker b(m_endSlider);
        // Bounds come before the value, as a slider cuts a value to the bounds in force. A new
        // slider ends at 99, so an end of 10 s, 10000 here, would otherwise be cut to 99.
        m_startSlider->setRange(0, ms(m_range.startSliderMaximum()));
        m_startSlider->setValue(ms(m_range.start()));
        m_endSlider->setRange(ms(m_range.endSliderMinimum()), ms(m_range.duration()));
        m_endSlider->setValue(ms(m_range.end()));
    }
    m_startText->setText(formatClock(m_range.start()));
    m_endText->setText(formatClock(m_range.end()));
    m_summary->setText(m_range.summary());
    m_preview->setIcon(kit::symbolIcon(m_previewing ? QStringLiteral("stop.fill") : QStringLiteral("play.fill")));
    m_preview->setText(m_previewing ? kStopPreview : previewText());
    m_preview->setAccessibleName(m_previewing ? kStopPreview : previewText());
    m_description->setText(audioEditOperationDescription(m_range.operation()));
    // Asked again on each refresh because the edit matters as much as the range: with everything
    // marked, switching to removeSelection turns the button off.
    m_apply->setEnabled(m_range.canApply());
    // Slider changes do not pass through the strip, so it has to be told to repaint here.
    m_strip->update();
}

}  // namespace ui::audio
