// The desktop windows' input: every 33 ms the cursor is compared with the latest pet frame, the
// gaze atlas, the toy's alpha mask and the wellness stage, and each window is made transparent to
// input exactly where the user sees nothing of it. Also the primary pet window's visibility and
// the 33 ms runtime tick that advances the pet's behaviour.
#include "app/ApplicationController.h"

#include <foundation/AppSettings.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <media/PetFrameHitTest.h>
#include <media/PetMediaController.h>
#include <platform/PlatformService.h>
#include <runtime/PetRuntimeModel.h>
#include <services/PetParityRules.h>

#include <QCursor>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator64>
#include <QUrl>
#include <QWindow>

#include <utility>

namespace {

constexpr int AtlasColumns = 16;
constexpr int AtlasRows = 8;

// A uniform number in [0, 1) from the upper 53 bits of the process-wide 64-bit generator.
double uniformDraw()
{
    return double(QRandomGenerator64::global()->generate() >> 11) * 0x1.0p-53;
}

bool boolProperty(const QObject *object, const char *name)
{
    return object && object->property(name).toBool();
}

} // namespace

bool ApplicationController::applyClickThrough(QWindow *window, bool clickThrough, bool &applied, bool &retry,
                                              bool force)
{
    if (!retry && !force && clickThrough == applied)
        return false;
    if (!window)
        return false;
    if (m_platform->setWindowClickThrough(window, clickThrough)) {
        applied = clickThrough;
        retry = false;
    } else {
        retry = true;
    }
    return true;
}

void ApplicationController::setPetClickThrough(bool clickThrough)
{
    applyClickThrough(m_petWindow, clickThrough, m_petClickThrough, m_petClickThroughRetry, false);
}

void ApplicationController::setToyClickThrough(bool clickThrough, bool force)
{
    applyClickThrough(m_frisbeeWindow, clickThrough, m_toyClickThrough, m_toyClickThroughRetry, force);
}

void ApplicationController::updateDesktopWindowHitTests()
{
    // Nothing to decide while no desktop window is on screen: no question to the window system.
    const auto shown = [](const QWindow *window) { return window && window->isVisible(); };
    if (!shown(m_petWindow) && !shown(m_wellnessWindow) && !shown(m_frisbeeWindow) && !shown(m_skillMenuWindow)) {
        setToyClickThrough(false, false);
        return;
    }
    const QPoint cursor = m_cursorSampler.sample();
    updatePetHitTest(cursor);
    updateWellnessHitTest(cursor);
    updateToyHitTest(cursor);
    updateDesktopWindowShapes();
}

bool ApplicationController::petWindowClickThroughAt(const QPoint &cursor) const
{
    QWindow *window = m_petWindow;
    if (!m_settings.petVisible() && !wellnessTrialActive())
        return false;
    if (!m_petPresentationReady)
        return true;
    if (m_runtime.screenApproaching())
        return true;
    // While the skill menu is open the whole pet window takes input: a click on the pet closes
    // the menu (its own window over the pet takes the clicks on its bubbles).
    if (m_petPointerCaptured || m_desktopSkillMenuOpen)
        return false;
    const QRect frame(window->position(), window->size());
    if (!frame.contains(cursor))
        return false;
    const QPointF local(cursor.x() - frame.x() - petRoamContentOffset(), cursor.y() - frame.y());
    // A pet perched on another application's window takes input only in its perched pose, once
    // its target has stood still for a while, and only over the band above the target's edge.
    if (externalWindowSequenceActive()
        && !(externalWindowFollowing() && !m_windowFollower.hidden() && m_windowFollower.captureTool().isEmpty()
             && m_windowFollower.stillSince() >= 0
             && m_windowFollower.now() - m_windowFollower.stillSince() >= WindowPeekSettleMs
             && m_windowPeekPhase == WindowPeekPhase::Perched && local.y() < m_externalWindowInteractionHeight))
        return true;
    if (local.x() < 0 || local.x() >= frame.width())
        return true;
    if (!m_media.mixedSideBySide() && !m_media.mouseAtlas())
        return true;
    return !petPixelOpaqueAt(local, frame.size());
}

// The pixel under the cursor in the picture the pet shows: the gaze atlas cell's bit in its mask,
// or the latest video frame's matte. A still pet under a still cursor asks the same question of
// the same frame every 33 ms; that answer is kept until the frame, the point or its mirroring
// changes.
bool ApplicationController::petPixelOpaqueAt(const QPointF &local, const QSizeF &size) const
{
    if (!m_media.mixedSideBySide())
        return m_mouseAtlasMask.opaqueAt(m_runtime.mouseAtlasFrame(), AtlasColumns, AtlasRows, local, size);
    PetPixelTest test;
    test.frame = m_lastPetFrameSerial;
    test.local = local;
    test.size = size;
    test.mirrored = m_media.mirrorHorizontally() != m_runtime.interactionMirroredHorizontally();
    const auto same = [&test](const PetPixelTest &last) {
        return last.frame == test.frame && last.local == test.local && last.size == test.size
               && last.mirrored == test.mirrored;
    };
    if (m_lastPetPixelTest && same(*m_lastPetPixelTest))
        return m_lastPetPixelTest->opaque;
    ++m_petPixelTests;
    test.opaque = PetFrameHitTest::mixedVideoFrameOpaqueAt(m_lastPetFrame, local, size, test.mirrored, true);
    m_lastPetPixelTest = test;
    return test.opaque;
}

qreal ApplicationController::petRoamContentOffset() const
{
    QWindow *window = m_petWindow;
    if (!window)
        return 0;
    if (m_roamOffsetWindow != window) {
        m_roamOffsetWindow = window;
        m_roamOffset.watch(window, "roamContentOffset");
    }
    // A window without the declared property (no view) may still carry it as a dynamic one.
    const QVariant declared = m_roamOffset.value();
    return (declared.isValid() ? declared : window->property("roamContentOffset")).toReal();
}

void ApplicationController::setLastPetFrame(const QVideoFrame &frame)
{
    m_lastPetFrame = frame;
    ++m_lastPetFrameSerial;
}

void ApplicationController::updatePetHitTest(const QPoint &cursor)
{
    if (!m_petWindow)
        return;
    setPetClickThrough(petWindowClickThroughAt(cursor));
    updateSkillMenuHitTest(cursor);
}

bool ApplicationController::skillMenuClickThroughAt(const QPoint &cursor) const
{
    QWindow *menu = m_skillMenuWindow;
    if (!menu || !menu->isVisible())
        return false;
    // Over the pet window the menu takes every press: one on its transparent area there closes
    // the menu and never reaches the pet.
    if (m_petWindow && m_petWindow->isVisible() && QRect(m_petWindow->position(), m_petWindow->size()).contains(cursor))
        return false;
    const QPoint local = cursor - menu->position();
    QVariant accepted;
    if (!QMetaObject::invokeMethod(menu, "acceptsInputAt", Q_RETURN_ARG(QVariant, accepted),
                                   Q_ARG(QVariant, local.x()), Q_ARG(QVariant, local.y())))
        return false;
    return !accepted.toBool();
}

void ApplicationController::updateSkillMenuHitTest(const QPoint &cursor)
{
    // The pet window's menu window is one for the pet window's life: asked once per pet window.
    QWindow *menu = m_skillMenuWindow;
    if (m_skillMenuOwner != m_petWindow || !m_skillMenuOwner) {
        m_skillMenuOwner = m_petWindow;
        menu = m_petWindow ? qobject_cast<QWindow *>(m_petWindow->property("skillMenuWindow").value<QObject *>())
                           : nullptr;
    }
    const bool replaced = menu != m_skillMenuWindow;
    if (replaced) {
        m_skillMenuWindow = menu;
        m_skillMenuClickThrough = false;
        m_skillMenuClickThroughRetry = false;
        if (menu)
            connect(menu, &QWindow::visibleChanged, this, &ApplicationController::updateDesktopTimers,
                    Qt::UniqueConnection);
    }
    if (!menu || !menu->isVisible())
        return;
    applyClickThrough(menu, skillMenuClickThroughAt(cursor), m_skillMenuClickThrough, m_skillMenuClickThroughRetry,
                      replaced);
}

void ApplicationController::updateToyHitTest(const QPoint &cursor)
{
    QWindow *window = m_frisbeeWindow;
    QQuickItem *mask = m_frisbeeAlphaHitMask;
    if (!window || !mask || !window->isVisible()) {
        setToyClickThrough(false, false);
        return;
    }
    const bool inputEnabled = window->property("desktopInputEnabled").toBool();
    const bool force = inputEnabled != m_toyDesktopInputEnabled;
    m_toyDesktopInputEnabled = inputEnabled;
    bool clickThrough = false;
    if (!inputEnabled) {
        clickThrough = true;
    } else if (boolProperty(window, "pointerCaptured")) {
        clickThrough = false;
    } else {
        const QRect frame(window->position(), window->size());
        if (frame.contains(cursor)) {
            const QPointF local = mask->mapFromScene(QPointF(cursor - frame.topLeft()));
            clickThrough = !mask->contains(local);
        }
    }
    setToyClickThrough(clickThrough, force);
}

void ApplicationController::updateWellnessHitTest(const QPoint &cursor)
{
    auto *window = qobject_cast<QQuickWindow *>(m_wellnessWindow.data());
    if (!window)
        return;
    // The stage window carries the wellness controller it shows as its "wellness" property. The
    // stage is hidden nearly always: look at it only while it shows its pet, not on every tick.
    const QObject *wellness = window->isVisible() ? window->property("wellness").value<QObject *>() : nullptr;
    bool clickThrough = true;
    const bool showing = boolProperty(wellness, "presentationVisible");
    QQuickItem *visual = showing && window->contentItem()
                             ? window->contentItem()->findChild<QQuickItem *>(QStringLiteral("wellnessPetVisual"))
                             : nullptr;
    if (visual && visual->isVisible()) {
        const QPointF local = visual->mapFromGlobal(QPointF(cursor));
        if (boolProperty(window, "pointerCaptured")) {
            clickThrough = false;
        } else {
            bool opaque = false;
            QMetaObject::invokeMethod(const_cast<QObject *>(wellness), "opaqueAt", Q_RETURN_ARG(bool, opaque),
                                      Q_ARG(QPointF, local), Q_ARG(QSizeF, visual->size()));
            clickThrough = !opaque;
        }
    }
    applyClickThrough(window, clickThrough, m_wellnessClickThrough, m_wellnessClickThroughRetry, false);
}

// The atlas's mask is made on a worker thread when the media first names the atlas file; until it
// is ready the pet window takes input over the whole atlas cell (a null mask is opaque).
void ApplicationController::refreshHitTestImages()
{
    const QUrl source = m_media.mouseAtlasSource();
    if (source.isEmpty() || source == m_mouseAtlasMaskSource)
        return;
    QString file;
    if (source.isLocalFile())
        file = source.toLocalFile();
    else if (source.scheme() == QLatin1StringView("qrc"))
        file = QLatin1Char(':') + source.path();
    m_mouseAtlasMask = AtlasAlphaMask();
    m_mouseAtlasMaskSource = source;
    if (!file.isEmpty())
        m_mouseAtlasMaskWatcher.setFuture(QtConcurrent::run(&AtlasAlphaMask::fromFile, file));
}

void ApplicationController::adoptMouseAtlasMask()
{
    // A mask whose atlas was dropped meanwhile (the pet's presentation cleared) is not taken;
    // one replaced by a newer request never reports here.
    if (!m_mouseAtlasMaskSource.isEmpty())
        m_mouseAtlasMask = m_mouseAtlasMaskWatcher.result();
}

void ApplicationController::setPetPointerCaptured(bool captured)
{
    if (captured == m_petPointerCaptured)
        return;
    m_petPointerCaptured = captured;
    if (captured)
        setPetClickThrough(false);
}

// The pet window's visibility has one rule: the view's own with what the shell adds to it, bound to
// its `visible` and published as "shownByRule". Every change of the controller's state comes here,
// and a step that hid the window for a moment (a perch's return, the walk home) gives it back to
// that rule. A bare window (no view) follows the same terms computed here.
void ApplicationController::updatePetWindowVisibility()
{
    if (!m_petWindow)
        return;
    const QVariant rule = m_petWindow->property("shownByRule");
    const bool visible = rule.isValid() ? rule.toBool()
                                        : !petReplacedByActivity() && !m_externalWindowHidden
                                              && PetParityRules::petWindowVisible(
                                                  m_settings.petVisible() || wellnessTrialActive(), onboardingPending());
    m_petWindow->setVisible(visible);
    updateDesktopTimers();
}

void ApplicationController::startDesktopTimers()
{
    m_desktopTimersEnabled = true;
    updateDesktopTimers();
}

void ApplicationController::updateDesktopTimers()
{
    const auto shown = [](const QWindow *window) { return window && window->isVisible(); };
    const bool petShown = shown(m_petWindow);
    // A perch hides the pet window while its target is hidden; the perch still needs its polls.
    const bool perching = m_windowPeekPhase != WindowPeekPhase::Idle;
    const bool desktopShown = petShown || shown(m_wellnessWindow) || shown(m_frisbeeWindow) || shown(m_skillMenuWindow);
    const auto run = [](auto *timer, bool wanted) {
        if (!timer || wanted == timer->isActive())
            return;
        if (wanted)
            timer->start();
        else
            timer->stop();
    };
    // What the tick would decide next for a hidden pet: no approach until it shows again.
    if (!petShown)
        m_runtime.setScreenApproachEnabled(false);
    // The tick and the hit test start with the window attachment; the polls with their set-up.
    // The two run in step, one right after the other in the same turn of the event loop: they
    // share one wake-up and one reading of the cursor (a round trip to the window system). When
    // one of them starts while the other runs, both start again together. While the tick runs,
    // the slow polls fire on its beats rather than on wake-ups of their own.
    const bool tickWanted = m_desktopTimersEnabled && (petShown || perching);
    const bool hitTestWanted = m_desktopTimersEnabled && desktopShown;
    if ((tickWanted && !m_runtimeTickTimer.isActive()) || (hitTestWanted && !m_hitTestTimer.isActive())) {
        run(&m_runtimeTickTimer, false);
        run(&m_hitTestTimer, false);
    }
    run(&m_runtimeTickTimer, tickWanted);
    run(&m_hitTestTimer, hitTestWanted);
    m_heartbeat.setHeartbeat(m_runtimeTickTimer.isActive() ? m_runtimeTickTimer.interval() : 0);
    run(m_screenApproachTimer.get(), petShown);
    run(m_windowFollowPollTimer.get(), m_windowFollowPollEnabled && (petShown || perching));
}

// Refused while an activity holds or replaces the pet, the menu is open or the perch sequence runs.
bool ApplicationController::screenApproachAllowed() const
{
    return m_petPresentationReady && !onboardingPending() && m_petWindow && m_petWindow->isVisible()
           && !m_desktopSkillMenuOpen && !m_petPointerCaptured && !m_platform->systemSuspended() && !m_sessionLocked
           && !m_homeSleep.active() && !m_skills.opened() && !m_wellness.active() && !externalWindowSequenceActive();
}

void ApplicationController::runtimeTick()
{
    m_heartbeat.beat();
    m_runtime.setScreenApproachEnabled(screenApproachAllowed());
    if (petHeldByActivity())
        return;
    const double actionDraw = uniformDraw();
    const double intervalDraw = uniformDraw();
    m_runtime.tick(m_runtimeTickTimer.interval(), intervalDraw, actionDraw, m_userRecentlyActive);
}

// The activities hold the pet (the tick does not advance it): a wellness session, the pet at
// home, the skill page and a running desktop skill command.
bool ApplicationController::petHeldByActivity() const
{
    return m_wellness.active() || m_homeSleep.active() || m_skills.opened() || !m_activeDesktopSkill.isEmpty();
}

// The skill page, the home and a running rest session show the pet in place of its window.
bool ApplicationController::petReplacedByActivity() const
{
    return m_skills.opened() || m_homeSleep.active() || (m_wellness.replacesDesktop() && !m_wellness.restoringDesktop());
}

bool ApplicationController::wellnessTrialActive() const
{
    return m_wellness.trialActive();
}

// Without a compositing manager the X server shows what the windows leave transparent as black:
// the windows are then cut to what they draw. The bubble and the skill menu report their drawn
// items before each of their frames; the pet window is cut to the opaque part of the picture the
// hit test reads (the latest frame's alpha or the gaze atlas cell), at the window's size, and
// only when that picture's outline, the window's size or the mirroring changed; the walk offset
// moves the cut.
void ApplicationController::updateDesktopWindowShapes()
{
    const bool shaping = m_platform->windowShapingNeeded();
    const auto follow = [this, shaping](std::unique_ptr<DrawnSceneShape> &shape, QWindow *window) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (shape && shape->window() != quick)
            shape.reset();
        if (!shape && quick && shaping) {
            shape = std::make_unique<DrawnSceneShape>(
                quick, [this](QWindow *target, const QRegion &drawn) { m_platform->setWindowShape(target, drawn); });
        }
        if (shape)
            shape->setActive(shaping);
    };
    follow(m_bubbleShape, m_bubbleWindow);
    follow(m_skillMenuShape, m_skillMenuWindow);
    if (!shaping) {
        m_petShapeSource.reset();
        return;
    }
    updatePetWindowShape();
}

void ApplicationController::updatePetWindowShape()
{
    QWindow *window = m_petWindow;
    if (!window || !m_platform->windowShapingNeeded())
        return;
    if (window != m_petShapeWindow) {
        m_petShapeWindow = window;
        m_petShapeSource.reset();
    }
    PetShapeSource source;
    source.size = window->size();
    const int offset = qRound(petRoamContentOffset());
    const auto sameView = [&](const PetShapeSource &other) {
        return other.size == source.size && other.mirrored == source.mirrored && other.atlasSource == source.atlasSource
               && other.atlasLoaded == source.atlasLoaded && other.atlasFrame == source.atlasFrame;
    };
    std::optional<QRegion> drawn;
    bool unchanged = false;
    if (m_media.mixedSideBySide()) {
        source.frame = m_lastPetFrame;
        source.mirrored = m_media.mirrorHorizontally() != m_runtime.interactionMirroredHorizontally();
        // Each frame is looked at once: its verdicts at the window's points are read in one pass,
        // and a cut is made from them only when they differ from those of the last cut (a pet
        // that barely moves often keeps its outline from one frame to the next).
        if (m_petShapeSource && m_petShapeSource->frame == source.frame && sameView(*m_petShapeSource)) {
            unchanged = true;
        } else if (QByteArray &mask = m_petShapeScratch;
                   PetFrameHitTest::mixedVideoFrameOpaqueMask(m_lastPetFrame, source.size, source.mirrored, mask)) {
            unchanged = m_petShapeSource && !m_petShapeSource->mask.isEmpty() && m_petShapeSource->mask == mask
                        && sameView(*m_petShapeSource);
            if (!unchanged) {
                drawn = PetFrameHitTest::opaqueMaskRegion(mask, source.size);
                // The new verdicts go with the new cut; the last cut's bytes take the next frame's.
                source.mask = std::exchange(mask, m_petShapeSource ? std::move(m_petShapeSource->mask) : QByteArray());
            }
        }
    } else if (m_media.mouseAtlas()) {
        source.atlasSource = m_mouseAtlasMaskSource;
        source.atlasLoaded = !m_mouseAtlasMask.isNull();
        source.atlasFrame = m_runtime.mouseAtlasFrame();
        unchanged = m_petShapeSource && sameView(*m_petShapeSource);
        if (!unchanged)
            drawn = PetFrameHitTest::atlasOpaqueRegion(m_mouseAtlasMask, source.atlasFrame, AtlasColumns, AtlasRows,
                                                       source.size);
    }
    if (unchanged) {
        m_petShapeSource->frame = source.frame;
    } else if (drawn) {
        m_petShapeSource = std::move(source);
        m_petShapeDrawn = *drawn;
    } else if (!m_petShapeSource) {
        // Nothing to read: a window never cut shows nothing until its first picture, one already
        // cut keeps the cut of the picture it still shows.
        m_petShapeSource = source;
        m_petShapeDrawn = QRegion();
    }
    // The walk offset only moves the cut; the shaper sends it only when it differs.
    m_platform->setWindowShape(window, m_petShapeDrawn.translated(offset, 0) & QRect(QPoint(0, 0), source.size));
}
