#pragma once

#include <QString>
#include <QStringList>

// quenlo-plot run as a child process with no display in its environment, as on a server.
struct PlotRun {
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

PlotRun RunPlotProgram(const QStringList& arguments);

// Writes a file for a test; false when it could not.
bool WriteTextFile(const QString& path, const std::string& text);
