/*
 * Runs the waveform preload against a real WaveformService over short WAV files in a temporary
 * folder, and pumps events until its counters or state reach the expected value. A test builds a
 * Fixture first, so that settings go to a temporary file and the waveform cache starts empty, then
 * gives the preload a callback returning the fixture's file list. The callback captures the
 * fixture by reference, so a test can change the list between passes. HeldAt stops the computation
 * at one chosen file, which gives a fixed point in the middle of a pass for cancelling or
 * switching off.
 */
#include "app/waveform_preload.h"
#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform.h"
#include "platform/audio/waveform_service.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using app::WaveformPreload;
using platform::audio::Waveform;
using platform::audio::WaveformService;
using testing_support::TempFolder;

namespace {

void clearCache() { QDir(platform::paths::cacheFolder() + QStringLiteral("/Waveforms")).removeRecursively(); }

// Writes mono files of 400 samples at 8000 Hz, 50 ms each. The index is padded to four digits, so
// files[500] is aufnahme-0500.wav; the progress check in the second test relies on that match.
QStringList library(TempFolder& folder, int count) {
    QStringList files;
    const std::vector<float> samples(400, 0.25f);
    for (int i = 0; i < count; ++i) {
        const QString path = folder.file(QStringLiteral("aufnahme-%1.wav").arg(i, 4, 10, QLatin1Char('0')));
        EXPECT_TRUE(testing_support::writeWav(path, samples, 8000, 1).ok());
        files << path;
    }
    return files;
}

// The real computation, held at one file until released.
struct HeldAt {
    QString path;
    std::atomic<bool> reached{false};
    std::atomic<bool> release{false};
    // The returned function captures this, so a HeldAt must outlive the service that runs it. The
    // tests declare it before the service, and locals are destroyed in reverse order.
    WaveformService::Compute compute() {
        return [this](const QString& p, const platform::audio::WaveformProgress& progress, platform::CancellationToken token) {
            if (p == path) {
                reached = true;
                // Reported before the wait, so a listener can see 0.3 while the file is held. The
                // wait also ends on cancellation; otherwise a cancelled computation would hang
                // until release is set.
                progress(0.3);
                while (!release && !token.isCancelled()) QThread::msleep(1);
            }
            return platform::audio::computeWaveform(p, progress, token);
        };
    }
};

struct Fixture {
    Fixture() {
        // Comes before a test creates its preload, because setEnabled writes to the settings. The
        // cache is cleared too: a waveform left by an earlier test would count as ready and its
        // file would not be computed.
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        clearCache();
    }
    TempFolder folder;
    TempFolder audio;
    QStringList files;
};

}  // namespace

TEST(WaveformPreload, AnEmptyLibraryEndsItsPassAtOnceAndScansAgain) {
    Fixture f;
    WaveformService service;
    WaveformPreload preload([&] { return f.files; }, service);
    preload.setPause(20ms);
    preload.setEnabled(true);
    EXPECT_EQ(platform::Settings::shared().boolean(QStringLiteral("macBackend.waveforms.preloadWhenOpen")), std::optional<bool>(true));
    // Two passes show that an empty one both ends and is followed by another.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return preload.passes() >= 2; }));
    EXPECT_EQ(preload.state().totalCount, 0);
    EXPECT_EQ(preload.state().completedCount, 0);
    EXPECT_EQ(preload.state().failedCount, 0);
    EXPECT_FALSE(preload.state().isRunning);
    preload.setEnabled(false);
    EXPECT_FALSE(preload.hasTask());
}

TEST(WaveformPreload, AThousandRecordingsWithAViewLoadCancelledInTheMiddle) {
    Fixture f;
    f.files = library(f.audio, 1000);
    HeldAt held;
    held.path = f.files[500];
    WaveformService service(held.compute());
    WaveformPreload preload([&] { return f.files; }, service);
    preload.setPause(50ms);
    QList<double> progressOf500;
    // Keeps a value only if it is above zero and differs from the last one kept, since changed may
    // fire again for other reasons: 0.3, 0.3, 1.0 is stored as 0.3, 1.0.
    QObject::connect(&preload, &WaveformPreload::changed, [&] {
        if (preload.state().currentFile == QStringLiteral("aufnahme-0500.wav") && preload.state().currentProgress > 0 &&
            (progressOf500.isEmpty() || progressOf500.last() != preload.state().currentProgress))
            progressOf500 << preload.state().currentProgress;
    });
    preload.setEnabled(true);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return held.reached.load(); }, 120000));
    EXPECT_TRUE(preload.state().isRunning);
    EXPECT_EQ(preload.state().totalCount, 1000);
    // The detail view opens the same recording and leaves again while it is being prepared.
    platform::CancellationSource view;
    std::optional<Waveform> viewResult;
    // A coroutine lambda reads its captures from the closure object, so open has to stay a named
    // local while the task is unfinished.
    auto open = [&]() -> QCoro::Task<void> { viewResult = co_await service.load(f.files[500], view.token()); };
    auto task = open();
    view.cancel();
    // The computation is still held here, so the view's result has to arrive through its own
    // cancellation and not because the file was finished.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return viewResult.has_value(); }));
    EXPECT_TRUE(viewResult->samples.isEmpty());
    held.release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !preload.state().isRunning && preload.passes() >= 1 &&
                                                         preload.state().completedCount == 1000; }, 120000));
    EXPECT_EQ(preload.state().failedCount, 0);
    // The file's progress as the service reported it, while it was being prepared.
    ASSERT_FALSE(progressOf500.isEmpty());
    EXPECT_EQ(progressOf500.first(), 0.3);
    EXPECT_EQ(progressOf500.last(), 1.0);
    EXPECT_TRUE(platform::audio::waveformCacheIsValid(f.files[500]));
    // The next pass finds everything ready and loads nothing.
    const int tokens = service.completionToken(f.files[10]);
    const int passes = preload.passes();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return preload.passes() > passes; }));
    // An unchanged token shows that the file was not computed again during the later pass.
    EXPECT_EQ(service.completionToken(f.files[10]), tokens);
    EXPECT_EQ(preload.state().completedCount, 1000);
}

TEST(WaveformPreload, SwitchingOffMidFileAndFilesThatFailOrChange) {
    Fixture f;
    f.files = library(f.audio, 3);
    HeldAt held;
    held.path = f.files[1];
    WaveformService service(held.compute());
    WaveformPreload preload([&] { return f.files; }, service);
    preload.setPause(20ms);
    preload.setEnabled(true);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return held.reached.load(); }));
    preload.setEnabled(false);
    EXPECT_FALSE(preload.state().isRunning);
    EXPECT_EQ(preload.state().currentFile, std::nullopt);
    // Switching off clears the state at once, but the held computation leaves its loop a little
    // later, when it sees its cancelled token.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !service.isComputing(f.files[1]); }));
    // The condition is never true, so this just processes events for a while and gives a late
    // result the chance to be counted wrongly as a failure.
    testing_support::pumpUntil([] { return false; }, 30);
    // Given up, not failed: switched on again, the file is prepared.
    EXPECT_EQ(preload.state().failedCount, 0);
    // An empty path matches no listed file, so the computation now runs straight through.
    held.path.clear();
    preload.setEnabled(true);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return preload.state().completedCount == 3 && !preload.state().isRunning; }));

    // A file that vanished after the listing is tried once and fails; counted at every pass.
    f.files << f.audio.file(QStringLiteral("weg.wav"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return preload.state().failedCount == 1 && !preload.state().isRunning; }));
    EXPECT_TRUE(preload.failed().contains(WaveformService::standardizedPath(f.files[3]) + QStringLiteral("|missing")));
    const int passes = preload.passes();
    // Waits for at least two more passes, so one of them ran from start to end after the count was
    // noted. The failure count must stay 1 and not add up from pass to pass.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return preload.passes() > passes + 1; }));
    EXPECT_EQ(preload.state().failedCount, 1);
    EXPECT_EQ(preload.state().totalCount, 4);

    // A rewritten file has a new fingerprint and is prepared again.
    const QString before = app::waveformPreloadFingerprint(f.files[0]);
    ASSERT_TRUE(testing_support::writeWav(f.files[0], std::vector<float>(900, 0.5f), 8000, 1).ok());
    ASSERT_NE(app::waveformPreloadFingerprint(f.files[0]), before);
    const int tokens = service.completionToken(f.files[0]);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service.completionToken(f.files[0]) == tokens + 1; }));
    preload.setEnabled(false);
}
