/*
 * Decides whether another diagnostic bundle may be prepared: an empty string admits it, and a
 * message refuses it. It walks the run-* folders of the diagnostics directory and counts the
 * bundles it may not touch. For runs it owns, which are its own run or a run whose send.lock and
 * active.lock it both acquires, it deletes expired bundles and the scratch files of earlier
 * builds. The sum of retained bundle sizes is then checked against RetainedLimitBytes.
 */
#include <notifier/DiagnosticUploadRetention.h>

#include <notifier/CrashNoticeStore.h>
#include <notifier/NotifierFiles.h>

#include <foundation/ProcessLockFile.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace notifier_files;

namespace {

bool regularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

} // namespace

QString DiagnosticUploadRetention::admit(const QString &diagnosticsDir, const QString &runDir)
{
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-ExpiryDays);
    const QString ownRun = runPath(runDir);
    qint64 total = 0;
    QDir directory(diagnosticsDir);
    const QStringList names =
        directory.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        const QString run = directory.absoluteFilePath(name);
        if (isSymLink(run) || !CrashNoticeStore::isRunDirectoryName(name))
            continue;
        std::unique_ptr<ProcessLockFile> sendLock;
        std::unique_ptr<ProcessLockFile> activeLock;
        // The caller's own run counts as owned without locking. Another run is owned only when
        // both its send lock and its active lock are acquired, and the lock objects live until the
        // end of that run's pass.
        bool owned = run == ownRun;
        if (!owned) {
            sendLock = std::make_unique<ProcessLockFile>(run + QStringLiteral("/send.lock"));
            if (sendLock->tryLock()) {
                activeLock = std::make_unique<ProcessLockFile>(run + QStringLiteral("/active.lock"));
                owned = activeLock->tryLock();
            }
        }
        const QString bundle = run + QStringLiteral("/send-bundle.zip");
        const QString state = run + QStringLiteral("/send-state.json");
        const QFileInfo bundleInfo(bundle);
        const QDateTime bundleTime = bundleInfo.lastModified().toUTC();
        // A missing bundle has no valid time and counts as expired, which matters only when a
        // bundle exists; an old send-state.json also expires a bundle that is itself still new.
        bool expired = !bundleTime.isValid() || bundleTime < cutoff;
        if (entryExists(state)) {
            const QDateTime stateTime = QFileInfo(state).lastModified().toUTC();
            if (stateTime.isValid() && stateTime < cutoff)
                expired = true;
        }
        const bool haveBundle = regularFile(bundle);
        // Runs owned by someone else are never changed, and their bundle, expired or not, still
        // counts toward the total.
        if (!owned) {
            if (haveBundle)
                total += bundleInfo.size();
            continue;
        }
        if (haveBundle) {
            if (expired) {
                const QString marker = run + QStringLiteral("/send.expired");
                // The marker is written before the bundle is removed, and if either step fails,
                // admission stops with an error.
                if (writeFileAtomically(marker, QByteArrayLiteral("expired\n")) != WriteFailure::None
                    || !QFile::remove(bundle))
                    return QStringLiteral("过期诊断包清理失败，请手动处理本地文件");
            } else {
                total += bundleInfo.size();
            }
        }
        QDir runDirectory(run);
        const QStringList works =
            runDirectory.entryList({QStringLiteral("send-work-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
        // Only bundle.zip and crash.dmp are removed from leftover work folders. rmdir then fails
        // on anything else, which stops admission rather than deleting unknown files.
        for (const QString &workName : works) {
            const QString work = runDirectory.absoluteFilePath(workName);
            if (isSymLink(work))
                continue;
            for (const char *known : {"bundle.zip", "crash.dmp"}) {
                const QString path = work + QLatin1Char('/') + QLatin1String(known);
                if (!entryExists(path))
                    continue;
                if (!regularFile(path) || !QFile::remove(path))
                    return QStringLiteral("临时诊断文件清理失败");
            }
            if (!QDir().rmdir(work))
                return QStringLiteral("临时诊断目录存在未知文件，已停止准备");
        }
    }
    // Only a total strictly above the limit refuses, so a total exactly at RetainedLimitBytes is
    // still admitted.
    if (total > RetainedLimitBytes)
        return QStringLiteral("诊断包保留空间不足，请手动发送本地文件");
    return {};
}
