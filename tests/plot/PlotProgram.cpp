/*
 * Starts the real quenlo-plot program for the tests and collects its exit code and error lines,
 * and writes their input files.
 */
#include "PlotProgram.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

PlotRun RunPlotProgram(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUENLO_PLOT_PROGRAM), arguments);
    PlotRun run;
    run.finished = program.waitForFinished(30000);
    // Also reached when the program could not be started. exitCode then keeps its default of -1,
    // as it does after a crash.
    if (!run.finished) {
        program.kill();
        program.waitForFinished(5000);
        return run;
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    // Qt's own start-up notes (no runtime directory for root) are not the program's words.
    for (const QString& line : QString::fromLocal8Bit(program.readAllStandardError()).split('\n')) {
        // Each kept line gets exactly one line feed, so tests can count lines by counting them.
        if (!line.isEmpty() && !line.startsWith(QStringLiteral("QStandardPaths:")))
            run.errors += line + '\n';
    }
    return run;
}

bool WriteTextFile(const QString& path, const std::string& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), static_cast<qint64>(text.size())) ==
               static_cast<qint64>(text.size());
}
