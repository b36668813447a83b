// Stands in for the crash notifier. It appends its arguments to $FAKE_NOTIFIER_LOG and, in watch
// mode, answers the readiness handshake as $FAKE_NOTIFIER_MODE says: "ready" (verifies the
// process and writes its identity), "silent", "newline" (identity plus a line end) or "late"
// (a wrong identity first, the right one 100 ms later).
#include <platform/ProcessExitMonitor.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QThread>

namespace {

void writeReady(const QString &runDirectory, const QByteArray &content)
{
    QSaveFile file(runDirectory + QStringLiteral("/notifier.ready"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
        file.commit();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QFile log(qEnvironmentVariable("FAKE_NOTIFIER_LOG"));
    if (log.open(QIODevice::Append)) {
        log.write(args.join(QLatin1Char('|')).toUtf8() + '\n');
        log.close();
    }
    if (args.size() != 4 || args.first() != QLatin1String("--watch"))
        return 0;
    const QString mode = qEnvironmentVariable("FAKE_NOTIFIER_MODE");
    const QString &runDirectory = args.at(1);
    const QByteArray identity = args.at(3).toUtf8();
    if (mode == QLatin1String("ready")) {
        ProcessExitMonitor monitor;
        if (monitor.arm(args.at(2).toLongLong(), args.at(3)))
            writeReady(runDirectory, identity);
    } else if (mode == QLatin1String("newline")) {
        writeReady(runDirectory, identity + '\n');
    } else if (mode == QLatin1String("late")) {
        writeReady(runDirectory, "1");
        QThread::msleep(100);
        writeReady(runDirectory, identity);
    }
    return 0;
}
