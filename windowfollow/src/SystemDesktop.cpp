/*
 * Supplies the object returned by NativeDesktop::system(). Here that object is a desktop with no
 * windows: every window query answers zero, false, empty or nullopt, and no hook is ever
 * installed.
 */
#include <windowfollow/NativeDesktop.h>

namespace windowfollow {

namespace {

// A desktop that has no windows: every capture is unavailable.
class EmptyDesktop : public NativeDesktop
{
public:
    WindowId foregroundWindow() override { return 0; }
    WindowId topWindow() override { return 0; }
    WindowId nextWindow(WindowId) override { return 0; }
    WindowId previousWindow(WindowId) override { return 0; }
    WindowId ownerWindow(WindowId) override { return 0; }
    WindowId rootWindow(WindowId) override { return 0; }
    WindowId desktopWindow() override { return 0; }
    WindowId shellWindow() override { return 0; }
    qint64 currentProcessId() override { return 0; }
    bool isWindow(WindowId) override { return false; }
    bool isVisible(WindowId) override { return false; }
    bool isMinimized(WindowId) override { return false; }
    bool isMaximized(WindowId) override { return false; }
    ThreadProcess threadProcess(WindowId) override { return {}; }
    quint32 style(WindowId) override { return 0; }
    quint32 exStyle(WindowId) override { return 0; }
    std::optional<QString> className(WindowId) override { return std::nullopt; }
    std::optional<GuiThreadInfo> guiThreadInfo(quint64) override { return std::nullopt; }
    std::optional<bool> cloaked(WindowId) override { return std::nullopt; }
    std::optional<QRect> frameBounds(WindowId) override { return std::nullopt; }
    std::optional<QRect> windowRect(WindowId) override { return std::nullopt; }
    std::optional<Monitor> monitorOf(WindowId) override { return std::nullopt; }
    std::optional<QList<QRect>> monitors() override { return std::nullopt; }
    // Reports the 96 baseline DPI instead of zero, so callers that divide by or scale with the DPI
    // still get a usable factor.
    int dpi(WindowId) override { return 96; }
    QList<ToolkitScreen> screens() override { return {}; }
    std::shared_ptr<NativeProcess> openProcess(qint64, int *error) override
    {
        // The error code is written only when the caller passed a pointer, and it is nonzero, so
        // the failure is always visible through both the null result and the code.
        if (error)
            *error = 87;
        return nullptr;
    }
    QString processImagePath(qint64) override { return {}; }
    QString systemDirectory() override { return {}; }
    quint64 installHook(quint32, quint32, qint64, std::function<void(const DesktopHookEvent &)>) override { return 0; }
    void removeHook(quint64) override {}
};

} // namespace

NativeDesktop &NativeDesktop::system()
{
    // A function-local static is built on first use and is then shared by every caller. Since
    // C++11 its initialization is thread-safe.
    static EmptyDesktop desktop;
    return desktop;
}

} // namespace windowfollow
