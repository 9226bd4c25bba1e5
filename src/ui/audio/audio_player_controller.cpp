/*
 * Plays one file at a time: on its own, up to a given end, or as a sequence of transcript segments
 * with the gaps skipped. play() opens a player when the path changes and starts a 100 ms timer.
 * Each tick copies position and playing state, announces them and lets advanceSegment() stop or go
 * on to the next queued segment; the player's boundary signal takes the same path. Toggling,
 * seeking and stopping give up a sequence.
 */
#include "ui/audio/audio_player_controller.h"

#include "ui/kit/clock.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

using records::TranscriptSegmentPayload;

using namespace std::chrono_literals;

namespace ui::audio {

AudioPlayerController::AudioPlayerController(PlayerFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)) {
    if (!m_factory) m_factory = [] { return platform::audio::makeSoundServerPlayer(); };
}

AudioPlayerController::~AudioPlayerController() {
    // The timer goes first so that no tick can meet a player that is being torn down.
    m_timer.reset();
    m_player.reset();
}

bool AudioPlayerController::tickRunning() const { return m_timer && m_timer->isActive(); }

void AudioPlayerController::publish() { Q_EMIT changed(); }

void AudioPlayerController::setSegmentEnd(std::optional<double> end) {
    m_segmentEnd = end;
    // The player stops at that very frame; the tick then moves on to the next segment.
    if (m_player) m_player->setStopPosition(end);
}

// A player already on this path is used again without reopening the file. The sequence is left as
// it is on success, since playSequenceSegment() fills it before calling here.
void AudioPlayerController::play(const QString& path, double start, std::optional<double> end) {
    if (!m_player || m_player->path() != path) {
        auto player = m_factory();
        if (!player || !player->open(path)) {
            m_player.reset();
            m_isPlaying = false;
            // Nothing plays, so nothing may say a sequence plays either.
            resetSequence();
            publish();
            return;
        }
        QPointer<AudioPlayerController> self(this);
        platform::audio::FilePlayer* raw = player.get();
        // The handlers compare their player with the current one, so a late signal from a replaced
        // player changes nothing.
        connect(raw, &platform::audio::FilePlayer::finished, this, [this, raw] {
            if (m_player.get() == raw) playerFinished();
        });
        connect(raw, &platform::audio::FilePlayer::boundaryReached, this, [this, raw] {
            if (m_player.get() == raw) tick();
        });
        connect(raw, &platform::audio::FilePlayer::outputFailed, this, [this, raw](const QString& message) {
            if (m_player.get() != raw) return;
            m_isPlaying = false;
            m_outputProblem = message;
            publish();
        });
        m_player = std::move(player);
        // Started once per opened player and kept running through pauses until stop().
        startTimer();
    }
    const double from = std::isfinite(start) && start > 0 ? start : 0;
    // An end at or before the start is dropped, so 5 to 5 plays on from 5 without a boundary.
    if (end && *end > start) setSegmentEnd(end);
    else setSegmentEnd(std::nullopt);
    m_player->setPosition(from);
    m_currentTime = m_player->position();
    m_isPlaying = m_player->play();
    m_outputProblem = m_isPlaying ? QString() : m_player->outputProblem();
    publish();
}

void AudioPlayerController::togglePlayback(const QString& path) {
    // Sequence and boundary go even when this call pauses, so resuming in the middle of a segment
    // plays on past its end.
    resetSequence();
    setSegmentEnd(std::nullopt);
    if (m_player && m_player->path() == path) {
        if (m_player->isPlaying()) {
            m_player->pause();
            m_isPlaying = false;
        } else {
            const bool started = m_player->play();
            m_isPlaying = true;
            m_outputProblem = started ? QString() : m_player->outputProblem();
            // A start that failed shows as not playing on the next tick.
        }
        publish();
        return;
    }
    play(path, 0, std::nullopt);
}

void AudioPlayerController::startTimer() {
    m_timer = kit::Clock::shared().makeTimer();
    m_timer->setSingleShot(false);
    QPointer<AudioPlayerController> self(this);
    m_timer->setCallback([self] {
        if (self) self->tick();
    });
    m_timer->start(100ms);
}

void AudioPlayerController::tick() {
    if (!m_player) return;
    m_currentTime = m_player->position();
    m_isPlaying = m_player->isPlaying();
    // A listener may stop the player during this signal, so advanceSegment() checks for it again.
    publish();
    advanceSegment();
}

void AudioPlayerController::advanceSegment() {
    if (!m_player || !m_segmentEnd) return;
    const double position = m_player->position();
    // With segments 2–4 and 6–8, reaching 4 sets the boundary to 8 and jumps to 6. A position that
    // is not a number counts as not reached.
    if (!(position >= *m_segmentEnd)) return;
    if (!m_queued.isEmpty() && m_queued.first().end) {
        const TranscriptSegmentPayload next = m_queued.takeFirst();
        m_sequenceIndex.reset();
        const QString id = next.id();
        // The queue holds just the segments still to come, so the place in the whole sequence is
        // looked up by id; stepSequence() counts from it.
        for (int i = 0; i < m_sequence.size(); ++i) {
            if (m_sequence[i].id() == id) {
                m_sequenceIndex = i;
                break;
            }
        }
        // The new end replaces the old one before the jump, because the next start usually lies
        // beyond the old end.
        setSegmentEnd(next.end);
        m_player->setPosition(next.start);
        m_currentTime = next.start;
        if (!m_player->isPlaying()) {
            m_isPlaying = m_player->play();
            if (!m_isPlaying) m_outputProblem = m_player->outputProblem();
        }
        publish();
        return;
    }
    m_player->pause();
    m_isPlaying = false;
    // Left in place, the reached end would make each later tick pause the player again.
    setSegmentEnd(std::nullopt);
    if (!m_sequenceID) m_queued.clear();
    else resetSequence();
    publish();
}

void AudioPlayerController::playSequence(const QString& path, const QList<TranscriptSegmentPayload>& segments) {
    QList<TranscriptSegmentPayload> playable;
    for (const auto& segment : segments) {
        // A missing end counts as 0, so segments without one are dropped along with empty ones. If
        // none remain, whatever is playing goes on undisturbed.
        if (segment.end.value_or(0) > segment.start) playable << segment;
    }
    if (playable.isEmpty()) return;
    std::stable_sort(playable.begin(), playable.end(),
                     [](const TranscriptSegmentPayload& a, const TranscriptSegmentPayload& b) { return a.start < b.start; });
    m_sequence = playable;
    m_sequenceID = QUuid::createUuid();
    playSequenceSegment(0, path);
}

void AudioPlayerController::playSequenceSegment(int index, const QString& path) {
    if (index < 0 || index >= m_sequence.size()) return;
    m_sequenceIndex = index;
    // The queue is rebuilt from the index, so after a step back the following segments play again.
    m_queued = m_sequence.mid(index + 1);
    const TranscriptSegmentPayload& segment = m_sequence[index];
    play(path, segment.start, segment.end);
}

void AudioPlayerController::stepSequence(int offset) {
    if (!m_sequenceIndex) return;
    const int target = *m_sequenceIndex + offset;
    // Stepping before the first or past the last segment does nothing; it neither wraps nor stops.
    if (target < 0 || target >= m_sequence.size()) return;
    if (!m_player || m_player->path().isEmpty()) return;
    m_player->pause();
    m_isPlaying = false;
    playSequenceSegment(target, m_player->path());
}

void AudioPlayerController::stopSequence() {
    // Playback outside a sequence is left running.
    if (!m_sequenceID) return;
    if (m_player) m_player->pause();
    m_isPlaying = false;
    setSegmentEnd(std::nullopt);
    resetSequence();
    publish();
}

void AudioPlayerController::stop() {
    if (m_player) m_player->stop();
    m_player.reset();
    m_currentTime = 0;
    m_isPlaying = false;
    m_timer.reset();
    m_segmentEnd.reset();
    resetSequence();
    publish();
}

void AudioPlayerController::resetSequence() {
    m_sequenceID.reset();
    m_sequenceIndex.reset();
    m_sequence.clear();
    m_queued.clear();
}

void AudioPlayerController::seek(double seconds) {
    // With the old boundary kept, a jump beyond it would count as reached on the next tick and
    // move on to another segment.
    resetSequence();
    setSegmentEnd(std::nullopt);
    if (m_player) m_player->setPosition(seconds);
    m_currentTime = seconds;
    publish();
}

// A last segment that reaches the end of the file can finish here instead of in advanceSegment(),
// so the sequence is cleared here too.
void AudioPlayerController::playerFinished() {
    m_isPlaying = false;
    m_currentTime = 0;
    setSegmentEnd(std::nullopt);
    resetSequence();
    publish();
}

}  // namespace ui::audio
