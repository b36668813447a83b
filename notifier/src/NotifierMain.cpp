#include <notifier/NotifierMain.h>

#include <notifier/CrashNoticeDialog.h>
#include <notifier/CrashNoticeRun.h>
#include <notifier/NotifierFiles.h>
#include <notifier/WindowsDiagnosticRecordsDialog.h>
#include <notifier/WindowsSystemEvidence.h>

#include <foundation/DataRoot.h>
#include <foundation/DataRootPaths.h>
#include <foundation/DiagnosticLog.h>
#include <foundation/ProcessLockFile.h>
#include <services/EndpointEnvironment.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const QString ApplicationName = QStringLiteral("悬宠小伴 · 诊断");

bool openFolder(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Whole-program runs may name an extra trusted certificate authority (the local backend's).
void trustExtraAuthority()
{
    EndpointEnvironment::fromEnvironment().installExtraCertificates();
}

int systemEvidenceMode(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QByteArray bytes = notifier_files::compact(WindowsSystemEvidence::collectNative());
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    const bool flushed = std::fflush(stdout) == 0;
    return written == size_t(bytes.size()) && flushed ? 0 : 2;
}

int recordsMode(int argc, char **argv, const QString &diagnostics)
{
    const QFileInfo info(diagnostics);
    if (notifier_files::isSymLink(diagnostics) || !info.isDir())
        return 1;
    ProcessLockFile lock(diagnostics + QStringLiteral("/records-ui.lock"));
    if (!lock.tryLock())
        return 0; // the other records window is the one the user sees
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(ApplicationName);
    trustExtraAuthority();
    auto sessionEnding = std::make_shared<bool>(false);
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [sessionEnding](QSessionManager &) { *sessionEnding = true; });
    auto recordsShowNotice = [&application, sessionEnding](const QString &run) {
        CrashNoticeDialog dialog(run, openFolder, {});
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &dialog,
                         [&dialog](QSessionManager &) { dialog.stopForShutdown(); });
        dialog.exec();
        return !*sessionEnding;
    };
    auto openRecord = [recordsShowNotice](const QString &run) {
        return crash_notice::runCrashNotice({QStringLiteral("--manual"), run}, recordsShowNotice, {});
    };
    WindowsDiagnosticRecordsDialog dialog(diagnostics, openRecord);
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &dialog,
                     [&dialog](QSessionManager &) { dialog.reject(); });
    dialog.exec();
    return 0;
}

} // namespace

QStringList settledModeArguments(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return arguments;
    const QString mode = arguments.first();
    const QString levelsUp = mode == QLatin1String("--records") || mode == QLatin1String("--recover") ? QStringLiteral("..")
                             : mode == QLatin1String("--manual") || mode == QLatin1String("--watch")
                                 ? QStringLiteral("../..")
                                 : QString();
    if (levelsUp.isEmpty() || arguments.at(1).isEmpty())
        return arguments;
    const QString handed = QDir::cleanPath(QDir::current().absoluteFilePath(arguments.at(1)));
    const QString dataRoot = QDir::cleanPath(handed + QLatin1Char('/') + levelsUp);
    const QString settled = pawsel::settledDataRoot(dataRoot);
    // The data root names the user wherever it lies, in either form: nothing this program logs
    // or bundles shows it.
    DiagnosticLog::setPrivateFolders({dataRoot, settled});
    // The notifier writes below the data root by the main program's rule: nothing is written,
    // created or removed through a link there (the shared session store's session.json in a
    // linked qt_client/ among them).
    pawsel::confineWritesToDataRoot(settled);
    QStringList result = arguments;
    // Below the data root the folders keep their names: a link there is refused, never followed.
    result[1] = QDir::cleanPath(settled + QLatin1Char('/') + QDir(dataRoot).relativeFilePath(handed));
    return result;
}

int notifierMain(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Settled once, here: the notifier works in the one form of the data root from now on.
    arguments = settledModeArguments(arguments);

    if (arguments == QStringList{QStringLiteral("--system-evidence")})
        return systemEvidenceMode(argc, argv);
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--records"))
        return recordsMode(argc, argv, arguments.at(1));

    // The mode arguments are not shown to the toolkit.
    char *programOnly[] = {argv[0], nullptr};
    const auto showNotice = [programOnly](const QString &run) mutable {
        int count = 1;
        QApplication application(count, programOnly);
        QCoreApplication::setApplicationName(ApplicationName);
        trustExtraAuthority();
        bool sessionEnding = false;
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                         [&sessionEnding](QSessionManager &) { sessionEnding = true; });
        {
            CrashNoticeDialog dialog(run, openFolder, {});
            QObject::connect(&application, &QGuiApplication::commitDataRequest, &dialog,
                             [&dialog](QSessionManager &) { dialog.stopForShutdown(); });
            dialog.exec();
        }
        return !sessionEnding;
    };
    return crash_notice::runCrashNotice(arguments, showNotice, {});
}
