#pragma once
// A real store in the test's own data folder, seeded with recordings, and the main window on it,
// drawn offscreen. Controls are found as a person finds them: by their accessible names.

#include "common/testing.h"
#include "ui/common/ui_testing.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "ui/window/dashboard.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"
#include "ui/window/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace window_testing {

inline QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'735'725'600 + seconds, Qt::UTC); }  // 2025-01-01 10:00 UTC

struct Seed {
    QString title;
    qint64 start = 0;
    std::optional<qint64> duration = 600;
    QString status = QStringLiteral("completed");
    QStringList tags;
    bool opened = true;
    QString lifecycle = QStringLiteral("active");
    std::optional<QString> notes;
    std::optional<QString> summary;
    std::optional<std::pair<double, double>> place;
    std::optional<QUuid> session;
};

class WindowTest : public ::testing::Test {
public:
    void SetUp() override {
        // Dates and numbers as a German desktop writes them.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Each test starts from empty settings and an empty library.
        settingsFile = folder.file(QStringLiteral("settings.ini"));
        platform::Settings::useFile(settingsFile);
        QFile::remove(store::defaultStorePath());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<LibraryStore>(*c);
    }
    void TearDown() override {
        window.reset();
        store.reset();
        QFile::remove(store::defaultStorePath());
    }

    QUuid add(const Seed& s) {
        const QUuid id = QUuid::createUuid();
        RecordingEntity r(id, s.session, at(s.start), s.duration ? std::optional<QDateTime>(at(s.start + *s.duration)) : std::nullopt,
                          platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt, QStringLiteral("mac"),
                          s.title.isNull() ? std::nullopt : std::optional<QString>(s.title));
        r.setStatus(s.status);
        if (s.status == QLatin1String("failed")) {
            r.setProcessingPhase(QStringLiteral("failed"));
            r.setErrorMessage(QStringLiteral("Transkription fehlgeschlagen."));
        } else if (s.status == QLatin1String("processing")) {
            r.setProcessingPhase(QStringLiteral("transcribing"));
            r.setProcessingCurrent(3);
            r.setProcessingTotal(8);
        }
        r.setTagsJSON(LibraryStore::encodeStringArrayJSON(s.tags));
        r.setLifecycleState(s.lifecycle);
        if (s.opened) r.setOpenedAt(at(s.start + 7200));
        if (s.notes) r.setNotes(*s.notes);
        if (s.summary) r.setSummary(*s.summary);
        if (s.place) {
            r.setLatitude(s.place->first);
            r.setLongitude(s.place->second);
        }
        if (s.lifecycle == QLatin1String("trashed")) {
            r.setDeletedAt(at(s.start));
            r.setPurgeAt(at(s.start + 30 * 86400));
        }
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
        EXPECT_TRUE(store->context().insert(r));
        return id;
    }
    void save() {
        auto s = store->save();
        ASSERT_TRUE(s.ok()) << s.errorMessage().toStdString();
    }
    RecordingListPayload makeList(const QString& name, const QString& kind = QStringLiteral("manual")) {
        auto l = store->createList(name, kind, ListRulesPayload::empty());
        EXPECT_TRUE(l.has_value());
        return *l;
    }

    ui::MainWindow& open() {
        window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
        window->resize(1200, 760);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *window;
    }
    ui::Dashboard& dash() { return window->dashboard(); }
    const ui::Dashboard::State& state() { return window->dashboard().state(); }

    // Lets queued redraws and deferred deletions happen.
    static void settle(int ms = 20) {
        QTest::qWait(ms);
        // Work the waiting turned up (a redraw after a save, widgets shown by their layouts).
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The visible control of that accessible name, in the window or in one of its dialogs.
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
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settle();
    }

    testing_support::TempFolder folder;
    QString settingsFile;
    std::unique_ptr<LibraryStore> store;
    ui::RuntimeLink runtime;
    std::unique_ptr<ui::MainWindow> window;
};

// Saves a picture of the widget for looking at it.
inline QString shot(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    if (dir.isEmpty()) return {};
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    w.grab().save(file);
    return file;
}

}  // namespace window_testing

#include <QContextMenuEvent>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace window_testing {

// Opens a popup menu by `open` (a click or a right-click, which waits until the menu closes),
// then picks the entries of `path` in it: submenus by their titles, the last entry triggered.
// What the menu offered is returned as texts per level, for checks of its content.
inline QList<QStringList> pickFromMenu(const std::function<void()>& open, const QStringList& path) {
    auto offered = std::make_shared<QList<QStringList>>();
    QTimer::singleShot(60, [path, offered] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QMenu* top = menu;
        for (qsizetype i = 0; i < path.size(); ++i) {
            QStringList texts;
            QAction* found = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                texts << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (aus)"));
                if (a->text() == path[i]) found = a;
            }
            offered->append(texts);
            if (!found) break;
            if (i + 1 < path.size()) {
                menu = found->menu();
                if (!menu) break;
            } else if (found->isEnabled()) {
                top->close();
                found->trigger();
                return;
            }
        }
        top->close();
    });
    open();
    return *offered;
}

inline void rightClick(QWidget* w) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
    QCoreApplication::sendEvent(w, &event);
}

// Clicks the row of the recordings list that shows this title.
inline bool clickRow(QListView* list, const QString& title, Qt::KeyboardModifiers modifiers = {}) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data(Qt::AccessibleTextRole).toString() != title) continue;
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(index).center());
        return true;
    }
    return false;
}

inline QStringList rowTitles(QListView* list) {
    QStringList out;
    for (int row = 0; row < list->model()->rowCount(); ++row) out << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    return out;
}

}  // namespace window_testing
