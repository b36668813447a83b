#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

// The small layers of this machine behind the platform service. Each has one system
// implementation and can be replaced by a test double.
namespace pawsel::platform {

// Session lock, suspend and shutdown as the login manager reports them.
class SessionStateSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // False when no login manager answers; lock then reads false and no signal comes.
    virtual bool available() const = 0;
    virtual bool sessionLocked() const = 0;

signals:
    void sessionLockChanged(bool locked);
    void sleepPreparing(bool sleeping);
    void shutdownPreparing(bool ending);
};

// The login manager (logind) on the system bus. Without a system bus, or when the manager or
// this process's session cannot be found, it is unavailable and stays silent.
class LogindSessionSource : public SessionStateSource
{
    Q_OBJECT

public:
    explicit LogindSessionSource(QObject *parent = nullptr);
    bool available() const override { return m_available; }
    bool sessionLocked() const override { return m_locked; }
    QString sessionPath() const { return m_sessionPath; }

private slots:
    void onLock();
    void onUnlock();
    void onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed,
                             const QStringList &invalidated);
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    void setLocked(bool locked);

    bool m_available = false;
    bool m_locked = false;
    QString m_sessionPath;
};

class IdleTimeSource
{
public:
    virtual ~IdleTimeSource() = default;
    virtual qint64 millisecondsSinceLastUserInput() const = 0;
};

// The X11 screen-saver extension; 0 without an X display or the extension.
class X11IdleTimeSource : public IdleTimeSource
{
public:
    qint64 millisecondsSinceLastUserInput() const override;
};

// The cursor's position on the desktop, in the toolkit's logical pixels (as QCursor::pos gives it).
class CursorSource
{
public:
    virtual ~CursorSource() = default;
    // May answer a recent reading again: what a timer that samples the cursor needs.
    virtual QPoint position() = 0;
    // Where the pointer is now, after every input event the program has received: what a window
    // that follows the pointer (a dragged pet) needs, since no later event corrects a stale one.
    virtual QPoint exactPosition() { return position(); }
};

// On X11 the pointer is asked over a connection of its own, whose reply the calling thread reads
// itself: the toolkit's query waits for its event-reader thread to hand the reply over, which
// wakes two threads for every reading of a cursor that the desktop windows read 30 times a
// second. The connection also takes the server's raw pointer motion (XInput 2.1, which sends it
// during grabs too): a reading asks
// the server only when the pointer moved since the last question, so a still cursor costs no
// round trip. A warp reports no motion; every reading at least RefreshMilliseconds after the last
// question asks again, so a warped pointer shows within that time. A 1 s timer reads the motion
// reports away while nobody reads the cursor. Without XInput 2.1 every reading asks.
// The native position is mapped into the logical pixels of the screen that holds it.
// QCursor::pos without an X display or when the connection fails. GUI thread only.
// The raw motion comes over this connection, the toolkit's pointer events over its own: the
// toolkit may hand an event over before the motion that caused it arrives here, so a reading made
// for that event may still be the earlier one. An exact reading always asks.
class X11CursorSource : public CursorSource
{
public:
    static constexpr int RefreshMilliseconds = 250;
    static constexpr int DrainMilliseconds = 1000;

    X11CursorSource();
    ~X11CursorSource() override;
    X11CursorSource(const X11CursorSource &) = delete;
    X11CursorSource &operator=(const X11CursorSource &) = delete;

    QPoint position() override;
    QPoint exactPosition() override;

private:
    void open();
    bool takeMotion();
    void putOffDrain();
    QPoint ask();

    void *m_connection = nullptr; // xcb_connection_t, opened at the first reading
    quint32 m_root = 0;
    quint8 m_motionOpcode = 0; // the XInput extension's opcode; 0 without raw motion
    bool m_opened = false;
    bool m_known = false;
    QPoint m_position;
    QElapsedTimer m_askedAt;
    QTimer m_drain;
    QElapsedTimer m_drainPutOff;
};

class ForegroundProbe
{
public:
    virtual ~ForegroundProbe() = default;
    virtual bool foregroundApplicationIsFullscreen() const = 0;
};

// Reads _NET_ACTIVE_WINDOW and compares its root geometry with the monitor it lies on; windows
// of this process never count. False without an X display or an active window.
class X11ForegroundProbe : public ForegroundProbe
{
public:
    bool foregroundApplicationIsFullscreen() const override;
};

class WallpaperSetter
{
public:
    enum class Outcome { Applied, Unsupported, Failed };
    virtual ~WallpaperSetter() = default;
    virtual Outcome apply(const QString &absoluteImagePath) = 0;
};

// Desktop wallpaper through a gsettings background schema (GNOME's by default; Cinnamon keeps
// the same keys under its own). Unsupported when the tool is missing or the schema is not
// writable.
class GSettingsWallpaperSetter : public WallpaperSetter
{
public:
    explicit GSettingsWallpaperSetter(QString program = QStringLiteral("gsettings"),
                                      QString schema = QStringLiteral("org.gnome.desktop.background"));
    Outcome apply(const QString &absoluteImagePath) override;

private:
    QString m_program;
    QString m_schema;
};

// Desktop wallpaper through the setting of the desktop that runs, named by XDG_CURRENT_DESKTOP
// (names separated by ':', the first known one decides): the GNOME family and Cinnamon through
// gsettings, KDE Plasma through its shell's scripting call (dbus-send), Xfce through
// xfconf-query, each tool looked up on PATH. Unsupported on any other desktop (a bare window
// manager has no wallpaper setting to write) or when the desktop's tool is missing.
class DesktopWallpaperSetter : public WallpaperSetter
{
public:
    explicit DesktopWallpaperSetter(QString currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    Outcome apply(const QString &absoluteImagePath) override;

private:
    QString m_currentDesktop;
};

// The per-user start-at-login entry: an XDG autostart file whose Exec line holds the command.
class AutostartEntry
{
public:
    // directory empty: $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
    explicit AutostartEntry(QString directory = {});
    QString filePath() const;
    bool exists() const;
    // The Exec value with the desktop-entry escapes undone; empty when missing.
    QString command() const;
    bool write(const QString &command);
    bool remove();

private:
    std::optional<QString> execValue() const;

    QString m_directory;
};

} // namespace pawsel::platform
