#pragma once
// What a test drew, compared with its reference picture by a tolerance, and fonts measured as a
// person sees them. The tests draw with their own font set (useTestFonts in testing.h), so a
// reference picture holds on every machine.
//
// The reference pictures are the pictures in docs/. After an intended change of a screen they
// are renewed by running the picture tests with QBC_UPDATE_REFERENCE=1 (see docs/architecture.md,
// "Tests"); a test that differs writes what it drew as "<name>.new.png" into QBC_BINARY_DIR (the
// build folder under CTest) for a person to look at.

#include "common/testing.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support {

// Whether the font draws every character with the same advance (what a code font is for): the
// flag fontconfig carries is no proof, a font may be monospaced without it.
inline bool drawsMonospaced(const QFont& font) {
    const QFontMetricsF metrics(font);
    return qFuzzyCompare(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("MMMM")));
}

// The share of pixels whose colour differs by more than `channelTolerance` in any channel (1.0
// for pictures of different sizes).
inline double differingShare(const QImage& a, const QImage& b, int channelTolerance = 24) {
    if (a.size() != b.size()) return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (std::abs(qRed(p[col]) - qRed(q[col])) > channelTolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > channelTolerance ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > channelTolerance)
                ++differing;
        }
    }
    return double(differing) / double(qint64(x.width()) * x.height());
}

// How a picture compared with its reference.
struct PictureComparison {
    enum class Outcome { matches, differs, missingReference, referenceWritten };
    Outcome outcome = Outcome::differs;
    double share = 1.0;
    QString freshPicture;  // where the new picture was written when it differs
};

// Whether the reference pictures are being renewed (QBC_UPDATE_REFERENCE=1).
inline bool renewingReferences() { return qEnvironmentVariable("QBC_UPDATE_REFERENCE") == QLatin1String("1"); }

// Compares `picture` with the reference picture at `referencePath`, allowing `maxShare` of the
// pixels to differ; while renewing, writes the picture over the reference instead.
inline PictureComparison compareWithReference(const QImage& picture, const QString& referencePath, double maxShare) {
    PictureComparison result;
    if (renewingReferences()) {
        result.outcome = picture.save(referencePath) ? PictureComparison::Outcome::referenceWritten : PictureComparison::Outcome::missingReference;
        return result;
    }
    const QImage expected(referencePath);
    if (expected.isNull()) {
        result.outcome = PictureComparison::Outcome::missingReference;
        return result;
    }
    result.share = differingShare(picture, expected);
    if (result.share <= maxShare) {
        result.outcome = PictureComparison::Outcome::matches;
        return result;
    }
    result.outcome = PictureComparison::Outcome::differs;
    const QString name = QFileInfo(referencePath).completeBaseName() + QStringLiteral(".new.png");
    result.freshPicture = QDir(qEnvironmentVariable("QBC_BINARY_DIR", QDir::tempPath())).filePath(name);
    picture.save(result.freshPicture);
    return result;
}

// The check in one line: EXPECT_TRUE(matchesReference(window.grab().toImage(), "docs/x.png")).
// `reference` is relative to the source folder. A picture of another size than its reference
// fails, and so does a missing reference.
inline ::testing::AssertionResult matchesReference(const QImage& picture, const QString& reference, double maxShare = 0.01) {
    if (picture.isNull()) return ::testing::AssertionFailure() << "nothing was drawn for " << reference.toStdString();
    const QString path = sourcePath(reference);
    const PictureComparison compared = compareWithReference(picture, path, maxShare);
    switch (compared.outcome) {
    case PictureComparison::Outcome::matches:
    case PictureComparison::Outcome::referenceWritten: return ::testing::AssertionSuccess();
    case PictureComparison::Outcome::missingReference:
        return ::testing::AssertionFailure() << "no reference picture " << path.toStdString() << " (or it cannot be written)";
    case PictureComparison::Outcome::differs: break;
    }
    const QImage expected(path);
    auto failure = ::testing::AssertionFailure();
    if (expected.size() != picture.size())
        failure << "drawn at " << picture.width() << "x" << picture.height() << ", the reference " << reference.toStdString() << " is "
                << expected.width() << "x" << expected.height();
    else
        failure << compared.share * 100 << " % of the picture differs from " << reference.toStdString();
    return failure << "; what was drawn: " << compared.freshPicture.toStdString();
}

}  // namespace testing_support
