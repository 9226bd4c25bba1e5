// External programs with captured output, standard input, cancellation and the forced kill;
// the environment, program lookup, line splitting and address ordering.

#include "common/testing.h"
#include "llm/command_runner.h"
#include "platform/paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using llm::CommandProcessCancellation;

using testing_support::run;
using namespace std::chrono_literals;

namespace {

// Lists capture files still on disk by their name prefix. The prefix has to match the one the
// runner uses, and a missing folder also gives an empty list, so a renamed prefix would let these
// checks pass without testing anything.
QStringList captureFilesLeft() {
    return QDir(platform::paths::privateTempFolder()).entryList({QStringLiteral("quillbergcast-command-*")}, QDir::Files | QDir::Hidden);
}

// Runs a script through /bin/sh and waits for the outcome. Without a cancellation object it makes
// a new one, so no cancelled state carries over between runs.
platform::Expected<llm::LocalCommandResult> sh(const QString& script, std::optional<QByteArray> input = std::nullopt,
                                          std::chrono::milliseconds closeDelay = 0ms,
                                          std::shared_ptr<CommandProcessCancellation> cancel = nullptr) {
    return run(runCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, input, closeDelay,
                          cancel ? cancel : std::make_shared<CommandProcessCancellation>()));
}

}  // namespace

TEST(CommandRunner, NonZeroStatusIsAResultWithBothOutputs) {
    // Exit status 1 still counts as a successful run, and the caller has to look at the status.
    // The missing newline after "fehler" shows that output is passed on unchanged.
    auto result = sh(QStringLiteral("printf 'aus\\n'; printf 'fehler' >&2; exit 1"));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->standardOutput, QByteArray("aus\n"));
    EXPECT_EQ(result->standardError, QByteArray("fehler"));
    EXPECT_TRUE(captureFilesLeft().isEmpty());
}

TEST(CommandRunner, ArgumentsAreNeverInterpretedByAShell) {
    // The argument is full of shell syntax and must come back literally from echo. Any shell in
    // between would expand or split it.
    auto result = run(runCommand(QStringLiteral("/bin/echo"), {QStringLiteral("$(touch pwned); `id` | ; *")}, std::nullopt, 0ms,
                                 std::make_shared<CommandProcessCancellation>()));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->standardOutput, QByteArray("$(touch pwned); `id` | ; *\n"));
}

TEST(CommandRunner, CaptureFilesArePrivateAndRemovedAfterEveryRun) {
    // The first stat follows its own standard output to the capture file and prints that file's
    // mode. The second goes through descriptor 2, because inside the command substitution
    // descriptor 1 is a pipe, and prints the mode of the containing folder.
    auto result = sh(QStringLiteral("stat -L -c %a /proc/self/fd/1; stat -c %a \"$(dirname \"$(readlink /proc/self/fd/2)\")\""));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->standardOutput, QByteArray("600\n700\n"));
    EXPECT_TRUE(captureFilesLeft().isEmpty());
    // A program that cannot be started is an error, unlike a non-zero exit. The message names only
    // the last part of the path.
    auto failed = run(runCommand(QStringLiteral("/nonexistent/program"), {}, std::nullopt, 0ms, nullptr));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("Das Programm „program“ konnte nicht gestartet werden."));
    EXPECT_TRUE(captureFilesLeft().isEmpty());
}

TEST(CommandRunner, StandardInputIsWrittenAndClosedAfterTheDelay) {
    const QByteArray input("Zeile 1\nZeile 2 äöü\n");
    auto echoed = sh(QStringLiteral("cat"), input);
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed->standardOutput, input);

    QElapsedTimer clock;
    clock.start();
    // cat ends only when its input is closed, so the run lasts about as long as the 300 ms delay.
    // The bound of 250 leaves room for timer inaccuracy.
    auto delayed = sh(QStringLiteral("cat"), QByteArray("x"), 300ms);
    ASSERT_TRUE(delayed.ok());
    EXPECT_EQ(delayed->standardOutput, QByteArray("x"));
    EXPECT_GE(clock.elapsed(), 250) << "standard input stays open for the delay";

    auto noInput = sh(QStringLiteral("cat; echo done"));
    ASSERT_TRUE(noInput.ok());
    EXPECT_EQ(noInput->standardOutput, QByteArray("done\n")) << "without input the program reads an empty input";
}

TEST(CommandRunner, CancelledBeforeStartNeverLaunches) {
    testing_support::TempFolder dir;
    auto cancel = std::make_shared<CommandProcessCancellation>();
    cancel->cancel();
    // The script would leave a file behind, so the file's absence proves the program never ran,
    // beyond the error code alone.
    auto result = sh(QStringLiteral("touch '%1'").arg(dir.file(QStringLiteral("ran"))), std::nullopt, 0ms, cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QStringLiteral("cancelled"));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("ran"))));
    EXPECT_TRUE(captureFilesLeft().isEmpty());
}

TEST(CommandRunner, CancellingARunningProgramTerminatesIt) {
    auto cancel = std::make_shared<CommandProcessCancellation>();
    QTimer::singleShot(100, [cancel] { cancel->cancel(); });
    QElapsedTimer clock;
    clock.start();
    // exec replaces the shell with sleep, so the termination signal reaches sleep itself. The 5
    // second bound is far below the 20 seconds it would otherwise take.
    auto result = sh(QStringLiteral("exec sleep 20"), std::nullopt, 0ms, cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QStringLiteral("cancelled"));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(captureFilesLeft().isEmpty());
}

TEST(CommandRunner, AProgramIgnoringTerminationIsKilledThroughItsHandle) {
    // The argument is the wait between the termination request and the kill. Cancelling at 100 ms
    // plus 300 ms gives about 400 ms, and the lower bound of 380 allows a little timer slack.
    auto cancel = std::make_shared<CommandProcessCancellation>(300ms);
    QTimer::singleShot(100, [cancel] { cancel->cancel(); });
    QElapsedTimer clock;
    clock.start();
    // An ignored signal stays ignored across exec, so only the kill ends this one.
    auto result = sh(QStringLiteral("trap '' TERM; exec sleep 20"), std::nullopt, 0ms, cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QStringLiteral("cancelled"));
    EXPECT_GE(clock.elapsed(), 380);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(CommandRunner, CancelledAfterTheProgramEndedStillFails) {
    auto cancel = std::make_shared<CommandProcessCancellation>();
    // Cancel from inside the input delay: the program has finished, the result is dropped.
    QTimer::singleShot(150, [cancel] { cancel->cancel(); });
    // The cancel at 150 ms must fall inside the 400 ms delay, which keeps the run open although
    // the shell exits at once.
    auto result = sh(QStringLiteral("exit 0"), QByteArray("x"), 400ms, cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QStringLiteral("cancelled"));
}

TEST(CommandRunner, EnvironmentExtendsThePathAndKeepsHomes) {
    // Matching the name together with "=" prevents a hit on a longer name with the same beginning.
    // A missing variable gives an empty string.
    auto value = [](const QStringList& env, const QString& name) {
        for (const QString& e : env) {
            if (e.startsWith(name + QLatin1Char('='))) return e.mid(name.size() + 1);
        }
        return QString();
    };
    auto env = llm::commandEnvironment({QStringLiteral("PATH=/custom/bin"), QStringLiteral("HOME=/h"), QStringLiteral("CODEX_HOME=/c")});
    // The fixed folders come before the caller's own PATH, so they win when a program exists in
    // both.
    EXPECT_EQ(value(env, QStringLiteral("PATH")), QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/custom/bin"));
    EXPECT_EQ(value(env, QStringLiteral("HOME")), QStringLiteral("/h"));
    EXPECT_EQ(value(env, QStringLiteral("CODEX_HOME")), QStringLiteral("/c"));
    env = llm::commandEnvironment({QStringLiteral("HOME=/elsewhere"), QStringLiteral("LANG=de_DE.UTF-8")});
    // Without a PATH the list must not end in a colon, since an empty entry would stand for the
    // current directory.
    EXPECT_EQ(value(env, QStringLiteral("PATH")), QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"));
    EXPECT_TRUE(value(env, QStringLiteral("CODEX_HOME")).endsWith(QStringLiteral("/.codex")));
    EXPECT_NE(value(env, QStringLiteral("CODEX_HOME")), QStringLiteral("/elsewhere/.codex")) << "always the user's own home";
    EXPECT_EQ(value(env, QStringLiteral("LANG")), QStringLiteral("de_DE.UTF-8"));
}

TEST(CommandRunner, FindsProgramsOnlyInTheUsualFolders) {
    EXPECT_EQ(findExecutable(QStringLiteral("sh")), QStringLiteral("/usr/bin/sh"));
    EXPECT_FALSE(findExecutable(QStringLiteral("no-such-program-here")).has_value());
    // Joined to /usr/bin this would lead to an existing shell, so the lookup has to refuse names
    // that contain a path.
    EXPECT_FALSE(findExecutable(QStringLiteral("../bin/sh")).has_value());
    EXPECT_FALSE(findExecutable(QString()).has_value());
}
