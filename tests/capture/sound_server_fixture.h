#pragma once
// A real PulseAudio daemon for one test (capture/pulse_daemon.h), started by the test and
// stopped by its pid, with the players a test needs: voices are WAV files played with paplay,
// into the microphone or as an "application" with a name of its own.

#include "common/testing.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace testing_support {

class SoundServerFixture {
public:
    SoundServerFixture();
    // Stops the daemon and every player.
    ~SoundServerFixture();

    // Starts the daemon and waits until it answers; false (with the reason in `error`) if not.
    bool start();
    QString error;

    // "unix:<socket>"
    QString address() const;
    qint64 pid() const;
    // Ends the daemon the hard way (SIGKILL), as a crash of the sound server would.
    void kill();

    // Plays a WAV file (paplay) into the microphone, or to the default output as an application
    // with this name. The player runs until its file ends or stopPlayer.
    QProcess* playIntoMicrophone(const QString& wav);
    QProcess* playAsApplication(const QString& wav, const QString& applicationName);
    void stopPlayer(QProcess* player);

    // Runs pactl with these arguments against the daemon; its standard output.
    QByteArray pactl(const QStringList& arguments);
    // Number of record streams the daemon serves now.
    int recordStreamCount();
    // Ends every record stream a client opened (not the daemon's own), as the server does to a
    // stream whose source goes; how many of those are gone afterwards. A client may end one of
    // its streams itself once it hears of the first one ended (a capture that pauses does), so a
    // stream already gone when its turn comes counts as ended.
    int killClientRecordStreams();

    QString folder() const { return m_folder.path(); }

private:
    bool settle();

    TempFolder m_folder;
    std::unique_ptr<QProcess> m_daemon;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

// Test sounds, written into `folder`: German speech of about `seconds` (espeak-ng, repeated),
// and a sine; both 44,100 Hz stereo WAV.
QString speechWav(const QString& folder, const QString& name, double seconds);
QString sineWav(const QString& folder, const QString& name, double frequency, double seconds, double amplitude = 0.5);

// Decoded audio of a file, mono, 44,100 Hz.
std::vector<float> decodedMono(const QString& path);
qint64 decodedFrames(const QString& path, bool mono);
double rms(const std::vector<float>& samples);
// Power of one frequency in the signal (Goertzel over the whole signal), relative to a full-scale sine.
double tonePower(const std::vector<float>& samples, double frequency, int rate = 44100);
double decibels(double ratio);

}  // namespace testing_support
