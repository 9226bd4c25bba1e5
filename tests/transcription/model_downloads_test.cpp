// The bookkeeping of speech-model downloads, step by step, without a download running.

#include "transcription/model_downloads.h"

#include <cmath>
#include <gtest/gtest.h>

using transcription::ModelDownloads;

namespace {
const QString kModel = QStringLiteral("whisper:small");
}  // namespace

TEST(ModelDownloads, ProgressIsClampedAndLateReportsAreIgnored) {
    for (const auto& [in, out] : {std::pair{1.7, 1.0}, std::pair{-0.2, 0.0}, std::pair{std::nan(""), 0.0}, std::pair{0.4, 0.4}}) {
        EXPECT_EQ(ModelDownloads::clampedFraction(in), out) << in;
    }
    ModelDownloads downloads;
    const auto ended = std::make_shared<ModelDownloads::Download>();
    downloads.recordProgress(kModel, ended, 0.5);  // no such download running
    EXPECT_FALSE(downloads.progress().contains(kModel));
    const auto running = downloads.begin(kModel);
    downloads.recordProgress(kModel, ended, 0.5);  // a report of an earlier download
    EXPECT_EQ(downloads.progress().value(kModel), 0.0);
    downloads.recordProgress(kModel, running, 0.5);
    EXPECT_EQ(downloads.progress().value(kModel), 0.5);
    // An earlier download that ends now leaves the running one as it is.
    downloads.finish(kModel, ended, platform::fail(QStringLiteral("Netzwerkfehler")));
    EXPECT_TRUE(downloads.isDownloading(kModel));
    EXPECT_FALSE(downloads.errors().contains(kModel));
    downloads.cancelAll();
}

// A model's status completed with the bookkeeping of its download.
TEST(ModelDownloads, ManagementStatus) {
    ModelDownloads downloads;
    const transcription::LocalTranscriptionModelStatus status{{kModel, "Whisper Small", "whisper", {}}, false, true, 1234};
    records::TranscriptionModelManagementStatus s = downloads.managementStatus(status);
    EXPECT_FALSE(s.isDownloading);
    EXPECT_FALSE(s.downloadProgress);
    EXPECT_FALSE(s.downloadError);
    EXPECT_EQ(s.installedBytes, 1234);

    int changes = 0;
    QObject::connect(&downloads, &ModelDownloads::changed, [&] { ++changes; });
    const auto download = downloads.begin(kModel);
    downloads.recordProgress(kModel, download, 0.25);
    s = downloads.managementStatus(status);
    EXPECT_TRUE(s.isDownloading);
    EXPECT_EQ(s.downloadProgress, 0.25);
    EXPECT_FALSE(s.downloadError);
    EXPECT_EQ(downloads.downloading(), QSet<QString>{kModel});

    downloads.cancelAll();
    EXPECT_TRUE(downloads.isIdle());
    EXPECT_EQ(downloads.progress().size(), 1);  // kept for the status reply until the download ends
    downloads.finish(kModel, download, platform::fail(QStringLiteral("Netzwerkfehler")));
    s = downloads.managementStatus(status);
    EXPECT_FALSE(s.isDownloading);
    EXPECT_FALSE(s.downloadProgress);
    EXPECT_EQ(s.downloadError, "Netzwerkfehler");
    EXPECT_EQ(changes, 4);

    // The next start clears the error.
    downloads.finish(kModel, downloads.begin(kModel), platform::Status());
    EXPECT_FALSE(downloads.managementStatus(status).downloadError);
}
