// Screen approach: the visible bounds of the approach clip ("Interaction_3_approach") of the
// signed-in user's selected pet reach the primary runtime every 250 ms, measured in the
// background; approaches are cancelled when the account, the pet, an activity, sleep or the
// screens change, or the application quits.
#include "app/ApplicationController.h"

#include <foundation/LogCategories.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Key under which the approach measurement is requested from and cancelled in m_visibleBounds,
// kept apart from the window-perch key so each background job can be cancelled on its own.
const QString ScreenApproachKey = QStringLiteral("screen-approach");
const QString WindowPerchKey = QStringLiteral("window-perch");
const QString ApproachClip = QStringLiteral("Interaction_3_approach");

// What identifies the analysed file: the package, the file and its times.
QByteArray approachFingerprint(const QString &packageKey, const QFileInfo &file)
{
    QByteArray fingerprint;
    QDataStream stream(&fingerprint, QIODevice::WriteOnly);
    // Any change to the package key, the resolved path, the size, the modification time or the
    // metadata-change time gives different bytes, so refreshScreenApproachBounds sees a new
    // fingerprint and starts a new measurement.
    stream << packageKey << file.canonicalFilePath() << qint64(file.size())
           << qint64(file.lastModified().toMSecsSinceEpoch())
           << qint64(file.metadataChangeTime().toMSecsSinceEpoch());
    return fingerprint;
}

} // namespace

// Builds the tick timer and connects every signal that cancels a running approach; the timer is
// only created here, and starting it is left to updateDesktopTimers.
void ApplicationController::initializeScreenApproach()
{
    // Runs while the pet shows (updateDesktopTimers).
    m_screenApproachTimer = m_heartbeat.createTimer();
    m_screenApproachTimer->setInterval(ScreenApproachIntervalMs);
    m_screenApproachTimer->setCallback([this] { screenApproachTick(); });

    // Only logs, at info level: an empty reason writes the bare event name, otherwise "event
    // reason=...".
    connect(&m_runtime, &PetRuntimeModel::screenApproachEvent, this, [](const QString &event, const QString &reason) {
        if (quillorinInteractionLog().isInfoEnabled()) {
            qCInfo(quillorinInteractionLog).noquote()
                << (reason.isEmpty() ? event : event + QStringLiteral(" reason=") + reason);
        }
    });
    connect(&m_session, &SessionModel::accountChanged, this, &ApplicationController::resetScreenApproachContext);
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this,
            &ApplicationController::resetScreenApproachContext);
    // Only a change that leaves wellness active cancels; a change that ends it does nothing here.
    connect(&m_wellness, &WellnessController::changed, this, [this] {
        if (m_wellness.active())
            cancelScreenApproach(QStringLiteral("context_changed"));
    });
    connect(&m_homeSleep, &HomeSleepController::changed, this, [this] {
        if (m_homeSleep.active())
            cancelScreenApproach(QStringLiteral("context_changed"));
    });
    // Fires on entering and on leaving suspend; only entering cancels the approach and drops the
    // pending measurement.
    connect(this, &ApplicationController::systemSuspendedChanged, this, [this] {
        if (!systemSuspended())
            return;
        cancelScreenApproach(QStringLiteral("system_sleep"));
        m_visibleBounds.cancel(ScreenApproachKey);
    });
    // The timer is destroyed before the jobs are cancelled, so no later tick can request a new
    // measurement during shutdown.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_screenApproachTimer.reset();
        m_visibleBounds.cancel(ScreenApproachKey);
        m_visibleBounds.cancel(WindowPerchKey);
        cancelScreenApproach(QStringLiteral("application_exit"));
    });
    // Screens present at start are watched here; screens added later are watched by the
    // screenAdded handler below.
    for (QScreen *screen : QGuiApplication::screens())
        watchScreenForApproach(screen);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
            [this] { cancelScreenApproach(QStringLiteral("screen_changed")); });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        cancelScreenApproach(QStringLiteral("screen_changed"));
        watchScreenForApproach(screen);
    });
}

void ApplicationController::watchScreenForApproach(QScreen *screen)
{
    // Any change to a watched screen's geometry, available area or DPI cancels the current
    // approach.
    const auto changed = [this] { cancelScreenApproach(QStringLiteral("screen_changed")); };
    connect(screen, &QScreen::geometryChanged, this, changed);
    connect(screen, &QScreen::availableGeometryChanged, this, changed);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, changed);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, changed);
}

void ApplicationController::cancelScreenApproach(const QString &reason)
{
    m_runtime.cancelScreenApproach(reason);
}

void ApplicationController::screenApproachTick()
{
    // While suspended or locked, the measurement is dropped and empty bounds are pushed, so the
    // runtime keeps no stale content box.
    if (systemSuspended() || m_sessionLocked) {
        m_visibleBounds.cancel(ScreenApproachKey);
        m_runtime.setScreenApproachContentBounds(QRectF());
        return;
    }
    // No resolved file means nothing to measure, and the bounds last pushed stay as they are.
    if (m_screenApproachSource.isEmpty())
        return;
    QRectF bounds = m_visibleBounds.request(ScreenApproachKey, m_screenApproachFingerprint, {m_screenApproachSource},
                                            AnimationVisibleBounds::Envelope);
    // Mirrors inside a unit-wide frame: a box at x 0.2 with width 0.3 moves to x 0.5 and keeps its
    // width.
    if (m_runtime.interactionMirroredHorizontally())
        bounds.moveLeft(1 - (bounds.x() + bounds.width()));
    m_runtime.setScreenApproachContentBounds(bounds);
}

void ApplicationController::refreshScreenApproachBounds()
{
    // The loaded package belongs to the current user and pet only when its key starts with
    // "userId:petId|"; otherwise source and fingerprint stay empty, and that clears the approach
    // below.
    const QString prefix = m_session.userId() + QLatin1Char(':') + m_settings.selectedPetId() + QLatin1Char('|');
    QString source;
    QByteArray fingerprint;
    if (!m_petPackageDirectory.isEmpty() && m_petPackageKey.startsWith(prefix, Qt::CaseSensitive)) {
        PetMediaController approach;
        // Only a side-by-side mixed clip that is backed by a local file is measured.
        if (approach.loadPackage(m_petPackageDirectory, ApproachClip) && approach.mixedSideBySide()
            && approach.primarySource().isLocalFile()) {
            // The file analysed is the file played: one resolution, checked to be a regular file.
            const QFileInfo file(approach.primarySource().toLocalFile());
            if (file.isFile() && !file.isSymLink()) {
                source = file.filePath();
                fingerprint = approachFingerprint(m_petPackageKey, file);
            }
        }
    }
    // If both the source and the fingerprint are unchanged, the running measurement and the
    // current bounds are kept.
    if (source == m_screenApproachSource && fingerprint == m_screenApproachFingerprint)
        return;
    m_screenApproachSource = source;
    m_screenApproachFingerprint = fingerprint;
    m_visibleBounds.cancel(ScreenApproachKey);
    m_runtime.setScreenApproachContentBounds(QRectF());
}

// Clears everything at once, then resolves the file again on the next event-loop turn rather than
// inside the account or pet signal.
void ApplicationController::resetScreenApproachContext()
{
    cancelScreenApproach(QStringLiteral("context_changed"));
    m_visibleBounds.cancel(ScreenApproachKey);
    m_screenApproachSource.clear();
    m_screenApproachFingerprint.clear();
    m_runtime.setScreenApproachContentBounds(QRectF());
    QTimer::singleShot(0, this, &ApplicationController::refreshScreenApproachBounds);
}
