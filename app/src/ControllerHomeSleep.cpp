// Home sleep on the desktop pet: the room's bed and bowl become requests (deferred by the home
// while the desktop pet is busy), the desktop pet is paused while it is at home and put back on
// its screen and spot afterwards, the home's analytics reach the queue with the account's ids,
// and the selected pet is fetched again every 30 seconds while one of its home clips is missing.
#include "app/ApplicationController.h"

#include <domain/PetGeometry.h>
#include <services/AvatarGenerationView.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int HomeClipPollIntervalMs = 30000;
constexpr int HomeClipPollLongestIntervalMs = 60000;
// Reports that neither fail nor bring both clips, or failed polls, before the poll gives up.
constexpr int HomeClipPollFailureLimit = 39;
constexpr double HomeFallbackInset = 40;

// The "status" of the first action task whose "action_type" is "daily"; empty when there is none.
QString dailyTaskStatus(const AvatarGenerationView &report)
{
    for (const QJsonValue &task : report.actionTasks) {
        const QJsonObject object = task.toObject();
        if (object.value(u"action_type"_s).toString() == QLatin1StringView("daily"))
            return object.value(u"status"_s).toString();
    }
    return {};
}

} // namespace

void ApplicationController::initializeHomeSleep()
{
    m_homeSleep.setDataRoot(m_dataRoot);
    connect(&m_homeSleep, &HomeSleepController::eventRecorded, this, &ApplicationController::recordHomeSleepEvent);

    m_homeClipPollTimer.setInterval(HomeClipPollIntervalMs);
    m_homeClipPollTimer.setSingleShot(false);
    connect(&m_homeClipPollTimer, &QTimer::timeout, this, &ApplicationController::pollHomeClips);
    connect(&m_petApi, &PetApiService::optionalActionsFetched, this, &ApplicationController::handleHomeClipsFetched);
    connect(&m_petApi, &PetApiService::optionalActionsFailed, this, &ApplicationController::handleHomeClipsFailed);
    m_homeClipPollTimer.start();

    connect(&m_homeSleep, &HomeSleepController::unavailable, this,
            [this] { setStatusMessage(u"这个动作还没准备好"_s); });
    connect(&m_homeSleep, &HomeSleepController::entering, this, &ApplicationController::handleHomeEntering);
    connect(&m_homeSleep, &HomeSleepController::desktopRestoreRequested, this,
            &ApplicationController::restoreDesktopAfterHome);
    connect(&m_homeSleep, &HomeSleepController::changed, this, &ApplicationController::updatePetWindowVisibility);
    connect(&m_session, &SessionModel::sessionChanged, this, &ApplicationController::handleHomeSleepSessionChanged);
    // A request deferred while the pet was busy starts at the first boundary at which it is free.
    connect(&m_runtime, &PetRuntimeModel::animationBoundaryReached, this,
            [this] { m_homeSleep.setBlocked(desktopPetBusy()); });
    // The QML engine, and with it the room's video sink, goes before the controller at exit: a
    // pet that sleeps at home stays there for the next start.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { m_homeSleep.prepareForExit(); });
}

bool ApplicationController::homeSleepActive() const
{
    return m_homeSleep.active();
}

QString ApplicationController::homeSleepPhase() const
{
    return m_homeSleep.active() ? m_homeSleep.phase() : QString();
}

bool ApplicationController::desktopPetBusy() const
{
    const PetStateMachine::State state = m_runtime.state();
    return m_runtime.animationLocked() || m_wellness.active() || state == PetStateMachine::State::Interact
           || state == PetStateMachine::State::Drag;
}

void ApplicationController::requestHomeSleep(bool fromPetDrop)
{
    if (!m_session.signedIn() || onboardingPending())
        return;
    m_homeSleep.setBlocked(desktopPetBusy());
    m_homeSleep.start(fromPetDrop ? HomeSleepController::RequestSource::PetDrop
                                  : HomeSleepController::RequestSource::ObjectClick);
}

void ApplicationController::requestHomeEating(bool fromPetDrop)
{
    if (!m_session.signedIn() || onboardingPending())
        return;
    m_homeSleep.setBlocked(desktopPetBusy());
    m_homeSleep.eat(fromPetDrop ? HomeSleepController::RequestSource::PetDrop
                                : HomeSleepController::RequestSource::ObjectClick);
}

void ApplicationController::recordHomeSleepEvent(const QString &name, QJsonObject fields)
{
    if (fields.value(u"pet_id"_s).toString().isEmpty())
        fields.insert(u"pet_id"_s, m_settings.selectedPetId());
    if (fields.value(u"uid"_s).toString().isEmpty())
        fields.insert(u"uid"_s, m_session.userId());
    recordAnalytics(name, fields);
}

void ApplicationController::handleHomeEntering()
{
    if (m_homeSleep.skillAway()) {
        m_homeReturnPosition = m_homeSleep.returnPoint();
        m_homeReturnScreen = m_homeSleep.returnScreen();
    } else {
        m_homeReturnPosition = m_runtime.position();
        QScreen *screen = m_petWindow ? m_petWindow->screen() : nullptr;
        m_homeReturnScreen = screen ? screen->name() : QString();
    }
    m_wellness.cancel(u"home_sleep"_s);
    m_bubble.dismiss();
    m_runtime.pauseForSystemLock();
}

void ApplicationController::restoreDesktopAfterHome()
{
    QScreen *screen = nullptr;
    const QList<QScreen *> screens = QGuiApplication::screens();
    const auto named = std::find_if(screens.cbegin(), screens.cend(),
                                    [this](const QScreen *candidate) { return candidate->name() == m_homeReturnScreen; });
    // The screen the pet left from is gone: the saved spot belongs to it, not to the primary one.
    bool savedPositionUsable = named != screens.cend();
    screen = savedPositionUsable ? *named : QGuiApplication::primaryScreen();

    QRectF area;
    if (screen) {
        if (m_petWindow)
            m_petWindow->setScreen(screen);
        area = screen->availableGeometry();
        m_runtime.setAvailableGeometry(area);
    }
    m_media.reset();
    if (!m_sessionLocked)
        m_runtime.prepareSystemUnlock();
    m_runtime.restartAnimationSession(false);
    if (!screen) {
        area = m_runtime.availableGeometry();
        savedPositionUsable = false;
    }

    const double extent = m_runtime.petExtent();
    const QSizeF box(extent, extent);
    const QPointF saved = m_homeReturnPosition;
    const bool savedFits = savedPositionUsable && std::isfinite(saved.x()) && std::isfinite(saved.y())
                           && QRectF(saved, box).intersects(area);
    const QPointF wanted = savedFits ? saved : area.topLeft() + QPointF(HomeFallbackInset, HomeFallbackInset);
    const QPointF clamped = pawsel::domain::PetGeometry::clampTopLeft(wanted, box, area);
    // Rounded half away from zero; a point that is not finite (an empty area) keeps the pet where it is.
    if (std::isfinite(clamped.x()) && std::isfinite(clamped.y())) {
        const QPointF position(std::round(clamped.x()), std::round(clamped.y()));
        m_runtime.setPosition(position);
        if (m_petWindow)
            m_petWindow->setPosition(position.toPoint());
    }
    updatePetWindowVisibility();
}

void ApplicationController::handleHomeSleepSessionChanged()
{
    if (m_session.signedIn())
        return;
    m_homeClipPollPetId.clear();
    m_homeClipPollUserId.clear();
    m_homeClipPollStopped = false;
    m_homeClipPollFailures = 0;
    m_homeSleep.clear();
}

bool ApplicationController::panelShowsPetPage() const
{
    return m_panelWindow && m_panelWindow->isVisible() && m_navigation.currentRoute() == NavigationModel::Route::Pet;
}

void ApplicationController::pollHomeClips()
{
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn() || !panelShowsPetPage())
        return;
    const QString userId = m_session.userId();
    const PetInfo pet = m_petApi.petById(m_settings.selectedPetId());
    if (pet.id.isEmpty() || pet.userId != userId
        || pet.avatarStatus.trimmed().compare(QLatin1StringView("success"), Qt::CaseInsensitive) != 0)
        return;
    if (pet.id != m_homeClipPollPetId || userId != m_homeClipPollUserId) {
        m_homeClipPollPetId = pet.id;
        m_homeClipPollUserId = userId;
        m_homeClipPollStopped = false;
        m_homeClipPollFailures = 0;
        m_homeClipPollTimer.setInterval(HomeClipPollIntervalMs);
    }
    const bool clipMissing = !m_homeSleep.eatingReady() || !m_homeSleep.ready();
    if (m_homeClipPollStopped || !clipMissing || m_petApi.generationBusy() || m_petApi.catalogBusy())
        return;
    m_petApi.fetchPetById(pet.id, userId);
    pollOptionalActionsFor(userId, pet.id);
}

void ApplicationController::handleHomeClipsFetched(const QString &petId, const AvatarGenerationView &report)
{
    if (!m_session.signedIn() || m_session.userId() != m_homeClipPollUserId || petId != m_homeClipPollPetId
        || petId != m_settings.selectedPetId() || m_homeClipPollStopped)
        return;
    const QString status = dailyTaskStatus(report);
    if (status == QLatin1StringView("failed"))
        m_homeClipPollStopped = true;
    else if (++m_homeClipPollFailures > HomeClipPollFailureLimit)
        m_homeClipPollStopped = true;
    m_homeClipPollTimer.setInterval(HomeClipPollIntervalMs);
    if (status == QLatin1StringView("completed") && panelShowsPetPage())
        m_petApi.fetchPetById(petId, m_session.userId());
}

void ApplicationController::handleHomeClipsFailed(const QString &petId, const AppError &error)
{
    if (!m_session.signedIn() || petId != m_settings.selectedPetId() || petId != m_homeClipPollPetId
        || m_session.userId() != m_homeClipPollUserId || m_homeClipPollStopped)
        return;
    if (error.code == 45001 || error.code == 44008)
        m_homeClipPollStopped = true;
    else if (++m_homeClipPollFailures > HomeClipPollFailureLimit)
        m_homeClipPollStopped = true;
    m_homeClipPollTimer.setInterval(std::min(2 * m_homeClipPollTimer.interval(), HomeClipPollLongestIntervalMs));
}
