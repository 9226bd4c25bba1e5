// The settings scene over a fresh store and settings file: the main window and the settings
// window the program opens, and the clicks the scene tests drive them by.

#pragma once

#include "app/settings_scene.h"
#include "common/testing.h"
#include "platform/settings.h"
#include "store/library_store.h"
#include "ui/common/ui_testing.h"
#include "ui/settings/settings_category.h"
#include "ui/settings/settings_window.h"
#include "ui/window/main_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

// Gives each test an empty store and its own settings file, and finds controls by name to click
// them with real mouse events. Tests build the window and the scene themselves, from the store and
// link held here. Both click helpers let the event loop settle, so a test can check the result
// straight away.
class SettingsSceneFixture : public ::testing::Test {
public:
    void SetUp() override {
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        QFile::remove(store::defaultStorePath());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*c);
    }
    void TearDown() override {
        // Scene and window were built on the store by reference, so the store is released last,
        // and its file is removed only after that.
        scene.reset();
        window.reset();
        store.reset();
        QFile::remove(store::defaultStorePath());
    }
    static void settle(int ms = 20) {
        QTest::qWait(ms);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            // processEvents leaves objects marked with deleteLater alive, so their delete events
            // are sent explicitly. Several rounds are made because handling one event can post
            // others.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void click(const QString& name) {
        auto* b = ui_testing::findVisible<QWidget>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settle();
    }
    void choose(ui::settings::SettingsCategory category) {
        auto* list = ui_testing::findByName<QListWidget>(scene->window(), QStringLiteral("Kategorien"));
        ASSERT_NE(list, nullptr);
        // The row is the category's index in allCategories. visualItemRect is in viewport
        // coordinates, so the click goes to the viewport and not to the list.
        const QRect r = list->visualItemRect(list->item(int(ui::settings::allCategories().indexOf(category))));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        settle();
    }

    testing_support::TempFolder folder;
    std::unique_ptr<store::LibraryStore> store;
    ui::RuntimeLink runtime;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<app::SettingsScene> scene;
};
