/*
 * An in-memory NativeDesktop driven by scripts. Windows live in a map keyed by id, with z-order
 * kept in a separate list whose front is the top window. Processes, monitors and their toolkit
 * screens are kept in parallel records. Mutators change this state and fire events through a hook
 * table, and the query methods read it back, with per-window or desktop-wide failure flags that
 * make the matching query return no value.
 */
#include <windowfollow/ScriptedDesktop.h>

#include <QFileInfo>

namespace windowfollow {

namespace {

// Holds a pointer into the desktop's process map, so wait sees a later exitProcess; the desktop
// must outlive it. wait never blocks: it reports Signalled for a missing or dead process and
// Timeout otherwise.
class ScriptedProcess : public NativeProcess
{
public:
    ScriptedProcess(QHash<qint64, ScriptedDesktop::Process> *processes, qint64 pid)
        : m_processes(processes), m_pid(pid) {}
    Wait wait() override
    {
        const auto it = m_processes->constFind(m_pid);
        return it == m_processes->constEnd() || !it->alive ? Wait::Signalled : Wait::Timeout;
    }

private:
    QHash<qint64, ScriptedDesktop::Process> *m_processes;
    qint64 m_pid;
};

} // namespace

ScriptedDesktop::ScriptedDesktop() = default;

void ScriptedDesktop::addMonitor(const QString &name, const QRect &physical, const QRectF &available, double ratio,
                                 const QRect &logical)
{
    m_monitors.append({name, physical});
    ToolkitScreen screen;
    screen.name = name;
    screen.devicePixelRatio = ratio;
    // With no logical rect, the physical size is divided by the ratio at the same origin:
    // 3840x2160 at 1.5 gives 2560x1440.
    screen.geometry = logical.isEmpty()
        ? QRect(physical.x(), physical.y(), qRound(physical.width() / ratio), qRound(physical.height() / ratio))
        : logical;
    screen.available = available;
    m_screens.append(screen);
}

void ScriptedDesktop::removeMonitor(const QString &name)
{
    m_monitors.removeIf([&name](const Monitor &m) { return m.deviceName == name; });
    m_screens.removeIf([&name](const ToolkitScreen &s) { return s.name == name; });
}

WindowId ScriptedDesktop::addWindow(Window window)
{
    // Id 0 takes the next sequential id; an existing id replaces that window and moves it to the
    // top.
    if (window.id == 0)
        window.id = m_nextWindow++;
    if (window.windowRect.isEmpty())
        window.windowRect = window.frame;
    m_windows.insert(window.id, window);
    m_order.removeAll(window.id);
    m_order.prepend(window.id);
    // An unknown process gets a record with a generated image path, marked alive, so process
    // queries succeed.
    if (!m_processes.contains(window.processId))
        m_processes.insert(window.processId, Process{QStringLiteral("/apps/app%1").arg(window.processId), true, 0});
    return window.id;
}

WindowId ScriptedDesktop::addWindowBelow(WindowId above, Window window)
{
    const WindowId id = addWindow(window);
    m_order.removeAll(id);
    const int index = static_cast<int>(m_order.indexOf(above));
    // Goes right below above; if above is not in the order, the window ends up at the bottom.
    m_order.insert(index < 0 ? m_order.size() : index + 1, id);
    return id;
}

ScriptedDesktop::Window *ScriptedDesktop::window(WindowId id)
{
    const auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : &it.value();
}

void ScriptedDesktop::raise(WindowId id)
{
    if (!m_windows.contains(id))
        return;
    m_order.removeAll(id);
    m_order.prepend(id);
}

void ScriptedDesktop::setForeground(WindowId id)
{
    // Only records the foreground and fires the event; z-order does not change.
    m_foreground = id;
    raiseEvent(DesktopEvent::SystemForeground, id);
}

void ScriptedDesktop::moveWindow(WindowId id, const QRect &frame)
{
    if (Window *w = window(id)) {
        const QPoint delta = frame.topLeft() - w->frame.topLeft();
        // The window rect moves by the same delta and grows by the frame's size change, keeping
        // its margins: frame (10,10,100,100) with rect (5,5,110,110) moved to (20,30,200,100)
        // gives rect (15,25,210,110).
        w->windowRect = QRect(w->windowRect.topLeft() + delta,
                              w->windowRect.size() + (frame.size() - w->frame.size()));
        w->frame = frame;
        raiseEvent(DesktopEvent::ObjectLocationChange, id);
    }
}

void ScriptedDesktop::hideWindow(WindowId id)
{
    if (Window *w = window(id)) {
        w->visible = false;
        // Clears the same style bit that showWindow sets, keeping style and the visible flag in
        // step.
        w->style &= ~0x10000000u;
        raiseEvent(DesktopEvent::ObjectHide, id);
    }
}

void ScriptedDesktop::showWindow(WindowId id)
{
    if (Window *w = window(id)) {
        w->visible = true;
        w->style |= 0x10000000u;
        raiseEvent(DesktopEvent::ObjectShow, id);
    }
}

void ScriptedDesktop::minimizeWindow(WindowId id)
{
    if (Window *w = window(id)) {
        // The event fires before the flag is set, so hooks still see the window as not minimized.
        raiseEvent(DesktopEvent::SystemMinimizeStart, id);
        w->minimized = true;
    }
}

void ScriptedDesktop::destroyWindow(WindowId id)
{
    const auto it = m_windows.constFind(id);
    if (it == m_windows.constEnd())
        return;
    // The process id is read before removal because raiseEvent would no longer find the window;
    // delivering with the saved id still reaches process-filtered hooks. The process record stays.
    const qint64 pid = it->processId;
    m_windows.remove(id);
    m_order.removeAll(id);
    if (m_foreground == id)
        m_foreground = 0;
    deliver(DesktopEvent::ObjectDestroy, id, pid, 0, 0);
}

void ScriptedDesktop::exitProcess(qint64 pid)
{
    // operator[] creates a record for an unknown pid, which is then marked dead.
    m_processes[pid].alive = false;
}

void ScriptedDesktop::reassign(WindowId id, qint64 pid, quint64 thread)
{
    if (Window *w = window(id)) {
        w->processId = pid;
        w->threadId = thread;
    }
}

void ScriptedDesktop::raiseEvent(quint32 event, WindowId window, qint32 objectId, qint32 childId)
{
    const auto it = m_windows.constFind(window);
    // An unknown window is delivered with process id 0, so only hooks installed for process 0
    // receive it.
    deliver(event, window, it == m_windows.constEnd() ? 0 : it->processId, objectId, childId);
}

void ScriptedDesktop::deliver(quint32 event, WindowId window, qint64 processId, qint32 objectId, qint32 childId)
{
    m_hooks.deliver(DesktopHookEvent{event, window, objectId, childId}, processId);
}

WindowId ScriptedDesktop::topWindow()
{
    return m_order.isEmpty() ? 0 : m_order.first();
}

WindowId ScriptedDesktop::nextWindow(WindowId window)
{
    const qsizetype index = m_order.indexOf(window);
    // Walks front to back; 0 ends the walk, and an unknown window also yields 0.
    return index < 0 || index + 1 >= m_order.size() ? 0 : m_order.at(index + 1);
}

WindowId ScriptedDesktop::previousWindow(WindowId window)
{
    const qsizetype index = m_order.indexOf(window);
    return index <= 0 ? 0 : m_order.at(index - 1);
}

WindowId ScriptedDesktop::ownerWindow(WindowId window)
{
    const Window *w = this->window(window);
    return w ? w->owner : 0;
}

WindowId ScriptedDesktop::rootWindow(WindowId window)
{
    const Window *w = this->window(window);
    // A window flagged root is its own root; otherwise the owner is returned one level up, not
    // walked further.
    return w && w->root ? window : (w ? w->owner : 0);
}

bool ScriptedDesktop::isWindow(WindowId window)
{
    return m_windows.contains(window);
}

bool ScriptedDesktop::isVisible(WindowId window)
{
    const Window *w = this->window(window);
    return w && w->visible;
}

bool ScriptedDesktop::isMinimized(WindowId window)
{
    const Window *w = this->window(window);
    return w && w->minimized;
}

bool ScriptedDesktop::isMaximized(WindowId window)
{
    const Window *w = this->window(window);
    return w && w->maximized;
}

ThreadProcess ScriptedDesktop::threadProcess(WindowId window)
{
    const Window *w = this->window(window);
    return w ? ThreadProcess{w->threadId, w->processId} : ThreadProcess{};
}

quint32 ScriptedDesktop::style(WindowId window)
{
    const Window *w = this->window(window);
    return w ? w->style : 0;
}

quint32 ScriptedDesktop::exStyle(WindowId window)
{
    const Window *w = this->window(window);
    return w ? w->exStyle : 0;
}

std::optional<QString> ScriptedDesktop::className(WindowId window)
{
    const Window *w = this->window(window);
    if (!w)
        return std::nullopt;
    return w->className;
}

// Merges every window of the thread; if several are in move-size, the last one met in hash order
// sets moveSizeWindow. A thread with no windows still gets a default info, not nullopt.
std::optional<GuiThreadInfo> ScriptedDesktop::guiThreadInfo(quint64 thread)
{
    if (thread == 0)
        return std::nullopt;
    GuiThreadInfo info;
    for (const Window &w : std::as_const(m_windows)) {
        if (w.threadId != thread)
            continue;
        info.menuMode = info.menuMode || w.menuMode;
        if (w.inMoveSize) {
            info.inMoveSize = true;
            info.moveSizeWindow = w.moveSizeWindow ? w.moveSizeWindow : w.id;
        }
    }
    return info;
}

std::optional<bool> ScriptedDesktop::cloaked(WindowId window)
{
    const Window *w = this->window(window);
    if (!w)
        return std::nullopt;
    return w->cloaked;
}

std::optional<QRect> ScriptedDesktop::frameBounds(WindowId window)
{
    const Window *w = this->window(window);
    if (!w || w->frameFails)
        return std::nullopt;
    return w->frame;
}

std::optional<QRect> ScriptedDesktop::windowRect(WindowId window)
{
    const Window *w = this->window(window);
    if (!w || w->windowRectFails)
        return std::nullopt;
    return w->windowRect;
}

std::optional<Monitor> ScriptedDesktop::monitorOf(WindowId window)
{
    const Window *w = this->window(window);
    if (!w || m_monitors.isEmpty())
        return std::nullopt;
    // The monitor holding most of the window, like the system's nearest-monitor rule.
    const Monitor *best = nullptr;
    qint64 bestArea = 0;
    for (const Monitor &monitor : m_monitors) {
        const QRect overlap = monitor.rect & w->frame;
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        // The strict comparison keeps the earlier monitor on a tie, and no overlap at all gives
        // nullopt.
        if (area > bestArea) {
            bestArea = area;
            best = &monitor;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<QList<QRect>> ScriptedDesktop::monitors()
{
    if (m_monitorsFail)
        return std::nullopt;
    QList<QRect> rects;
    for (const Monitor &monitor : std::as_const(m_monitors))
        rects.append(monitor.rect);
    return rects;
}

int ScriptedDesktop::dpi(WindowId window)
{
    const Window *w = this->window(window);
    // Unknown windows report 96.
    return w ? w->dpi : 96;
}

std::shared_ptr<NativeProcess> ScriptedDesktop::openProcess(qint64 processId, int *error)
{
    const auto it = m_processes.constFind(processId);
    // The code is written out before the check, so callers see it even when no process object is
    // returned.
    const int code = it == m_processes.constEnd() ? 87 : it->openError;
    if (error)
        *error = code;
    if (code != 0)
        return nullptr;
    return std::make_shared<ScriptedProcess>(&m_processes, processId);
}

QString ScriptedDesktop::processImagePath(qint64 processId)
{
    const auto it = m_processes.constFind(processId);
    if (it == m_processes.constEnd() || it->openError != 0)
        return {};
    return it->imagePath;
}

quint64 ScriptedDesktop::installHook(quint32 eventMin, quint32 eventMax, qint64 processId,
                                     std::function<void(const DesktopHookEvent &)> callback)
{
    // A refused install returns 0, so callers can use 0 to mean no hook.
    return m_hooksRefused ? 0 : m_hooks.install(eventMin, eventMax, processId, std::move(callback));
}

void ScriptedDesktop::removeHook(quint64 hook)
{
    m_hooks.remove(hook);
}

quint64 DesktopHookTable::install(quint32 eventMin, quint32 eventMax, qint64 processId,
                                  std::function<void(const DesktopHookEvent &)> callback)
{
    const quint64 id = m_next++;
    m_hooks.insert(id, Hook{eventMin, eventMax, processId, std::move(callback)});
    return id;
}

void DesktopHookTable::remove(quint64 hook)
{
    m_hooks.remove(hook);
}

void DesktopHookTable::deliver(const DesktopHookEvent &event, qint64 processId)
{
    // Works on a copy of the keys and looks each id up again, so a callback may install or remove
    // hooks: removed ones are skipped and new ones wait for the next event.
    const QList<quint64> ids = m_hooks.keys();
    for (quint64 id : ids) {
        const auto it = m_hooks.constFind(id);
        // The event range is inclusive at both ends.
        if (it == m_hooks.constEnd() || event.event < it->eventMin || event.event > it->eventMax)
            continue;
        // A hook with process id 0 receives every process's events.
        if (it->processId != 0 && it->processId != processId)
            continue;
        // The callback is copied before the call, so a hook that removes itself does not destroy
        // the function while it runs.
        const auto callback = it->callback;
        callback(event);
    }
}

} // namespace windowfollow
