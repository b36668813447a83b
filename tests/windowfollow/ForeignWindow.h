#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>

// Another program's window on the test's X display, and the window manager beside it.
namespace foreignwindow {

// Whether an EWMH window manager runs on $DISPLAY (it publishes its check window).
inline bool windowManagerRunning()
{
    QProcess xprop;
    xprop.setStandardErrorFile(QProcess::nullDevice());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!xprop.waitForFinished(5000))
        return false;
    return xprop.readAllStandardOutput().contains("window id #");
}

// Starts the window helper program in `process`; its window id once it is shown, else 0. The
// helper then follows the lines written to it ("move x y", "activate", "minimize", "quit").
inline quint64 start(QProcess &process, const QString &helper)
{
    process.start(helper, {});
    if (!process.waitForStarted(10000))
        return 0;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 20000) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    const QList<QByteArray> words = out.trimmed().split(' ');
    return words.value(0) == "ready" ? words.value(1).toULongLong() : 0;
}

} // namespace foreignwindow
