// What the wallpaper library does with one wallpaper: apply it, save it to a file, ask for its
// phone version, and the library's side of automatic rotation and the page's analytics.
#include <features/WallpaperFacade.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <features/WallpaperApiService.h>
#include <features/WallpaperFiles.h>
#include <foundation/AppSettings.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>
#include <foundation/SessionModel.h>
#include <platform/WallpaperPlatformPort.h>

namespace {

// Returns the target path on success. It returns an empty string when the resource is absent, the
// folder cannot be created, or the copy fails.
QString copyResource(const QString &resourcePath, const QString &targetPath)
{
    if (!QFile::exists(resourcePath) || !pawsel::makeDataFolder(QFileInfo(targetPath).absolutePath()))
        return QString();
    return pawsel::copyFileAtomically(resourcePath, targetPath).ok() ? targetPath : QString();
}

} // namespace

// Turns a source into an existing file path on disk. File URLs and plain paths are returned as
// they are, plain paths made absolute. Qt resources ("qrc:/..." or ":/...") have no disk path, so
// they are copied under the data root first. For example, "qrc:/img/a.jpg" maps to ":/img/a.jpg"
// and then to qt_client/wallpapers/builtin/a.jpg.
QString WallpaperFacade::resolvePath(const QString &source) const
{
    if (!WallpaperSourcePolicy::isUsable(source))
        return QString();
    const QString text = source.trimmed();
    const QUrl url(text);
    if (url.isLocalFile()) {
        const QString local = url.toLocalFile();
        return QFileInfo::exists(local) ? local : QString();
    }
    if (!text.startsWith(QLatin1String("qrc:/")) && !text.startsWith(QLatin1Char(':'))) {
        const QFileInfo file(text);
        return file.exists() ? file.absoluteFilePath() : QString();
    }
    const QString resourcePath =
        text.startsWith(QLatin1String("qrc:/")) ? QLatin1Char(':') + url.path(QUrl::FullyDecoded) : text;
    const QFileInfo resource(resourcePath);
    if (!resource.exists())
        return QString();
    const QString target =
        QDir(m_dataRoot).filePath(QStringLiteral("qt_client/wallpapers/builtin/%1").arg(resource.fileName()));
    const QFileInfo copy(target);
    // An existing copy of the same size is reused instead of copied again. The copy is keyed by
    // file name alone.
    if (copy.exists() && copy.size() == resource.size() && WallpaperSourcePolicy::isUsable(target))
        return target;
    return copyResource(resourcePath, target);
}

bool WallpaperFacade::applySource(const QString &source, bool notify)
{
    const QString path = resolvePath(source);
    if (path.isEmpty()) {
        if (notify)
            emit statusMessageRequested(QStringLiteral("壁纸文件不可用"));
        return false;
    }
    if (m_wallpaperPort && m_wallpaperPort->applyWallpaper(path)) {
        // Settings keep the trimmed original source rather than the resolved path, because
        // applyNextAutomaticWallpaper looks it up in the presentation's source list.
        if (m_settings)
            m_settings->setCurrentWallpaperSource(source.trimmed());
        if (notify)
            emit statusMessageRequested(QStringLiteral("壁纸已应用"));
        return true;
    }
    if (notify)
        emit statusMessageRequested(QStringLiteral("设置失败，请稍后重试"));
    return false;
}

bool WallpaperFacade::applyWallpaper(const QString &source)
{
    const bool result = applySource(source, true);
    // The outcome goes to analytics whether or not the apply succeeded. A settings save is
    // requested only on success.
    m_eventReporter.setDesktop(m_petId, presentationItemBySource(source), result);
    if (result)
        emit settingsSaveRequested(true);
    return result;
}

bool WallpaperFacade::apply(const QString &source)
{
    return applyWallpaper(source);
}

bool WallpaperFacade::exportTo(const QString &source, const QString &destination)
{
    QString kind;
    const QVariantMap item = presentationItemBySource(source, &kind);
    const QString resolved = resolvePath(source);
    const QUrl destinationUrl(destination);
    // The destination may be a file URL or a plain path. Either way, failure is reported both as a
    // status message and to analytics.
    QString target = destinationUrl.isLocalFile() ? destinationUrl.toLocalFile() : destination;
    if (resolved.isEmpty() || target.trimmed().isEmpty()) {
        emit statusMessageRequested(QStringLiteral("下载路径无效"));
        m_eventReporter.download(m_petId, item, kind, false);
        return false;
    }
    // A destination without a suffix takes the resolved file's suffix, so "out/pic" exported from
    // "a.png" becomes "out/pic.png".
    if (QFileInfo(target).suffix().isEmpty())
        target += QLatin1Char('.') + QFileInfo(resolved).suffix();
    const bool result = WallpaperExportService::exportAtomically(resolved, target);
    emit statusMessageRequested(result ? QStringLiteral("壁纸已保存") : QStringLiteral("壁纸保存失败"));
    m_eventReporter.download(m_petId, item, kind, result);
    return result;
}

bool WallpaperFacade::exportWallpaper(const QString &source, const QString &destination)
{
    return exportTo(source, destination);
}

void WallpaperFacade::requestMobileWallpaper(const QString &source)
{
    const QString wanted = source.trimmed();
    // Matching uses the exact trimmed source against the preview items. The first match delegates
    // by its id, and no match only shows a message.
    for (const QVariant &value : std::as_const(m_presentation.previewItems)) {
        const QVariantMap item = value.toMap();
        if (item.value(QStringLiteral("source")).toString() == wanted) {
            requestMobileWallpaperById(item.value(QStringLiteral("id")).toString());
            return;
        }
    }
    emit statusMessageRequested(QStringLiteral("壁纸文件不可用"));
}

void WallpaperFacade::requestMobileWallpaperById(const QString &id)
{
    const QString trimmedId = id.trimmed();
    const QVariantMap item = presentationItemById(trimmedId);
    const QString wallpaperId = item.value(QStringLiteral("wallpaperId")).toString().trimmed();
    if (!m_api || wallpaperId.isEmpty()) {
        emit statusMessageRequested(QStringLiteral("手机版壁纸服务暂不可用"));
        emit mobileWallpaperRequestFailed(trimmedId);
        return;
    }
    // The pending id is set before the request so the callback can tell whether it still refers to
    // the latest request.
    m_pendingMobileWallpaperId = wallpaperId;
    QPointer<WallpaperFacade> self(this);
    // The QPointer makes the callback return silently if the facade was destroyed before the reply
    // arrived.
    m_api->generateMobile(wallpaperId, [self, wallpaperId, item](const pawsel::wallpaper::Wallpaper &,
                                                                 const AppError &error) {
        if (!self)
            return;
        if (error.category != AppError::Category::None) {
            self->m_eventReporter.mobileGenerate(self->m_petId, item, false);
            emit self->statusMessageRequested(error.message.isEmpty()
                                                  ? QStringLiteral("手机壁纸生成失败，请稍后重试")
                                                  : error.message);
            // The pending id is cleared only if no newer request replaced it meanwhile.
            if (self->m_pendingMobileWallpaperId == wallpaperId)
                self->m_pendingMobileWallpaperId.clear();
            emit self->mobileWallpaperRequestFailed(wallpaperId);
            return;
        }
        self->m_eventReporter.mobileGenerate(self->m_petId, item, true);
        // On success the remote catalog is fetched again rather than using the returned wallpaper.
        self->fetchRemoteCatalog();
    });
}

bool WallpaperFacade::automaticRotationSessionAvailable() const
{
    // Automatic rotation needs attached windows and a signed-in session, and both feed every
    // scheduler call below.
    return m_windowsAttached && m_session && m_session->signedIn();
}

void WallpaperFacade::setWindowsAttached(bool attached)
{
    // Rotation is reconfigured only on an actual change, so repeated calls with the same value do
    // nothing.
    if (attached == m_windowsAttached)
        return;
    m_windowsAttached = attached;
    configureAutoRotation();
}

void WallpaperFacade::storeRotationTime(qint64 at)
{
    if (m_settings)
        m_settings->setLastAutoWallpaperAt(at);
    emit settingsSaveRequested(false);
}

void WallpaperFacade::configureAutoRotation()
{
    if (!m_settings)
        return;
    // The scheduler may ask for a new baseline time, which is stored first, and may ask for an
    // immediate change.
    const AutoWallpaperConfigureResult result =
        m_autoScheduler->configure(automaticRotationSessionAvailable(), m_settings->autoWallpaperEnabled(),
                                   m_settings->autoWallpaperFrequency(), m_settings->lastAutoWallpaperAt(),
                                   m_startedAtLogin);
    if (result.rebaselinedAt)
        storeRotationTime(*result.rebaselinedAt);
    if (result.applyNow)
        applyNextAutomaticWallpaper();
}

void WallpaperFacade::handleSystemUnlock()
{
    if (!m_settings)
        return;
    // The scheduler returns a time only when one should be stored.
    const auto at = m_autoScheduler->handleSystemUnlock(automaticRotationSessionAvailable(),
                                                        m_settings->autoWallpaperEnabled(),
                                                        m_settings->autoWallpaperFrequency());
    if (at)
        storeRotationTime(*at);
}

bool WallpaperFacade::applyNextAutomaticWallpaper()
{
    const QStringList &sources = m_presentation.sources;
    if (sources.isEmpty() || !m_settings)
        return false;
    // The current source's position is used first. If it is not in the list, the stored rotation
    // index is used instead.
    qsizetype start = sources.indexOf(m_settings->currentWallpaperSource());
    if (start < 0)
        start = m_settings->autoWallpaperIndex();
    // With a single source, the attempt is recorded and reported as success without re-applying
    // the wallpaper.
    if (start == 0 && sources.size() == 1) {
        storeRotationTime(m_autoScheduler->recordAttempt());
        return true;
    }
    // The double modulo keeps the index in range for any stored start. With 3 sources, start 2
    // gives 0, a start of 5 gives 0, and a start of -2 gives 2.
    const qsizetype next = ((start + 1) % sources.size() + sources.size()) % sources.size();
    // The attempt time is recorded before applying, so a failed apply still counts as an attempt.
    m_settings->setLastAutoWallpaperAt(m_autoScheduler->recordAttempt());
    const QString source = sources.at(next);
    const bool result = applySource(source, false);
    m_eventReporter.autoChange(m_petId, presentationItemBySource(source), m_settings->autoWallpaperFrequency(), result);
    // The index advances only when the apply succeeded, so a failure leaves it where it was.
    if (result)
        m_settings->setAutoWallpaperIndex(int(next));
    emit settingsSaveRequested(false);
    return result;
}

void WallpaperFacade::recordAutoToggle(bool enabled, const QString &frequency)
{
    m_eventReporter.autoToggle(m_petId, enabled, frequency);
}

void WallpaperFacade::recordPageView(const QString &source)
{
    // A theme id is reported only while the current theme is visible. Otherwise an empty string is
    // sent.
    m_eventReporter.pageView(m_petId, !m_petId.isEmpty(), int(m_presentation.previewItems.size()),
                             currentThemeVisible() ? m_catalog->currentTheme->themeId : QString(), source);
}

void WallpaperFacade::recordPreviewSelected(const QString &wallpaperId, int sourcePosition)
{
    m_eventReporter.selected(m_petId, presentationItemById(wallpaperId), sourcePosition);
}
