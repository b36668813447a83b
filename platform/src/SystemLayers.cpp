/*
 * Linux desktop services for the platform layers: a logind session source, wallpaper setters for
 * several desktops, and the user's autostart entry. LogindSessionSource finds this process's login
 * session over the system bus and subscribes to lock, sleep and shutdown signals. It keeps the
 * lock state and emits only when it changes. The wallpaper setters run desktop tools as child
 * processes through runTool, and DesktopWallpaperSetter picks the tool from the current desktop
 * name. AutostartEntry reads and writes one desktop-entry file, escaping the Exec value on write
 * and unescaping it on read.
 */
#include <platform/SystemLayers.h>

#include <foundation/SafeFiles.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace pawsel::platform {

namespace {

const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Caps each synchronous bus call, so a login manager that does not answer stalls the caller for at
// most two seconds.
constexpr int BusCallTimeoutMs = 2000;

QString findSessionPath(const QDBusConnection &bus)
{
    QDBusInterface manager(LoginService, LoginPath, ManagerInterface, bus);
    if (!manager.isValid())
        return {};
    manager.setTimeout(BusCallTimeoutMs);
    // The session is looked up by this process's id first. The session-id environment variable is
    // used only when that call fails.
    QDBusReply<QDBusObjectPath> byPid =
        manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
    if (byPid.isValid())
        return byPid.value().path();
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (sessionId.isEmpty())
        return {};
    QDBusReply<QDBusObjectPath> byId = manager.call(QStringLiteral("GetSession"), sessionId);
    return byId.isValid() ? byId.value().path() : QString();
}

} // namespace

LogindSessionSource::LogindSessionSource(QObject *parent)
    : SessionStateSource(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    m_sessionPath = findSessionPath(bus);
    // Sleep and shutdown come from the manager object and need no session, so they are subscribed
    // before the session check.
    bus.connect(LoginService, LoginPath, ManagerInterface, QStringLiteral("PrepareForSleep"), this,
                SLOT(onPrepareForSleep(bool)));
    bus.connect(LoginService, LoginPath, ManagerInterface, QStringLiteral("PrepareForShutdown"),
                this, SLOT(onPrepareForShutdown(bool)));
    // Returning here skips the lock subscriptions and never sets m_available.
    if (m_sessionPath.isEmpty())
        return;
    bus.connect(LoginService, m_sessionPath, SessionInterface, QStringLiteral("Lock"), this,
                SLOT(onLock()));
    bus.connect(LoginService, m_sessionPath, SessionInterface, QStringLiteral("Unlock"), this,
                SLOT(onUnlock()));
    bus.connect(LoginService, m_sessionPath, PropertiesInterface,
                QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusInterface properties(LoginService, m_sessionPath, PropertiesInterface, bus);
    properties.setTimeout(BusCallTimeoutMs);
    // Reads LockedHint once so the source starts from the real state. A failed read leaves
    // m_locked as it was.
    QDBusReply<QDBusVariant> hint =
        properties.call(QStringLiteral("Get"), SessionInterface, QStringLiteral("LockedHint"));
    if (hint.isValid())
        m_locked = hint.value().variant().toBool();
    m_available = true;
}

void LogindSessionSource::onLock()
{
    setLocked(true);
}

void LogindSessionSource::onUnlock()
{
    setLocked(false);
}

void LogindSessionSource::onPropertiesChanged(const QString &interfaceName,
                                              const QVariantMap &changed, const QStringList &)
{
    // Only the session interface carries LockedHint. The list of invalidated properties is
    // ignored.
    if (interfaceName != SessionInterface)
        return;
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    if (hint != changed.constEnd())
        setLocked(hint->toBool());
}

void LogindSessionSource::onPrepareForSleep(bool start)
{
    emit sleepPreparing(start);
}

void LogindSessionSource::onPrepareForShutdown(bool start)
{
    emit shutdownPreparing(start);
}

void LogindSessionSource::setLocked(bool locked)
{
    // Lock, Unlock and a LockedHint change can all report the same transition, and this guard
    // turns them into a single sessionLockChanged.
    if (m_locked == locked)
        return;
    m_locked = locked;
    emit sessionLockChanged(locked);
}

GSettingsWallpaperSetter::GSettingsWallpaperSetter(QString program, QString schema)
    : m_program(std::move(program))
    , m_schema(std::move(schema))
{
}

namespace {

// Runs the setting tool with an argument list (never through a shell).
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // ReadOnly opens no write channel, so the tool gets no input from this process.
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(3000))
        return false;
    // A tool that has not finished after five seconds is killed and counts as a failure.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    // Success needs a normal exit with code zero. A crash or a non-zero code fails even when
    // output was read.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

WallpaperSetter::Outcome GSettingsWallpaperSetter::apply(const QString &absoluteImagePath)
{
    const QString &schema = m_schema;
    QByteArray writable;
    // The key must be writable, which means the tool prints exactly "true" after trimming. A
    // missing schema or a locked key gives Unsupported rather than Failed.
    if (!runTool(m_program, {QStringLiteral("writable"), schema, QStringLiteral("picture-uri")},
                 &writable)
        || writable != "true") {
        return Outcome::Unsupported;
    }
    const QString uri = QUrl::fromLocalFile(absoluteImagePath).toString(QUrl::FullyEncoded);
    if (!runTool(m_program, {QStringLiteral("set"), schema, QStringLiteral("picture-uri"), uri}))
        return Outcome::Failed;
    // Newer desktops keep a second image for the dark style, and the fill mode apart.
    runTool(m_program, {QStringLiteral("set"), schema, QStringLiteral("picture-uri-dark"), uri});
    runTool(m_program,
            {QStringLiteral("set"), schema, QStringLiteral("picture-options"), QStringLiteral("zoom")});
    // The dark-image and fill-mode calls are not checked, so a schema that lacks those keys still
    // yields Applied.
    return Outcome::Applied;
}

namespace {

// Plasma's shell script that puts one image on every desktop, the image's URL as a JSON string.
QString plasmaWallpaperScript(const QString &absoluteImagePath)
{
    const QByteArray array = QJsonDocument(QJsonArray{QUrl::fromLocalFile(absoluteImagePath).toString(QUrl::FullyEncoded)})
                                 .toJson(QJsonDocument::Compact);
    const QString url = QString::fromUtf8(array.mid(1, array.size() - 2));
    return QStringLiteral("var all = desktops();"
                          "for (var i = 0; i < all.length; ++i) {"
                          " var d = all[i];"
                          " d.wallpaperPlugin = 'org.kde.image';"
                          " d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
                          " d.writeConfig('Image', %1);"
                          "}")
        .arg(url);
}

WallpaperSetter::Outcome applyPlasmaWallpaper(const QString &tool, const QString &absoluteImagePath)
{
    // The whole script travels as one string argument to the shell's evaluateScript method on the
    // session bus. It counts as applied when dbus-send exits with code zero.
    const bool set = runTool(tool, {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                    QStringLiteral("--dest=org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
                                    QStringLiteral("org.kde.PlasmaShell.evaluateScript"),
                                    QStringLiteral("string:") + plasmaWallpaperScript(absoluteImagePath)});
    return set ? WallpaperSetter::Outcome::Applied : WallpaperSetter::Outcome::Failed;
}

// Xfce keeps one image per screen, monitor and workspace: every "last-image" property is set.
WallpaperSetter::Outcome applyXfceWallpaper(const QString &tool, const QString &absoluteImagePath)
{
    const QString channel = QStringLiteral("xfce4-desktop");
    QByteArray listed;
    // Lists every property of the channel, one per line, to find the image keys that exist on this
    // machine.
    if (!runTool(tool, {QStringLiteral("-c"), channel, QStringLiteral("-l")}, &listed))
        return WallpaperSetter::Outcome::Failed;
    int set = 0;
    for (const QByteArray &line : listed.split('\n')) {
        const QString property = QString::fromUtf8(line.trimmed());
        if (!property.startsWith(QLatin1String("/backdrop/")) || !property.endsWith(QLatin1String("/last-image")))
            continue;
        // The first failing property stops the loop with Failed, and properties already set stay
        // changed.
        if (!runTool(tool, {QStringLiteral("-c"), channel, QStringLiteral("-p"), property, QStringLiteral("-s"),
                            absoluteImagePath}))
            return WallpaperSetter::Outcome::Failed;
        ++set;
    }
    // When no property matches at all, the result is also a failure.
    return set > 0 ? WallpaperSetter::Outcome::Applied : WallpaperSetter::Outcome::Failed;
}

} // namespace

DesktopWallpaperSetter::DesktopWallpaperSetter(QString currentDesktop)
    : m_currentDesktop(std::move(currentDesktop))
{
}

WallpaperSetter::Outcome DesktopWallpaperSetter::apply(const QString &absoluteImagePath)
{
    enum class Kind { GnomeFamily, Cinnamon, Plasma, Xfce };
    static const QHash<QString, Kind> kinds{
        {QStringLiteral("gnome"), Kind::GnomeFamily},   {QStringLiteral("gnome-classic"), Kind::GnomeFamily},
        {QStringLiteral("gnome-flashback"), Kind::GnomeFamily}, {QStringLiteral("unity"), Kind::GnomeFamily},
        {QStringLiteral("budgie"), Kind::GnomeFamily},  {QStringLiteral("pantheon"), Kind::GnomeFamily},
        {QStringLiteral("x-cinnamon"), Kind::Cinnamon}, {QStringLiteral("cinnamon"), Kind::Cinnamon},
        {QStringLiteral("kde"), Kind::Plasma},          {QStringLiteral("xfce"), Kind::Xfce},
    };
    // The desktop value is a colon-separated list. Example: ubuntu:GNOME skips ubuntu and matches
    // gnome after lowercasing. The first known name decides, and a missing tool gives Unsupported
    // without trying later names.
    for (const QString &name : m_currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        const auto kind = kinds.constFind(name.trimmed().toLower());
        if (kind == kinds.constEnd())
            continue;
        const auto tool = [](const char *executable) { return QStandardPaths::findExecutable(QString::fromLatin1(executable)); };
        QString program;
        switch (*kind) {
        case Kind::GnomeFamily:
        case Kind::Cinnamon:
            program = tool("gsettings");
            if (program.isEmpty())
                return Outcome::Unsupported;
            return GSettingsWallpaperSetter(program, *kind == Kind::Cinnamon
                                                         ? QStringLiteral("org.cinnamon.desktop.background")
                                                         : QStringLiteral("org.gnome.desktop.background"))
                .apply(absoluteImagePath);
        case Kind::Plasma:
            program = tool("dbus-send");
            return program.isEmpty() ? Outcome::Unsupported : applyPlasmaWallpaper(program, absoluteImagePath);
        case Kind::Xfce:
            program = tool("xfconf-query");
            return program.isEmpty() ? Outcome::Unsupported : applyXfceWallpaper(program, absoluteImagePath);
        }
    }
    return Outcome::Unsupported;
}

namespace {

const QString AutostartFileName = QStringLiteral("quillorin.desktop");

// Writes backslash, newline, tab and carriage return as desktop-entry escapes, so the value stays
// on one line of the file and unescapeEntryString restores it exactly.
QString escapeEntryString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeEntryString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the very end is kept as it is. An unknown escape keeps the character
        // that follows the backslash.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        // \s is decoded as a blank, even though escapeEntryString never produces it.
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        default: out += next;
        }
    }
    return out;
}

} // namespace

AutostartEntry::AutostartEntry(QString directory)
    : m_directory(std::move(directory))
{
    // An empty directory means the per-user autostart folder under the generic config location.
    if (m_directory.isEmpty()) {
        m_directory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/autostart");
    }
}

QString AutostartEntry::filePath() const
{
    return m_directory + QLatin1Char('/') + AutostartFileName;
}

// The raw Exec value of the entry's main group; empty when the file or the key is missing.
std::optional<QString> AutostartEntry::execValue() const
{
    // A regular file only: no link is followed and a FIFO never blocks the read.
    const std::optional<QByteArray> content = pawsel::readRegularFile(filePath(), 65536);
    // Lines before the first group header are ignored, and only the first Exec key in the [Desktop
    // Entry] group counts. A line such as "# Exec=x" never matches, because its key reads "#
    // Exec".
    if (!content)
        return std::nullopt;
    bool inMainGroup = false;
    for (const QByteArray &rawLine : content->split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inMainGroup && eq > 0 && line.left(eq).trimmed() == QLatin1String("Exec"))
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

bool AutostartEntry::exists() const
{
    // A file with no Exec key in its main group counts as absent.
    return execValue().has_value();
}

QString AutostartEntry::command() const
{
    const std::optional<QString> value = execValue();
    // Undoes the escapes applied by write. For example, a stored pair of backslashes reads back as
    // a single backslash.
    return value ? unescapeEntryString(*value) : QString();
}

bool AutostartEntry::write(const QString &command)
{
    if (!QDir().mkpath(m_directory))
        return false;
    // Only the string-level escapes are added here. Any quoting inside the command, such as that
    // built by startupCommand, is a separate layer kept as given.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=quillorin\n"
                                        "Exec=%1\nX-GNOME-Autostart-enabled=true\n")
                             .arg(escapeEntryString(command));
    return pawsel::writeFileAtomically(filePath(), text.toUtf8());
}

bool AutostartEntry::remove()
{
    const QFileInfo info(filePath());
    // QFileInfo::exists follows links, so a dangling link reads as missing. The isSymLink test
    // makes such a link get deleted instead of being reported as already gone.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(filePath());
}

} // namespace pawsel::platform
