/*
 * Redirects shared settings and the keychain and sets German as the preferred localization before
 * a test body runs. A derived fixture with its own SetUp has to call this one first.
 */
#pragma once
// Every language-model test starts with its own settings file and an empty in-memory keychain.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "llm/llm_service.h"
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <memory>

namespace llm_testing {

class LlmTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Settings::useFile(m_folder.file(QStringLiteral("settings.ini")));
        keychain = testing_support::useInMemoryKeychain();
        llm::LlmService::setPreferredLocalizations({QStringLiteral("de")});
    }
    platform::Settings& settings() { return platform::Settings::shared(); }
    // ASSERT_TRUE returns from this helper only, so after a failed store the calling test still
    // runs on.
    void storeKey(llm::LlmProvider provider, const QString& key) { ASSERT_TRUE(provider.storeAPIKey(key).ok()); }

    testing_support::TempFolder m_folder;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
};

}  // namespace llm_testing
