/*
 * Runs the built program as a child process with no display to use, and checks how it ends and
 * what it writes.
 */
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// The real program started where it cannot open its window: it must report the failure on
// standard error and end with exit code 1, not abort.
TEST(StartupFailure, WithoutADisplayReportsTheErrorAndExitsWithOne) {
    const struct {
        const char* name;
        const char* platform; // nullptr: none chosen
    } cases[] = {
        {"no display at all", nullptr},
        {"X11 chosen without a display", "xcb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An inherited platform such as offscreen would let the window open, so the three
        // variables are removed first and only the case's own choice is put back.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        if (c.platform)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(c.platform));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CLIENT_EXECUTABLE), {});
        // This is also false when the program did not start; the exit status and code mean
        // something only once it has run and ended.
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        // The report may stand anywhere, since Qt can write messages of its own before it, and the
        // match stops short of the address, which can differ between builds.
        EXPECT_TRUE(errors.contains(
            QStringLiteral("Erreur d'application\nException EDisplayError dans le module "
                           "QuenloClientTcpLm335 dans ")))
            << errors.toStdString();
        // Nothing may follow the report's last line break.
        EXPECT_TRUE(errors.endsWith(QStringLiteral(".\r\n"))) << errors.toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

} // namespace
