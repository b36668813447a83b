#pragma once

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>

// Recognises the full-display overlay of a screen-capture tool above the perch target, so that
// the perch pauses instead of ending.
class ScreenshotOverlayPolicy
{
public:
    enum class Platform : int { MacOS = 0, Windows = 1 };

    struct Surface
    {
        quint64 window = 0;
        qint64 processId = 0;
        QString application;
        QRectF frame;
        bool overlayCandidate = false;
    };

    struct Capture
    {
        QString provider;
        qint64 processId = 0;
        QSet<quint64> windows;
        bool empty() const { return provider.isEmpty(); }
    };

    static QString provider(Platform platform, const QString &key);
    static Capture detect(Platform platform, const QList<Surface> &surfaces, const QList<QRectF> &displays,
                          const QSet<quint64> &excluded, qint64 processId, quint64 foreground);

    // The overlay signatures of a window's style bits: (a) QQ's capture start window,
    // (b) QQ's capture window, (c) a topmost caption-less popup.
    static bool signatureA(quint32 style, quint32 exStyle);
    static bool signatureB(quint32 style, quint32 exStyle);
    static bool signatureC(quint32 style, quint32 exStyle);
};

class WindowsQqCapturePolicy
{
public:
    struct Surface
    {
        quint64 window = 0;
        qint64 processId = 0;
        QString executable;
        QString className;
        quint32 style = 0;
        quint32 exStyle = 0;
        QRectF frame;
        quint64 owner = 0;
        quint64 threadId = 0;
    };

    static bool identified(const Surface &surface);
    static bool accepts(const Surface &surface, const std::optional<Surface> &owner);

    // The grace while QQ's capture start window holds the focus.
    class Startup
    {
    public:
        bool pending(const QList<Surface> &surfaces, const QList<QRectF> &displays, const QSet<quint64> &baseline,
                     quint64 foreground, qint64 foregroundProcessId, qint64 now, bool enabled);
        void reset() { *this = Startup(); }
        qint64 since() const { return m_since; }

    private:
        quint64 m_window = 0;
        qint64 m_processId = 0;
        qint64 m_since = -1;
    };

    static constexpr qint64 GraceMilliseconds = 250;
};

class WindowsQqCaptureClosingPolicy
{
public:
    enum class Decision : int { None = 0, Hold = 1, Closed = 2 };
    using Surface = WindowsQqCapturePolicy::Surface;

    Decision resolve(const ScreenshotOverlayPolicy::Capture &capture, const QList<Surface> &surfaces,
                     const std::optional<Surface> &foreground, bool foregroundVisible, qint64 now, bool enabled);
    void reset();
    // A destroyed window leaves the tracked list; an empty list resets the policy.
    void windowDestroyed(quint64 window);
    const QList<Surface> &tracked() const { return m_tracked; }
    int phase() const { return m_phase; }

private:
    QList<Surface> m_tracked;
    int m_phase = 0;
    qint64 m_holdSince = -1;
    qint64 m_lastUpdate = -1;
};

class WindowsScreenshotHandoffPolicy
{
public:
    struct Foreground
    {
        quint64 window = 0;
        qint64 processId = 0;
        bool exists = false;
        bool visible = false;
    };

    ScreenshotOverlayPolicy::Capture resolve(const ScreenshotOverlayPolicy::Capture &capture,
                                             const Foreground &foreground, qint64 now, bool enabled);
    void reset();

private:
    ScreenshotOverlayPolicy::Capture m_capture;
    qint64 m_seenAt = -1;
};
