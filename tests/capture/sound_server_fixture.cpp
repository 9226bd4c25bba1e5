#include "capture/sound_server_fixture.h"

#include "capture/pulse_daemon.h"
#include "platform/audio/audio_file.h"

#include <QFile>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <numbers>
#include <pulse/pulseaudio.h>

namespace testing_support {

namespace {

constexpr int kWaitMs = 30000;

void waitForEnd(QProcess& process, int ms) {
    if (process.state() == QProcess::NotRunning) return;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished(ms);
    }
}

bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    if (output) *output = process.readAllStandardOutput();
    return true;
}

}  // namespace

SoundServerFixture::SoundServerFixture() = default;

SoundServerFixture::~SoundServerFixture() {
    for (auto& player : m_players) {
        testing_support::signalProcess(*player, SIGKILL);
        waitForEnd(*player, kWaitMs);
    }
    m_players.clear();
    if (m_daemon) {
        testing_support::signalProcess(*m_daemon, SIGTERM);
        waitForEnd(*m_daemon, kWaitMs);
    }
}

QString SoundServerFixture::address() const { return pulseAddress(m_folder.path()); }

qint64 SoundServerFixture::pid() const { return m_daemon ? m_daemon->processId() : 0; }

bool SoundServerFixture::start() {
    auto daemon = startPulseDaemon(m_folder.path());
    if (!daemon) {
        error = daemon.errorMessage();
        return false;
    }
    m_daemon = std::move(*daemon);
    return true;
}

void SoundServerFixture::kill() {
    if (!m_daemon || m_daemon->state() == QProcess::NotRunning) return;
    testing_support::signalProcess(*m_daemon, SIGKILL);
    m_daemon->waitForFinished(kWaitMs);
}

QProcess* SoundServerFixture::playIntoMicrophone(const QString& wav) {
    m_players.push_back(std::make_unique<QProcess>());
    QProcess* player = m_players.back().get();
    endWithThisProcess(*player);
    player->start(QStringLiteral("paplay"), {QStringLiteral("--server=") + address(), QStringLiteral("--device=microphone_in"), wav});
    player->waitForStarted(kWaitMs);
    return player;
}

QProcess* SoundServerFixture::playAsApplication(const QString& wav, const QString& applicationName) {
    m_players.push_back(std::make_unique<QProcess>());
    QProcess* player = m_players.back().get();
    endWithThisProcess(*player);
    player->start(QStringLiteral("paplay"), {QStringLiteral("--server=") + address(),
                                             QStringLiteral("--property=application.name=") + applicationName, wav});
    player->waitForStarted(kWaitMs);
    return player;
}

void SoundServerFixture::stopPlayer(QProcess* player) {
    if (!player || player->state() == QProcess::NotRunning) return;
    testing_support::signalProcess(*player, SIGKILL);
    waitForEnd(*player, kWaitMs);
}

QByteArray SoundServerFixture::pactl(const QStringList& arguments) {
    QByteArray output;
    runTool(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments, &output);
    return output;
}

int SoundServerFixture::recordStreamCount() {
    const QByteArray listing = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    return static_cast<int>(listing.count('\n'));
}

int SoundServerFixture::killClientRecordStreams() {
    const auto clientStreams = [this] {
        QList<uint32_t> streams;
        const QByteArray listing = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        for (const QByteArray& line : listing.split('\n')) {
            // index, source, client ("-" for a module's own stream, as the loopbacks'), driver, format
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() >= 3 && fields[2] != "-") streams << fields[0].toUInt();
        }
        return streams;
    };
    const QList<uint32_t> streams = clientStreams();
    // pactl cannot end a stream; the library can.
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "test");
    int killed = 0;
    if (pa_context_connect(context, address().toUtf8().constData(), PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            pa_mainloop_iterate(loop, 1, nullptr);
        for (const uint32_t index : streams) {
            if (pa_context_get_state(context) != PA_CONTEXT_READY) break;
            int done = -1;
            pa_operation* op = pa_context_kill_source_output(
                context, index, [](pa_context*, int success, void* result) { *static_cast<int*>(result) = success; }, &done);
            while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_mainloop_iterate(loop, 1, nullptr);
            if (op) pa_operation_unref(op);
            if (done == 1) ++killed;
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    if (killed == 0) return 0;
    // Those the client ended itself in the meantime count; the daemon serves none of them now.
    int ended = 0;
    const QList<uint32_t> left = clientStreams();
    for (const uint32_t index : streams)
        if (!left.contains(index)) ++ended;
    return ended;
}

QString speechWav(const QString& folder, const QString& name, double seconds) {
    const QString voice = folder + QLatin1Char('/') + name + QStringLiteral("-voice.wav");
    const QString out = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
    runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("de"), QStringLiteral("-w"), voice,
                                          QStringLiteral("Guten Tag, hier spricht die Aufnahme. Wir zählen: eins, zwei, drei, "
                                                         "vier, fünf, sechs, sieben.")});
    const double length = platform::audio::probe(voice).ok() ? platform::audio::probe(voice)->durationSeconds : 4.0;
    const int repeats = std::max(0, static_cast<int>(std::ceil(seconds / std::max(0.5, length))) - 1);
    runTool(QStringLiteral("sox"), {voice, QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"), out,
                                    QStringLiteral("repeat"), QString::number(repeats), QStringLiteral("trim"), QStringLiteral("0"),
                                    QString::number(seconds)});
    return out;
}

QString sineWav(const QString& folder, const QString& name, double frequency, double seconds, double amplitude) {
    const QString out = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
    runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                    QStringLiteral("2"), out, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                                    QString::number(frequency), QStringLiteral("vol"), QString::number(amplitude)});
    return out;
}

std::vector<float> decodedMono(const QString& path) {
    auto samples = platform::audio::decodePcm(path, 0, std::nullopt, 44100, true);
    if (!samples) {
        ADD_FAILURE() << "cannot decode " << path.toStdString() << ": " << samples.errorMessage().toStdString();
        return {};
    }
    return std::move(*samples);
}

qint64 decodedFrames(const QString& path, bool mono) {
    auto samples = platform::audio::decodePcm(path, 0, std::nullopt, 44100, mono);
    if (!samples) {
        ADD_FAILURE() << "cannot decode " << path.toStdString() << ": " << samples.errorMessage().toStdString();
        return -1;
    }
    const auto info = platform::audio::probe(path);
    const int channels = mono ? 1 : (info ? info->channels : 1);
    return static_cast<qint64>(samples->size()) / channels;
}

double rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double tonePower(const std::vector<float>& samples, double frequency, int rate) {
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = static_cast<double>(samples.size());
    // A full-scale sine gives (n/2)^2.
    return power / ((n / 2) * (n / 2));
}

double decibels(double ratio) { return 10 * std::log10(std::max(ratio, 1e-30)); }

}  // namespace testing_support
