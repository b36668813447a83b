#pragma once

// What a child process inherits: the targets of every file descriptor open in a freshly started
// shell. A descriptor opened without close-on-exec shows up here.

#include <QProcess>
#include <QStringList>

inline QStringList filesInheritedByAChild()
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    if (!shell.waitForFinished(60000))
        return {QStringLiteral("<the shell did not finish>")};
    return QString::fromLocal8Bit(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
