/*
 * Holds the per-user client settings as Qt properties and moves them between a canonical JSON file
 * under the data root and the older client's per-user files. Setters normalize their input and
 * emit a change signal only when the stored value really changes. load resets to defaults, reads
 * qt_client/users/<segment>/settings.json if present, then imports the older activity and last-pet
 * files, rewriting the canonical file when something was taken over. save writes the canonical
 * file and then both compatibility files, stopping at the first failure. Failures land in
 * lastError and the diagnostic storage log.
 */
#include <foundation/AppSettings.h>

#include <foundation/DataRootPaths.h>

#include <foundation/DiagnosticLog.h>

#include "StateFileIo.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cmath>

using namespace pawsel;

namespace {

// Allowed reminder intervals in seconds (30, 60, 120 and 180 minutes); both the setter and load
// reject anything else.
const QList<int> WellnessOptions{1800, 3600, 7200, 10800};

// The older client's last selected pet is a bare id; anything this large is no id.
constexpr qint64 MaxLastPetBytes = 64 * 1024;

// Both names live inside compatibilityDirectoryPath(), the older client's per-user folder.
const QString ActivityFileName = QStringLiteral("pet_activity_config.json");
const QString LastPetFileName = QStringLiteral("last_pet.json");
// How the user knows the older client's activity file.
const QString ActivitySubject = QStringLiteral("活动模式配置文件");

// Keeps a scale within [0, 1]: 1.7 becomes 1.0, 0.3 stays, and -2 and NaN become 0, because every
// comparison with NaN is false.
double clampScale(double scale)
{
    if (scale > 1.0)
        return 1.0;
    if (scale > 0.0)
        return scale;
    return 0.0; // NaN and everything not above 0
}

// Stores value in field when it differs; true when it did.
template<typename T>
bool assignIfChanged(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// qFuzzyCompare is relative and never treats a nonzero value as equal to 0, so when either side is
// zero an absolute tolerance of 1e-12 is used instead: 0 and 1e-13 compare equal.
bool coordinateEqual(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    return qFuzzyCompare(a, b);
}

// Maps the older minutes field to seconds: 120 gives 7200, while any value outside the four
// options, such as 45, falls back to one hour.
int wellnessSecondsFromMinutes(int minutes)
{
    switch (minutes) {
    case 30:
    case 60:
    case 120:
    case 180:
        return minutes * 60;
    default:
        return 3600;
    }
}

} // namespace

// Ignores case and surrounding whitespace, so " Daily " parses as Daily; unknown text yields
// nullopt.
std::optional<AutoWallpaperFrequency> parseAutoWallpaperFrequency(QStringView text)
{
    const QString word = text.trimmed().toString().toLower();
    if (word == QLatin1String("startup"))
        return AutoWallpaperFrequency::Startup;
    if (word == QLatin1String("hourly"))
        return AutoWallpaperFrequency::Hourly;
    if (word == QLatin1String("daily"))
        return AutoWallpaperFrequency::Daily;
    if (word == QLatin1String("weekly"))
        return AutoWallpaperFrequency::Weekly;
    return std::nullopt;
}

QString normalizeAutoWallpaperFrequency(QStringView text)
{
    // Unknown text becomes startup, so setAutoWallpaperFrequency only ever stores one of the four
    // words.
    switch (parseAutoWallpaperFrequency(text).value_or(AutoWallpaperFrequency::Startup)) {
    case AutoWallpaperFrequency::Hourly:
        return QStringLiteral("hourly");
    case AutoWallpaperFrequency::Daily:
        return QStringLiteral("daily");
    case AutoWallpaperFrequency::Weekly:
        return QStringLiteral("weekly");
    case AutoWallpaperFrequency::Startup:
        break;
    }
    return QStringLiteral("startup");
}

AppSettings::AppSettings(const QString &dataRoot, const QString &legacyDataRoot, QObject *parent)
    : QObject(parent), m_dataRoot(dataRoot), m_legacyDataRoot(legacyDataRoot)
{
    // An empty data root falls back to the platform's writable app-data folder, and an empty
    // legacy root falls back to the resulting data root.
    if (m_dataRoot.isEmpty())
        m_dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (m_legacyDataRoot.isEmpty())
        m_legacyDataRoot = m_dataRoot;
}

AppSettings::~AppSettings() = default;

QVariantList AppSettings::wellnessFrequencyOptions() const
{
    QVariantList options;
    // Copies the fixed intervals in their listed order.
    for (int seconds : WellnessOptions)
        options.append(seconds);
    return options;
}

void AppSettings::setWellnessEnabled(bool enabled)
{
    if (m_wellnessEnabled == enabled)
        return;
    const bool previous = m_wellnessEnabled;
    m_wellnessEnabled = enabled;
    emit wellnessEnabledChanged();
    // wellnessEdited carries the value from before the change.
    emit wellnessEdited(QVariant(previous));
}

void AppSettings::setWellnessFrequencySeconds(int seconds)
{
    // A value outside WellnessOptions is ignored without any signal, leaving the current interval
    // in place.
    if (!WellnessOptions.contains(seconds) || m_wellnessFrequencySeconds == seconds)
        return;
    const int previous = m_wellnessFrequencySeconds;
    m_wellnessFrequencySeconds = seconds;
    emit wellnessFrequencySecondsChanged();
    // The old interval goes out in minutes: 7200 seconds is sent as 120.0.
    emit wellnessEdited(QVariant(previous / 60.0));
}

void AppSettings::setUserId(const QString &userId)
{
    // Surrounding whitespace is dropped, so " u1 " and "u1" are the same id and setting one after
    // the other emits nothing.
    const QString id = userId.trimmed();
    if (assignIfChanged(m_userId, id))
        emit userIdChanged();
}

void AppSettings::setStartupAtLogin(bool enabled)
{
    if (assignIfChanged(m_startupAtLogin, enabled))
        emit startupAtLoginChanged();
}

void AppSettings::setPetScale(double scale)
{
    // Clamped before comparing, so setting 1.5 when the scale is already 1.0 emits nothing.
    const double clamped = clampScale(scale);
    if (qFuzzyCompare(clamped, m_petScale))
        return;
    m_petScale = clamped;
    emit petScaleChanged();
}

void AppSettings::setPetVisible(bool visible)
{
    if (assignIfChanged(m_petVisible, visible))
        emit petVisibleChanged();
}

// Any nonzero mode counts as 1. The first call emits even when the value is unchanged, because it
// also marks the mode as known, and that decides whether both save paths write it.
void AppSettings::setActivityModeNum(int mode)
{
    const int normalized = mode != 0 ? 1 : 0;
    const bool wasKnown = m_activityModeKnown;
    m_activityModeKnown = true;
    if (normalized == m_activityModeNum && wasKnown)
        return;
    m_activityModeNum = normalized;
    emit activityModeNumChanged();
    // desktopWalkEnabled is derived from the same mode, so both signals fire together.
    emit desktopWalkEnabledChanged();
}

void AppSettings::setDesktopWalkEnabled(bool enabled)
{
    setActivityModeNum(enabled ? 1 : 0);
}

void AppSettings::setPetPosition(const QPointF &position)
{
    // Infinite or NaN coordinates are dropped instead of being stored.
    if (!std::isfinite(position.x()) || !std::isfinite(position.y()))
        return;
    // The first finite position is always stored and announced, because m_hasPetPosition is still
    // false at that point.
    if (m_hasPetPosition && coordinateEqual(position.x(), m_petPosition.x())
        && coordinateEqual(position.y(), m_petPosition.y())) {
        return;
    }
    m_petPosition = position;
    m_hasPetPosition = true;
    emit petPositionChanged();
}

void AppSettings::setSelectedPetId(const QString &petId)
{
    const QString id = petId.trimmed();
    // Choosing a non-empty custom pet id clears the built-in flag first; an empty id leaves that
    // flag as it is.
    if (!id.isEmpty() && m_builtinPetSelected) {
        m_builtinPetSelected = false;
        emit builtinPetSelectedChanged();
    }
    if (assignIfChanged(m_selectedPetId, id))
        emit selectedPetIdChanged();
}

void AppSettings::setPendingPetSelectionId(const QString &petId)
{
    const QString id = petId.trimmed();
    if (assignIfChanged(m_pendingPetSelectionId, id))
        emit pendingPetSelectionIdChanged();
}

void AppSettings::setBuiltinPetSelected(bool selected)
{
    if (assignIfChanged(m_builtinPetSelected, selected))
        emit builtinPetSelectedChanged();
}

void AppSettings::setAutoWallpaperEnabled(bool enabled)
{
    if (assignIfChanged(m_autoWallpaperEnabled, enabled))
        emit autoWallpaperEnabledChanged();
}

void AppSettings::setAutoWallpaperFrequency(const QString &frequency)
{
    const QString normalized = normalizeAutoWallpaperFrequency(frequency);
    if (assignIfChanged(m_autoWallpaperFrequency, normalized))
        emit autoWallpaperFrequencyChanged();
}

void AppSettings::setCurrentWallpaperSource(const QString &source)
{
    const QString trimmed = source.trimmed();
    if (assignIfChanged(m_currentWallpaperSource, trimmed))
        emit currentWallpaperSourceChanged();
}

void AppSettings::setLastAutoWallpaperAt(qint64 unixMs)
{
    // Negative timestamps clamp to 0. Neither this setter nor the index setter emits a signal.
    m_lastAutoWallpaperAt = unixMs < 0 ? 0 : unixMs;
}

void AppSettings::setAutoWallpaperIndex(int index)
{
    // Any negative index collapses to -1.
    m_autoWallpaperIndex = index < 0 ? -1 : index;
}

void AppSettings::setLastError(const QString &error)
{
    if (assignIfChanged(m_lastError, error))
        emit lastErrorChanged();
}

QString AppSettings::effectiveUserId() const
{
    // With no user id set, settings are kept under guest.
    return m_userId.isEmpty() ? QStringLiteral("guest") : m_userId;
}

// Percent-encodes the id so it forms a single path segment: "a/b" becomes "a%2Fb". Encoding leaves
// "." and ".." unchanged, so their dots become %2E, turning ".." into "%2E%2E".
QString AppSettings::storageSegmentFor(const QString &effectiveUserId)
{
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(effectiveUserId));
    if (encoded == QLatin1String(".") || encoded == QLatin1String(".."))
        return QString(encoded).replace(QLatin1Char('.'), QStringLiteral("%2E"));
    return encoded;
}

QString AppSettings::storageUserSegment() const
{
    return storageSegmentFor(effectiveUserId());
}

QString AppSettings::canonicalFilePath() const
{
    // One settings file per user: the guest id maps to qt_client/users/guest/settings.json.
    return QDir(m_dataRoot).filePath(QStringLiteral("qt_client/users/%1/settings.json").arg(storageUserSegment()));
}

bool AppSettings::hasStoredSettings() const
{
    return statefile::entryExists(canonicalFilePath());
}

// Resets fields without emitting; load announces everything once through notifyAll afterwards.
void AppSettings::resetToDefaults()
{
    m_startupAtLogin = false;
    m_wellnessEnabled = true;
    m_wellnessFrequencySeconds = 3600;
    m_petScale = 0.5;
    m_petVisible = true;
    m_activityModeNum = 0;
    m_desktopWalkStored = false;
    m_activityModeKnown = false;
    m_hasPetPosition = false;
    m_petPosition = QPointF();
    m_selectedPetId.clear();
    m_pendingPetSelectionId.clear();
    m_builtinPetSelected = false;
    m_autoWallpaperEnabled = false;
    m_autoWallpaperFrequency = QStringLiteral("startup");
    m_currentWallpaperSource.clear();
    m_lastAutoWallpaperAt = 0;
    m_autoWallpaperIndex = -1;
    m_migrationVersion = 0;
}

// Announces every property after a load, whether it changed or not; lastError is left out because
// setLastError emits its own signal.
void AppSettings::notifyAll()
{
    emit wellnessEnabledChanged();
    emit wellnessFrequencySecondsChanged();
    emit startupAtLoginChanged();
    emit petScaleChanged();
    emit petVisibleChanged();
    emit activityModeNumChanged();
    emit desktopWalkEnabledChanged();
    emit petPositionChanged();
    emit selectedPetIdChanged();
    emit pendingPetSelectionIdChanged();
    emit builtinPetSelectedChanged();
    emit autoWallpaperEnabledChanged();
    emit autoWallpaperFrequencyChanged();
    emit currentWallpaperSourceChanged();
    emit migrationVersionChanged();
}

// The boolean activity_mode wins when present, and a non-boolean there gives nullopt even if num
// is valid. Otherwise num must be exactly 0 or 1: 1.0 gives 1, while 2 or "1" give nullopt.
std::optional<int> AppSettings::activityModeNumFromObject(const QJsonObject &object)
{
    if (object.contains(QStringLiteral("activity_mode"))) {
        const QJsonValue value = object.value(QStringLiteral("activity_mode"));
        if (value.isBool())
            return value.toBool() ? 1 : 0;
        return std::nullopt;
    }
    const QJsonValue num = object.value(QStringLiteral("num"));
    if (num.isDouble() && (num.toDouble() == 0.0 || num.toDouble() == 1.0))
        return static_cast<int>(num.toDouble());
    return std::nullopt;
}

// Creates the parent folder first; if that fails, the error names the folder that could not be
// made.
bool AppSettings::writeJsonAtomically(const QString &path, const QJsonObject &object, QString *error)
{
    QString folder;
    if (!statefile::ensureParentFolder(path, &folder)) {
        if (error)
            *error = QStringLiteral("无法创建设置目录：%1").arg(folder);
        return false;
    }
    return statefile::writeAtomically(path, statefile::compactJson(object), error);
}

void AppSettings::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

// A clock set through setClock replaces the wall clock for updated_at_unix_ms; setting an empty
// function restores the wall clock.
qint64 AppSettings::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Records the refusal and the error together and returns false, so callers can return its result
// directly.
bool AppSettings::refuseFile(const QString &path, const QString &problem, const QString &error)
{
    m_fileRefusal = statefile::refusal(problem, path);
    setLastError(error);
    return false;
}

bool AppSettings::loadCanonical()
{
    const QString path = canonicalFilePath();
    const statefile::ReadResult file = statefile::readObject(path);
    if (file.status == statefile::ReadStatus::Missing || file.status == statefile::ReadStatus::FileError) {
        // A file that vanished between the existence check and the read reads like one that
        // cannot be opened.
        const QString error = file.status == statefile::ReadStatus::FileError ? file.error : qt_error_string(ENOENT);
        return refuseFile(path, statefile::readProblem(QStringLiteral("设置文件"), file), error);
    }
    if (file.status == statefile::ReadStatus::Invalid)
        return refuseFile(path, QStringLiteral("设置文件格式无效"), QStringLiteral("设置文件格式无效：%1").arg(file.error));
    const QJsonObject &object = file.object;

    // A stored user_id that differs from the current effective id refuses the whole file. A
    // missing user_id is accepted but flagged, so load rewrites the file with the id.
    if (object.contains(QStringLiteral("user_id"))) {
        if (object.value(QStringLiteral("user_id")).toString().trimmed() != effectiveUserId()) {
            return refuseFile(path, QStringLiteral("设置文件与当前用户不匹配"), QStringLiteral("设置文件与当前用户不匹配"));
        }
    } else {
        m_userIdMissing = true;
    }

    m_startupAtLogin = object.value(QStringLiteral("startup_at_login")).toBool(false);
    m_wellnessEnabled = object.value(QStringLiteral("wellness_enabled")).toBool(true);
    // The seconds key wins over the older minutes key. With only wellness_frequency_minutes 120,
    // the result is 7200; a seconds value of 5000 falls back to 3600.
    const int derivedSeconds =
        wellnessSecondsFromMinutes(object.value(QStringLiteral("wellness_frequency_minutes")).toInt(60));
    const int seconds = object.value(QStringLiteral("wellness_frequency_seconds")).toInt(derivedSeconds);
    m_wellnessFrequencySeconds = WellnessOptions.contains(seconds) ? seconds : 3600;
    // An out-of-range scale is clamped, not refused.
    m_petScale = clampScale(object.value(QStringLiteral("pet_scale")).toDouble(0.5));
    m_petVisible = object.value(QStringLiteral("pet_visible")).toBool(true);

    // desktop_walk_enabled takes precedence. Only when it is absent are activity_mode and num
    // tried, and a malformed value in either one refuses the file. When all three are absent, the
    // mode stays unknown.
    if (object.contains(QStringLiteral("desktop_walk_enabled"))) {
        const QJsonValue walk = object.value(QStringLiteral("desktop_walk_enabled"));
        if (!walk.isBool()) {
            return refuseFile(path, QStringLiteral("设置文件格式无效"), QStringLiteral("桌面行走配置格式无效"));
        }
        m_activityModeNum = walk.toBool() ? 1 : 0;
        // Marks that the canonical file already holds the walk flag, which keeps
        // importCompatibility from reading the older activity file.
        m_desktopWalkStored = true;
        m_activityModeKnown = true;
    } else if (const std::optional<int> mode = activityModeNumFromObject(object)) {
        m_activityModeNum = *mode;
        m_activityModeKnown = true;
    } else if (object.contains(QStringLiteral("activity_mode")) || object.contains(QStringLiteral("num"))) {
        return refuseFile(path, QStringLiteral("设置文件格式无效"), QStringLiteral("活动模式配置格式无效"));
    }

    const QJsonValue x = object.value(QStringLiteral("pet_position_x"));
    const QJsonValue y = object.value(QStringLiteral("pet_position_y"));
    m_petPosition = QPointF(x.toDouble(0.0), y.toDouble(0.0));
    // A position counts only when both keys exist and are finite. A key holding a non-number reads
    // as 0 but still counts.
    m_hasPetPosition = !x.isUndefined() && !y.isUndefined() && std::isfinite(m_petPosition.x())
                       && std::isfinite(m_petPosition.y());

    m_selectedPetId = object.value(QStringLiteral("selected_pet_id")).toString().trimmed();
    m_pendingPetSelectionId = object.value(QStringLiteral("pending_pet_selection_id")).toString().trimmed();
    m_builtinPetSelected = object.value(QStringLiteral("builtin_pet_selected")).toBool(false);
    m_autoWallpaperEnabled = object.value(QStringLiteral("auto_wallpaper_enabled")).toBool(false);
    // Goes through the setter so the word is normalized; it may emit a change signal in the middle
    // of a load.
    setAutoWallpaperFrequency(object.value(QStringLiteral("auto_wallpaper_frequency")).toString(QStringLiteral("startup")));
    // Negative timestamps become 0.
    m_lastAutoWallpaperAt = std::max<qint64>(0, statefile::toInt64(object.value(QStringLiteral("last_auto_wallpaper_at"))));
    const int index = object.value(QStringLiteral("auto_wallpaper_index")).toInt(-1);
    m_autoWallpaperIndex = index < 0 ? -1 : index;
    m_currentWallpaperSource = object.value(QStringLiteral("current_wallpaper_source")).toString().trimmed();
    // A negative or missing migration_version reads as 0.
    m_migrationVersion = std::max(0, object.value(QStringLiteral("migration_version")).toInt(0));
    return true;
}

bool AppSettings::saveCanonical()
{
    // Once the mode is known, the file is stamped at least version 3: 0 or 2 becomes 3, while 5
    // stays 5.
    const int version = m_activityModeKnown ? std::max(m_migrationVersion, 3) : m_migrationVersion;
    QJsonObject object{
        {QStringLiteral("user_id"), effectiveUserId()},
        {QStringLiteral("startup_at_login"), m_startupAtLogin},
        {QStringLiteral("wellness_enabled"), m_wellnessEnabled},
        {QStringLiteral("wellness_frequency_seconds"), m_wellnessFrequencySeconds},
        {QStringLiteral("pet_scale"), m_petScale},
        {QStringLiteral("pet_visible"), m_petVisible},
        {QStringLiteral("selected_pet_id"), m_selectedPetId},
        {QStringLiteral("pending_pet_selection_id"), m_pendingPetSelectionId},
        {QStringLiteral("builtin_pet_selected"), m_builtinPetSelected},
        {QStringLiteral("auto_wallpaper_enabled"), m_autoWallpaperEnabled},
        {QStringLiteral("auto_wallpaper_frequency"), m_autoWallpaperFrequency},
        {QStringLiteral("last_auto_wallpaper_at"), m_lastAutoWallpaperAt},
        {QStringLiteral("auto_wallpaper_index"), m_autoWallpaperIndex},
        {QStringLiteral("current_wallpaper_source"), m_currentWallpaperSource},
        {QStringLiteral("migration_version"), version},
        {QStringLiteral("updated_at_unix_ms"), now()},
    };
    // Both walk keys carry the same value and are written only when the mode is known.
    if (m_activityModeKnown) {
        object.insert(QStringLiteral("desktop_walk_enabled"), m_activityModeNum == 1);
        object.insert(QStringLiteral("activity_mode"), m_activityModeNum == 1);
    }
    // The position keys are omitted when no position is set, which load then reads as having none.
    if (m_hasPetPosition) {
        object.insert(QStringLiteral("pet_position_x"), m_petPosition.x());
        object.insert(QStringLiteral("pet_position_y"), m_petPosition.y());
    }

    QString error;
    if (!writeJsonAtomically(canonicalFilePath(), object, &error)) {
        setLastError(error);
        return false;
    }
    // The stored-walk flag and the raised version take effect only after the write succeeds.
    m_desktopWalkStored = m_activityModeKnown;
    if (version != m_migrationVersion) {
        m_migrationVersion = version;
        emit migrationVersionChanged();
    }
    return true;
}

bool AppSettings::load()
{
    // Clears the previous error first, because later steps treat a non-empty m_lastError as their
    // failure test.
    setLastError(QString());
    m_fileRefusal.clear();
    resetToDefaults();
    m_userIdMissing = false;

    bool result = false;
    if (hasStoredSettings()) {
        // After a refused file, the mode is forced back to an unknown 0 and nothing is written.
        if (!loadCanonical()) {
            m_activityModeNum = 0;
            m_activityModeKnown = false;
        } else {
            // importCompatibility reports failures only through m_lastError; its return value says
            // whether anything was taken over.
            const bool imported = importCompatibility();
            if (!m_lastError.isEmpty()) {
                m_activityModeNum = 0;
                m_activityModeKnown = false;
            } else {
                // After a clean load, the mode counts as known even when no file named it, so a
                // later save writes it, defaulting to 0.
                m_activityModeKnown = true;
                result = true;
                // Rewrites when older data was imported or the walk flag was missing, raising the
                // version to at least 2 (saveCanonical then lifts it to 3). A file lacking only
                // user_id is rewritten without that raise.
                if (imported || !m_desktopWalkStored) {
                    m_migrationVersion = std::max(m_migrationVersion, 2);
                    result = saveCanonical();
                } else if (m_userIdMissing) {
                    result = saveCanonical();
                }
            }
        }
    } else {
        // No canonical file: only the older files are imported. When neither exists, the defaults
        // stand and nothing is written.
        const bool imported = importCompatibility();
        if (!m_lastError.isEmpty()) {
            m_activityModeNum = 0;
            m_activityModeKnown = false;
        } else {
            m_activityModeKnown = true;
            result = true;
            if (imported) {
                // saveCanonical then raises this to 3, because the mode was just marked known.
                m_migrationVersion = 2;
                emit migrationVersionChanged();
                result = saveCanonical();
            }
        }
    }
    // Emitted on success and failure alike, so bindings see the reset or loaded values either way.
    notifyAll();
    if (!result)
        DiagnosticLog::storageFailure(QStringLiteral("settings_load"), m_lastError);
    return result;
}

bool AppSettings::save()
{
    setLastError(QString());
    // Short-circuits: a failed canonical write skips both compatibility files, and a failed
    // activity write skips the pet file.
    const bool saved = saveCanonical() && saveActivityCompatibility() && saveSelectedPetCompatibility();
    if (!saved)
        DiagnosticLog::storageFailure(QStringLiteral("settings_save"), m_lastError);
    return saved;
}

QString AppSettings::compatibilityDirectoryPath() const
{
    // The older client's per-user folder under the legacy root, using the same encoded segment:
    // qv_pet/guest for a guest.
    return QDir(m_legacyDataRoot).filePath(QStringLiteral("qv_pet/%1").arg(storageUserSegment()));
}

bool AppSettings::importCompatibility()
{
    const QDir folder(compatibilityDirectoryPath());
    bool imported = false;

    const QString activityPath = folder.filePath(ActivityFileName);
    // Read only when the canonical file did not already carry the walk flag. An unreadable or
    // invalid activity file, or one naming another user, refuses it and ends the import.
    if (!m_desktopWalkStored && statefile::entryExists(activityPath)) {
        const statefile::ReadResult file = statefile::readObject(activityPath);
        if (file.status == statefile::ReadStatus::Missing || file.status == statefile::ReadStatus::FileError) {
            return refuseFile(activityPath, statefile::readProblem(ActivitySubject, file),
                              file.status == statefile::ReadStatus::FileError ? file.error : qt_error_string(ENOENT));
        }
        if (file.status == statefile::ReadStatus::Invalid) {
            return refuseFile(activityPath, statefile::readProblem(ActivitySubject, file),
                              QStringLiteral("活动模式配置格式无效：%1").arg(file.error));
        }
        const QJsonObject &object = file.object;
        if (object.contains(QStringLiteral("user_id"))
            && object.value(QStringLiteral("user_id")).toString().trimmed() != effectiveUserId()) {
            return refuseFile(activityPath, ActivitySubject + QStringLiteral("与当前用户不匹配"),
                              QStringLiteral("活动模式配置与当前用户不匹配"));
        }
        // An activity file with neither key is accepted and changes nothing.
        if (const std::optional<int> mode = activityModeNumFromObject(object)) {
            m_activityModeNum = *mode;
            m_activityModeKnown = true;
            imported = true;
        } else if (object.contains(QStringLiteral("activity_mode")) || object.contains(QStringLiteral("num"))) {
            return refuseFile(activityPath, ActivitySubject + QStringLiteral("格式无效"), QStringLiteral("活动模式配置格式无效"));
        }
    }

    const QString lastPetPath = folder.filePath(LastPetFileName);
    // Read on every load, so its id overrides the one from the canonical file. Any existing pet
    // file makes this return true, so load then rewrites the canonical file each time.
    if (statefile::entryExists(lastPetPath)) {
        const statefile::ReadResult file = statefile::readBytes(lastPetPath, MaxLastPetBytes);
        if (file.status != statefile::ReadStatus::Ok) {
            return refuseFile(lastPetPath, statefile::readProblem(QStringLiteral("宠物选择文件"), file),
                              file.status == statefile::ReadStatus::Missing ? qt_error_string(ENOENT) : file.error);
        }
        // The raw bytes, capped at MaxLastPetBytes, are the id. An empty file still counts as
        // imported and clears the selection.
        m_selectedPetId = QString::fromUtf8(file.bytes).trimmed();
        if (!m_selectedPetId.isEmpty())
            m_builtinPetSelected = false;
        imported = true;
    }
    return imported;
}

bool AppSettings::saveActivityCompatibility()
{
    // With the mode unknown, the older activity file is left untouched and saving still succeeds.
    if (!m_activityModeKnown)
        return true;
    const QJsonObject object{
        {QStringLiteral("user_id"), effectiveUserId()},
        {QStringLiteral("activity_mode"), m_activityModeNum == 1},
        {QStringLiteral("updated_at_unix_ms"), now()},
    };
    QString error;
    if (!writeJsonAtomically(QDir(compatibilityDirectoryPath()).filePath(ActivityFileName), object, &error)) {
        setLastError(error);
        return false;
    }
    return true;
}

bool AppSettings::saveSelectedPetCompatibility()
{
    const QString folder = compatibilityDirectoryPath();
    // The folder is made here directly, unlike for the activity file, which gets its folder from
    // writeJsonAtomically.
    if (!pawsel::makeDataFolder(folder)) {
        setLastError(QStringLiteral("无法创建宠物选择目录"));
        return false;
    }
    QString error;
    // The older format is the bare id as UTF-8 with no JSON around it, so an empty id writes an
    // empty file.
    if (!statefile::writeAtomically(QDir(folder).filePath(LastPetFileName), m_selectedPetId.toUtf8(), &error)) {
        setLastError(error);
        return false;
    }
    return true;
}
