/*
 * Decides when release notes for the running build are shown after an update, and records that
 * they were read. initialize checks and updates bookkeeping keys in the shared updates state file.
 * applyConfig supplies the notes text only when the configured latest build equals the running
 * build. refresh combines both with marker files in that build's package directory. Notes are
 * visible only after an open request, with the surface ready, notes pending and no dismissal; a
 * one-second poll re-checks while a health check is still open.
 */
#include <features/UpdateNotesController.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <foundation/LogCategories.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <algorithm>
#include <optional>

namespace {

const QString LastNotesBuildKey = QStringLiteral("lastNotesBuild");
const QString LastReadNotesBuildKey = QStringLiteral("lastReadNotesBuild");
const QString LastNotesVersionKey = QStringLiteral("lastNotesVersion");
const QString NotesFromVersionKey = QStringLiteral("notesFromVersion");

// A missing key reads as 0; a non-number or a negative value gives no value, which disables notes.
std::optional<int> nonNegativeInt(const pawsel::SafeIniSettings &settings, const QString &key)
{
    bool ok = false;
    const int value = settings.value(key, 0).toInt(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool fileExists(const QString &path)
{
    const QFileInfo info(path);
    // A symlink counts as present even when its target is missing.
    return info.exists() || info.isSymLink();
}

} // namespace

UpdateNotesController::UpdateNotesController(QObject *parent)
    : QObject(parent)
{
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &UpdateNotesController::refresh);
}

UpdateNotesController::~UpdateNotesController() = default;

QByteArray UpdateNotesController::readMarker(const QString &path)
{
    const pawsel::FileReadResult marker = pawsel::readFileCapped(path, MaxMarkerBytes);
    return marker.ok() ? marker.bytes : QByteArray();
}

bool UpdateNotesController::safeDirectory(const QString &path)
{
    // Both the path itself and its parent directory must not be symlinks.
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    return !QFileInfo(info.absolutePath()).isSymLink();
}

QString UpdateNotesController::markerPath(const QString &name) const
{
    return QDir(m_packageDirectory).filePath(name);
}

bool UpdateNotesController::stateFileSafe() const
{
    return !QFileInfo(m_stateFile).isSymLink();
}

void UpdateNotesController::initialize(const QString &dataRoot, int build, bool existingUser,
                                       const QString &currentVersion)
{
    m_pollTimer.stop();
    m_state.reset();
    m_packageDirectory.clear();
    m_stateFile.clear();
    m_text.clear();
    m_targetVersion.clear();
    m_fromVersion.clear();
    m_build = build;
    // Everything is reset, so every early return below leaves m_state null and no notes shown.
    m_notesAvailable = m_openRequested = m_surfaceReady = m_pending = m_dismissed = m_exposureReported = false;

    // Without a data root or a positive build there is nothing to track.
    if (dataRoot.isEmpty() || build < 1)
        return;
    const QString updates = QDir(dataRoot).filePath(QStringLiteral("updates"));
    m_stateFile = QDir(updates).filePath(QStringLiteral("state.ini"));
    if (!safeDirectory(updates) || QFileInfo(m_stateFile).isSymLink() || !pawsel::makeDataFolder(updates))
        return;
    m_packageDirectory = QDir(updates).filePath(QString::number(build));
    m_state = std::make_unique<pawsel::SafeIniSettings>(m_stateFile);

    const auto lastNotes = nonNegativeInt(*m_state, LastNotesBuildKey);
    const auto lastRead = nonNegativeInt(*m_state, LastReadNotesBuildKey);
    // An unreadable state file or bad bookkeeping values turn notes off for this run.
    if (m_state->status() != QSettings::NoError || !lastNotes || !lastRead) {
        m_state.reset();
        return;
    }
    const int a = *lastNotes;
    int b = *lastRead;

    const bool notesRead = fileExists(markerPath(QStringLiteral("notes-read")));
    bool buildOk = false;
    const int stateBuild = m_state->value(QStringLiteral("build"), 0).toInt(&buildOk);
    // An update counts as confirmed when the health token exists, the succeeded marker has
    // content, or the state file's pending build equals the running build.
    const bool confirmed = fileExists(markerPath(QStringLiteral("health-token")))
        || !readMarker(markerPath(QStringLiteral("succeeded"))).isEmpty() || (buildOk && stateBuild == build);

    auto writeBookkeeping = [&](const QString &fromVersion) {
        m_state->setValue(NotesFromVersionKey, fromVersion);
        m_state->setValue(LastNotesBuildKey, build);
        m_state->setValue(LastNotesVersionKey, currentVersion);
    };
    // A fresh install, with no notes marker, no bookkeeping and no earlier data, marks the running
    // build as read unless an update is confirmed. For example, build 240 with lastRead 0 and no
    // confirmation stores 240, so the notes never show.
    if (!notesRead && a == 0 && !existingUser) {
        if (!confirmed)
            b = std::max(b, build);
        writeBookkeeping(QString());
    } else {
        // A notes-read marker also marks the running build as read.
        if (notesRead)
            b = std::max(b, build);
        // Bookkeeping at or above this build is left alone. Zero means no earlier notes build, so
        // the from version is left empty. Otherwise the version recorded at the last notes build
        // becomes the from version.
        if (a >= build) {
            // Bookkeeping is current (or a downgrade): nothing to write.
        } else if (a == 0) {
            writeBookkeeping(QString());
        } else {
            writeBookkeeping(m_state->value(LastNotesVersionKey).toString());
        }
    }
    m_fromVersion = m_state->value(NotesFromVersionKey).toString();
    // The read build is written back every time, even when unchanged.
    m_state->setValue(LastReadNotesBuildKey, b);
    m_state->sync();
    refresh();
}

void UpdateNotesController::applyConfig(int latestBuild, const QString &version, const QString &notes)
{
    // Notes need the running build, a non-empty version and text, and at most MaxNotesBytes of
    // UTF-8.
    m_notesAvailable = latestBuild == m_build && !version.trimmed().isEmpty() && !notes.trimmed().isEmpty()
        && notes.toUtf8().size() <= MaxNotesBytes;
    m_text = m_notesAvailable ? notes : QString();
    m_targetVersion = m_notesAvailable ? version : QString();
    refresh();
    emit changed();
}

bool UpdateNotesController::visible() const
{
    return m_openRequested && m_surfaceReady && m_pending && !m_dismissed;
}

void UpdateNotesController::refresh()
{
    const bool wasVisible = visible();
    // Pending is worked out again on each call, and the poll is stopped and restarted only while a
    // health check is still open.
    m_pending = false;
    m_pollTimer.stop();
    if (m_state && safeDirectory(m_packageDirectory) && stateFileSafe()) {
        m_state->sync();
        bool readOk = false;
        const int lastRead = m_state->value(LastReadNotesBuildKey, 0).toInt(&readOk);
        bool notesOk = false;
        const int lastNotes = m_state->value(LastNotesBuildKey).toInt(&notesOk);
        // A candidate has bookkeeping for this build, is still unread (lastRead below build) and
        // has no failed marker.
        const bool candidate = m_state->status() == QSettings::NoError && notesOk && lastNotes == m_build && readOk
            && lastRead >= 0 && lastRead < m_build && !fileExists(markerPath(QStringLiteral("failed")));
        const QByteArray token = readMarker(markerPath(QStringLiteral("health-token")));
        // With no health token, or with a succeeded marker, notes may be pending straight away.
        if (!fileExists(markerPath(QStringLiteral("health-token")))
            || !readMarker(markerPath(QStringLiteral("succeeded"))).isEmpty()) {
            m_pending = candidate && m_notesAvailable;
        } else if (!token.isEmpty() && readMarker(markerPath(QStringLiteral("healthy"))) == token) {
            m_pending = candidate && m_notesAvailable;
        } else if (candidate && !m_dismissed) {
            m_pollTimer.start();
        }
    }
    // changed is emitted here only when visibility flips; an exposure is reported again only after
    // the notes are hidden.
    if (visible()) {
        if (m_dismissed)
            m_exposureReported = false;
        if (!wasVisible)
            emit changed();
    } else {
        m_exposureReported = false;
        if (wasVisible)
            emit changed();
    }
}

void UpdateNotesController::requestOpen()
{
    m_openRequested = true;
    refresh();
    emit changed();
}

void UpdateNotesController::setSurfaceReady(bool ready)
{
    if (ready == m_surfaceReady)
        return;
    m_surfaceReady = ready;
    if (!ready)
        m_exposureReported = false;
    refresh();
    emit changed();
}

void UpdateNotesController::presented()
{
    if (!visible() || m_exposureReported)
        return;
    m_exposureReported = true;
    // The exposure event fires once per visible stretch, and hiding the notes or losing the
    // surface re-arms it.
    emit event(QStringLiteral("update_notes_exposure"), eventFields());
}

void UpdateNotesController::dismiss(const QString &closeType)
{
    // Refreshing first means a dismiss against stale state is ignored when the notes are no longer
    // visible.
    refresh();
    if (!visible())
        return;
    // Only the "ack" and "x" close types are recorded; anything else leaves the notes open.
    if (closeType != QLatin1String("ack") && closeType != QLatin1String("x"))
        return;
    bool ok = false;
    const int stored = m_state->value(LastReadNotesBuildKey, 0).toInt(&ok);
    // The read build never goes down: 240 stored with running 238 stays 240.
    m_state->setValue(LastReadNotesBuildKey, std::max(ok ? stored : 0, m_build));
    m_state->sync();
    if (m_state->status() != QSettings::NoError)
        qCWarning(quillorinLifecycleLog).noquote() << "event=update_notes_read_save_failed";
    // The dismissal lasts until the next initialize.
    m_dismissed = true;
    m_pollTimer.stop();
    QJsonObject fields = eventFields();
    fields.insert(QStringLiteral("close_type"), closeType);
    emit event(QStringLiteral("update_notes_close"), fields);
    emit changed();
}

QJsonObject UpdateNotesController::eventFields() const
{
    QJsonObject fields{{QStringLiteral("target_version"), m_targetVersion}};
    if (!m_fromVersion.isEmpty())
        fields.insert(QStringLiteral("from_version"), m_fromVersion);
    return fields;
}
