#pragma once
// A real store in the test's own data folder and the settings window on it, drawn offscreen. The
// services that would open dialogs, reach a language model or touch the voice profiles are
// small fakes the test drives; controls are found by their accessible names.

#include "common/test_desktop.h"
#include "common/testing.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"
#include "ui/common/library_fixture.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/sheet.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>


namespace settings_testing {

using namespace ui::settings;

// Answers of the fake instruction writer, handed out when the test releases them.
class PendingAnswers : public QObject {
    Q_OBJECT
public:
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// The store and the settings file come from the screens' shared library fixture.
class SettingsTest : public ui_testing::LibraryTest {
public:
    void TearDown() override {
        window.reset();
        LibraryTest::TearDown();
    }

    SettingsServices fakes() {
        SettingsServices s;
        s.openListEditor = [this](store::LibraryStore&, std::optional<records::RecordingListPayload> existing, QString kind, QWidget* parent,
                                  std::function<void(std::optional<records::RecordingListPayload>, bool)> done) -> QDialog* {
            listEditorKinds.append(kind);
            listEditorExisting.append(existing);
            auto* sheet = new ui::kit::Sheet(parent, QStringLiteral("Liste"));
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            // Finishing closes the sheet first, as the real editor does.
            listEditorDone = [sheet = QPointer<QDialog>(sheet), done](std::optional<records::RecordingListPayload> saved, bool didSave) {
                if (sheet) sheet->close();
                done(saved, didSave);
            };
            sheet->present();
            return sheet;
        };
        s.chooseFolder = [this](QWidget*, std::function<void(std::optional<QString>)> done) { done(chosenFolder); };
        s.generateInstructions = [this](QString title, QString, QString, platform::CancellationToken) -> QCoro::Task<platform::Expected<QString>> {
            generated.append(title);
            // Each call waits for its own release, or for `pending` to release them all.
            gates.push_back(std::make_unique<PendingAnswers>());
            PendingAnswers* gate = gates.back().get();
            QObject::connect(&pending, &PendingAnswers::released, gate, &PendingAnswers::release);
            const auto answer = nextAnswer;
            co_await qCoro(gate, &PendingAnswers::released);
            co_return answer;
        };
        s.profilerStatus = [this](QString model) -> QCoro::Task<speakers::SpeakerProfilerStatus> {
            calls.append(QStringLiteral("status"));
            statusModels.append(model);
            co_return profilerStatus;
        };
        s.deletePerson = [this](QString name, QString) -> QCoro::Task<platform::Expected<bool>> {
            if (profileStoreBroken) co_return platform::fail(QStringLiteral("Der Schlüssel der Sprecherprofile fehlt."));
            for (int i = 0; i < profiles.size(); ++i)
                if (speakers::personNameKey(profiles[i]) == speakers::personNameKey(name)) {
                    profiles.removeAt(i);
                    co_return true;
                }
            co_return false;
        };
        s.startSpeakerProfileTask = [this](store::LibraryStore&, bool rebuild) { analyses.append(rebuild); };
        s.pushStatus = [this]() -> QCoro::Task<QString> {
            calls.append(QStringLiteral("push"));
            co_return QStringLiteral("Kein iPhone gekoppelt.");
        };
        s.loadRelayAccount = []() -> QCoro::Task<std::optional<server::relay::RelayAccountCredentials>> { co_return std::nullopt; };
        return s;
    }

    // The window at its least size; on a test desktop as the program shows it, framed by the
    // window manager.
    SettingsWindow& open() {
        window = std::make_unique<SettingsWindow>(*store, runtime, fakes());
        if (testing_support::desktop()) {
            window->showOver(nullptr);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            EXPECT_TRUE(testing_support::settledFrameOnDesktop(window.get())) << "the window manager frames the window";
        } else {
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        settle();
        return *window;
    }
    SettingsState& st() { return window->state(); }
    const SettingsState::State& state() { return window->state().state(); }

    // Chooses a category as a person does: a click on its sidebar row.
    void choose(SettingsCategory category) {
        auto* list = ui_testing::findByName<QListWidget>(window.get(), QStringLiteral("Kategorien"));
        ASSERT_NE(list, nullptr);
        const int row = int(allCategories().indexOf(category));
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        settle();
    }

    static void settle(int ms = 10) {
        QTest::qWait(ms);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        return ui_testing::findVisible<T>(name);
    }
    template <class T = QWidget>
    T* need(const QString& name) {
        T* w = find<T>(name);
        EXPECT_NE(w, nullptr) << "no visible control named " << name.toStdString();
        return w;
    }
    void click(const QString& name) {
        auto* b = need<QWidget>(name);
        if (!b) return;
        // A check box takes clicks on its box and label, at its leading edge.
        const QPoint at = qobject_cast<QCheckBox*>(b) ? QPoint(8, b->height() / 2) : b->rect().center();
        QTest::mouseClick(b, Qt::LeftButton, {}, at);
        settle();
    }
    // Types into the field of that name as a person does.
    void type(const QString& name, const QString& text) {
        auto* w = need<QWidget>(name);
        if (!w) return;
        w->setFocus();
        // Key by key with the text each key types (umlauts included).
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
        settle();
    }
    QString labelText(const QString& name) {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QString();
    }
    // The open message box's button of that text, clicked.
    void answerAlert(const QString& buttonText) {
        settle();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            for (QAbstractButton* b : box->buttons())
                if (ui_testing::shownText(b->text()) == buttonText || b->text() == buttonText) {
                    b->click();
                    settle();
                    return;
                }
        }
        ADD_FAILURE() << "no open alert with the button " << buttonText.toStdString();
    }
    QMessageBox* openAlert() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
        return nullptr;
    }

    QUuid addRecording(const QString& title, const QStringList& tags = {}, std::optional<QUuid> session = std::nullopt,
                       QString lifecycle = QStringLiteral("active")) {
        const QUuid id = QUuid::createUuid();
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'735'725'600 + ++m_seq * 60, Qt::UTC);
        store::RecordingEntity r(id, session, start, start.addSecs(600), platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
                          QStringLiteral("mac"), title.isNull() ? std::nullopt : std::optional<QString>(title));
        r.setStatus(QStringLiteral("completed"));
        r.setTagsJSON(store::LibraryStore::encodeStringArrayJSON(tags));
        r.setLifecycleState(lifecycle);
        r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships({}, r)));
        EXPECT_TRUE(store->context().insert(r));
        EXPECT_TRUE(store->save().ok());
        return id;
    }
    records::RecordingListPayload makeList(const QString& name, const QString& kind = QStringLiteral("manual")) {
        auto l = store->createList(name, kind, records::ListRulesPayload::empty());
        EXPECT_TRUE(l.has_value());
        return *l;
    }

    ui::RuntimeLink runtime;
    std::unique_ptr<SettingsWindow> window;

    // The fakes' records and answers.
    QStringList listEditorKinds;
    QList<std::optional<records::RecordingListPayload>> listEditorExisting;
    std::function<void(std::optional<records::RecordingListPayload>, bool)> listEditorDone;
    std::optional<QString> chosenFolder;
    QStringList generated;
    PendingAnswers pending;
    std::vector<std::unique_ptr<PendingAnswers>> gates;
    platform::Expected<QString> nextAnswer{QStringLiteral("Erfasse Entscheidungen und Aufgaben.")};
    speakers::SpeakerProfilerStatus profilerStatus;
    QStringList statusModels;
    QStringList calls;
    QStringList profiles;
    bool profileStoreBroken = false;
    QList<bool> analyses;

private:
    int m_seq = 0;
};

// Saves a picture of the widget for looking at it (QBC_SHOTS_DIR).
inline QString shot(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    if (dir.isEmpty()) return {};
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    w.grab().save(file);
    return file;
}

}  // namespace settings_testing
