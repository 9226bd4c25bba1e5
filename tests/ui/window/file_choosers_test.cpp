// Where the program's file choosers open: in the person's home the first time (their documents
// folder for a file to be saved), then in the folder they last chose a file in with the same
// chooser, never in the folder the program was started from. Qt's own dialog, answered by the
// test as a person answers it.

#include "common/testing.h"
#include "platform/settings.h"
#include "ui/kit/file_choosers.h"
#include "ui/window/capture_presentations.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Answers the next file dialog: `answer` is handed it once it is open and closes it.
void answerNextDialog(const std::function<void(QFileDialog*)>& answer) {
    auto tries = std::make_shared<int>(0);
    auto look = std::make_shared<std::function<void()>>();
    *look = [answer, tries, look] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                answer(dialog);
                return;
            }
        }
        if (++*tries < 400) QTimer::singleShot(10, *look);
    };
    QTimer::singleShot(10, *look);
}

QString folderOf(QFileDialog* dialog) { return QDir(dialog->directory()).absolutePath(); }

class FileChoosersTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_startedFrom.isValid());
        m_previous = QDir::currentPath();
        // The program started from a folder of its own, as from a terminal or a launcher.
        QDir::setCurrent(m_startedFrom.path());
        m_home = QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).absolutePath();
        ASSERT_NE(m_home, QDir(m_startedFrom.path()).absolutePath());
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QTemporaryDir m_startedFrom;
    QString m_previous;
    QString m_home;
};

TEST_F(FileChoosersTest, TheImportChooserOpensInTheHomeThenInTheFolderLastUsed) {
    ui::DialogFileChooser chooser;
    QWidget parent;
    // First: the home. The person picks two files in a folder of recordings.
    const QString recordings = m_home + QStringLiteral("/Aufnahmen vom Telefon");
    ASSERT_TRUE(QDir().mkpath(recordings));
    const QStringList picked{recordings + QStringLiteral("/a.m4a"), recordings + QStringLiteral("/b.m4a")};
    for (const QString& file : picked) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString openedIn;
    answerNextDialog([&](QFileDialog* dialog) {
        openedIn = folderOf(dialog);
        dialog->setDirectory(recordings);
        dialog->selectFile(QStringLiteral("\"a.m4a\" \"b.m4a\""));
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    });
    const QStringList chosen = chooser.chooseFiles(&parent, ui::ImportDesk::FileKind::audio);
    EXPECT_EQ(openedIn, m_home) << "not the folder the program was started from";
    EXPECT_EQ(chosen.size(), 2);

    const struct {
        const char* what;
        ui::ImportDesk::FileKind kind;
        std::function<void()> before;
        QString expected;
    } cases[] = {
        {"the audio chooser again: the folder last used", ui::ImportDesk::FileKind::audio, [] {}, recordings},
        {"another chooser keeps its own folder", ui::ImportDesk::FileKind::video, [] {}, m_home},
        {"the folder last used is gone: the home", ui::ImportDesk::FileKind::audio, [&] { QDir(recordings).removeRecursively(); }, m_home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        QString in;
        answerNextDialog([&](QFileDialog* dialog) {
            in = folderOf(dialog);
            dialog->reject();
        });
        EXPECT_TRUE(chooser.chooseFiles(&parent, c.kind).isEmpty()) << "cancelled: nothing chosen";
        EXPECT_EQ(in, c.expected);
    }
}

TEST_F(FileChoosersTest, SavingProposesTheNameInTheDocumentsFolderOrTheHome) {
    QWidget parent;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    for (const bool withDocuments : {false, true}) {
        SCOPED_TRACE(withDocuments ? "with a documents folder" : "without one");
        if (withDocuments) ASSERT_TRUE(QDir().mkpath(documents));
        else QDir(documents).removeRecursively();
        platform::Settings::shared().remove(QStringLiteral("fileChooser.sessionArchive.folder"));
        QString in;
        QStringList proposed;
        answerNextDialog([&](QFileDialog* dialog) {
            in = folderOf(dialog);
            proposed = dialog->selectedFiles();
            dialog->reject();
        });
        EXPECT_TRUE(ui::kit::chooseFileToSave(&parent, QStringLiteral("Sitzung als ZIP exportieren"), QStringLiteral("sessionArchive"),
                                              QStringLiteral("Sitzung Projekt Nord.zip"), QStringLiteral("ZIP-Archiv (*.zip)"))
                        .isEmpty());
        const QString folder = withDocuments ? QDir(documents).absolutePath() : m_home;
        EXPECT_EQ(in, folder);
        ASSERT_EQ(proposed.size(), 1);
        EXPECT_EQ(proposed.first(), folder + QStringLiteral("/Sitzung Projekt Nord.zip"));
    }
}

}  // namespace
