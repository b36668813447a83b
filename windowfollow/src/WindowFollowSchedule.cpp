/*
 * Keeps a small JSON record of the daily window-follow display (day, count, cooldown end, last
 * wall-clock time, whether a display was in progress) and decides when a new follow may be armed.
 * The constructor loads the file. consider() is then fed samples: it repairs distrusted or
 * future-dated state, waits for one candidate window to stay unchanged, and returns true once it
 * moves the stage to Armed. presented() counts the display and saves it. ended() returns to Idle
 * and starts the cooldown. m_trusted drops whenever the file is refused, malformed or not saved,
 * and consider() then rewrites it with repair().
 */
#include <windowfollow/WindowFollowSchedule.h>

#include <windowfollow/FuzzyGeometry.h>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

// Stores the day by its calendar date alone. It is parsed and written with the same pattern, so a
// saved file round-trips.
const QString DayFormat = QStringLiteral("yyyy-MM-dd");

// A JSON number that is exactly a 64-bit integer; the fallback otherwise (fractions, strings,
// values beyond what a double holds exactly).
qint64 integerValue(const QJsonValue &value, qint64 fallback)
{
    // The bounds are ±2^53, beyond which a double no longer holds every integer. NaN fails both
    // comparisons and falls back. For example, 3.0 gives 3, while 3.5 and "3" give the fallback.
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!(number >= -9007199254740992.0 && number <= 9007199254740992.0))
        return fallback;
    const auto integer = static_cast<qint64>(number);
    return static_cast<double>(integer) == number ? integer : fallback;
}

// Refuses a symlink, or any existing path that is not a regular file (for example a directory), so
// a save never writes through or over such a path.
bool pathRefused(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !info.isFile());
}

} // namespace

WindowFollowSchedule::WindowFollowSchedule(QString path)
    : m_path(std::move(path))
{
    // The schedule is usable right after construction. A failed load only marks it untrusted; it
    // never throws.
    load();
}

void WindowFollowSchedule::load()
{
    const QFileInfo info(m_path);
    if (info.isSymLink()) {
        m_trusted = false;
        return;
    }
    // A missing file is a first run: the members keep their initial values and trust is not
    // changed.
    if (!info.exists())
        return;
    // A regular file of at most 4096 bytes, read without following links or blocking on a FIFO.
    const std::optional<QByteArray> data = pawsel::readRegularFile(m_path, MaximumFileBytes);
    if (!data) {
        m_trusted = false;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    // Exactly six keys are required, so a file with an extra or missing key is rejected rather
    // than partly applied.
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().size() != 6) {
        m_trusted = false;
        return;
    }
    const QJsonObject object = document.object();
    const qint64 version = integerValue(object.value(QLatin1String("version")), 0);
    const QDate day = QDate::fromString(object.value(QLatin1String("day")).toString(), DayFormat);
    const qint64 count = integerValue(object.value(QLatin1String("count")), -1);
    const qint64 cooldown = integerValue(object.value(QLatin1String("cooldown_until")), -1);
    const qint64 lastWall = integerValue(object.value(QLatin1String("last_wall")), -1);
    const QJsonValue displayed = object.value(QLatin1String("displayed"));
    // count must fit in qint32 and lastWall must be a positive epoch time. Any single failure
    // distrusts the whole file, and no field is kept.
    if (version != 1 || !day.isValid() || count < 0 || count > std::numeric_limits<qint32>::max() || cooldown < 0
        || lastWall <= 0 || !displayed.isBool()) {
        m_trusted = false;
        return;
    }
    m_day = day;
    m_count = static_cast<qint32>(count);
    m_cooldownUntil = cooldown;
    m_lastWall = lastWall;
    // A stored true means a display was under way when the file was last written and never ended.
    // Loading it as Unfinished lets consider() close it through ended(), which starts a cooldown.
    m_stage = displayed.toBool() ? Stage::Unfinished : Stage::Idle;
}

bool WindowFollowSchedule::save()
{
    if (pathRefused(m_path)) {
        m_trusted = false;
        return false;
    }
    const QFileInfo info(m_path);
    if (!pawsel::makeDataFolder(info.absolutePath())) {
        m_trusted = false;
        return false;
    }
    QJsonObject object;
    object.insert(QLatin1String("version"), 1);
    object.insert(QLatin1String("day"), m_day.toString(DayFormat));
    object.insert(QLatin1String("count"), m_count);
    object.insert(QLatin1String("cooldown_until"), QJsonValue(m_cooldownUntil));
    object.insert(QLatin1String("last_wall"), QJsonValue(m_lastWall));
    // Only Presented writes true. A process that exits mid-display therefore reloads as
    // Unfinished.
    object.insert(QLatin1String("displayed"), m_stage == Stage::Presented);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const bool ok = pawsel::writeFileAtomically(m_path, text);
    // Trust follows the last write, so a failed write makes the next consider() call attempt a
    // repair.
    m_trusted = ok;
    return ok;
}

void WindowFollowSchedule::resetCandidate()
{
    m_candidateWindow = 0;
    m_candidateProcess = 0;
    m_candidateSince = -1;
    m_lastSampleAt = -1;
    m_candidateFrame = QRectF();
    m_candidateAvailable = QRectF();
    m_candidateDisplay = QRectF();
    m_candidateGeometry = WindowPerchGeometry();
    m_candidateExtent = 0;
}

bool WindowFollowSchedule::repair(qint64 now, const QDateTime &wallNow)
{
    // Rate-limits repairs on the monotonic clock. If now is earlier than the last attempt, the
    // clock was reset, and a repair is allowed at once.
    if (m_lastRepairAt != -1 && now >= m_lastRepairAt && now - m_lastRepairAt < RepairIntervalMilliseconds)
        return false;
    m_lastRepairAt = now;
    const qint64 wall = wallNow.toMSecsSinceEpoch();
    // m_lastRepairAt is already updated, so an unusable wall clock still waits a full interval
    // before the next attempt.
    if (wall <= 0)
        return false;
    // Repair forgets the stored history: it restarts today's count at zero and imposes a full
    // cooldown from now, so distrusted state can never shorten a wait.
    m_day = wallNow.toLocalTime().date();
    m_count = 0;
    m_lastWall = wall;
    m_cooldownUntil = wall + CooldownMilliseconds;
    m_stage = Stage::Idle;
    const bool ok = save();
    qCInfo(quillorinWindowFollowLog).noquote()
        << (ok ? QStringLiteral("window_follow_schedule_repaired cooldown_until=%1").arg(m_cooldownUntil)
               : QStringLiteral("window_follow_schedule_repair_failed"));
    return ok;
}

bool WindowFollowSchedule::repairFuture(const QDateTime &wallNow)
{
    const qint64 wall = wallNow.toMSecsSinceEpoch();
    const QDate today = wallNow.toLocalTime().date();
    // Detects a wall clock that moved backward: the last recorded time is ahead of now, the stored
    // day is after today, or the cooldown ends more than one full cooldown from now.
    const bool future = wall < m_lastWall || (m_day.isValid() && today < m_day)
        || m_cooldownUntil > wall + CooldownMilliseconds;
    if (!future || wall <= 0)
        return true;
    // The count is reset only when the stored day is ahead of today; an ordinary earlier-clock
    // case keeps today's count.
    if (m_day.isValid() && today < m_day) {
        m_day = today;
        m_count = 0;
    }
    // Pulls the last recorded time back to now, so the gates in consider() and presented() can
    // pass again.
    m_lastWall = std::min(m_lastWall, wall);
    m_cooldownUntil = wall + CooldownMilliseconds;
    const bool ok = save();
    qCInfo(quillorinWindowFollowLog).noquote()
        << (ok ? QStringLiteral("window_follow_schedule_repaired cooldown_until=%1").arg(m_cooldownUntil)
               : QStringLiteral("window_follow_schedule_repair_failed"));
    return ok;
}

bool WindowFollowSchedule::sameCandidate(const WindowPlacement::Target &target, double extent,
                                         const QRectF &displayRect, const WindowPerchGeometry &geometry) const
{
    // m_candidateSince of -1 means there is no candidate. Rectangles compare fuzzily, but extent
    // must match exactly.
    return m_candidateSince != -1 && target.window == m_candidateWindow && target.processId == m_candidateProcess
        && windowfollow::fuzzyEqual(target.frame, m_candidateFrame)
        && windowfollow::fuzzyEqual(target.available, m_candidateAvailable) && extent == m_candidateExtent
        && windowfollow::fuzzyEqual(displayRect, m_candidateDisplay) && geometry == m_candidateGeometry;
}

bool WindowFollowSchedule::consider(const WindowPlacement::Target &target, double extent, bool allowed, qint64 now,
                                    const QDateTime &wallNow, const QRectF &displayRect,
                                    const WindowPerchGeometry &geometry)
{
    // Repairs need both a valid wall clock and a nonnegative monotonic time. repairFuture runs
    // only while nothing is armed or shown, so an active display is never rewritten.
    if (wallNow.isValid() && now >= 0) {
        if (!m_trusted)
            repair(now, wallNow);
        else if (m_stage == Stage::Idle || m_stage == Stage::Unfinished)
            repairFuture(wallNow);
    }
    // Even after a repair attempt, nothing proceeds unless the state is trusted and the wall clock
    // is not behind the recorded time or day.
    const bool gate = m_trusted && wallNow.isValid() && now >= 0 && wallNow.toMSecsSinceEpoch() >= m_lastWall
        && (!m_day.isValid() || wallNow.toLocalTime().date() >= m_day);
    if (!gate) {
        resetCandidate();
        return false;
    }
    // An Unfinished display left over from a previous run is closed here; its cooldown starts
    // before any new candidate is considered.
    if (m_stage == Stage::Unfinished) {
        ended(wallNow);
        return false;
    }
    // While Armed or Presented, no new candidate is tracked until ended() returns the stage to
    // Idle.
    if (m_stage != Stage::Idle)
        return false;
    if (target.window == 0 || target.processId == 0) {
        resetCandidate();
        return false;
    }
    // Placement is judged as a first placement (placed = false), the same way the follower will
    // judge it when it starts.
    if (!WindowPlacement::calculate(target, extent, displayRect, false, geometry).accepted) {
        resetCandidate();
        return false;
    }
    // A gap longer than SpacingMilliseconds between samples, or a backward monotonic step,
    // restarts the stability wait instead of counting across the gap.
    if (m_lastSampleAt != -1 && (now < m_lastSampleAt || now - m_lastSampleAt > SpacingMilliseconds))
        resetCandidate();
    m_lastSampleAt = now;
    // Any change to window, process, geometry, extent or display starts a new wait, timed from
    // this sample.
    if (!sameCandidate(target, extent, displayRect, geometry)) {
        m_candidateWindow = target.window;
        m_candidateProcess = target.processId;
        m_candidateFrame = target.frame;
        m_candidateAvailable = target.available;
        m_candidateExtent = extent;
        m_candidateDisplay = displayRect;
        m_candidateGeometry = geometry;
        m_candidateSince = now;
        return false;
    }
    // The candidate must stay unchanged for longer than StableMilliseconds. During a cooldown it
    // is kept, not reset, so it arms on the first sample after the cooldown ends.
    if (allowed && now - m_candidateSince > StableMilliseconds) {
        if (wallNow.toMSecsSinceEpoch() < m_cooldownUntil)
            return false;
        // Arming clears the candidate. The caller is expected to follow with presented(), or with
        // ended() if the display never happens.
        m_stage = Stage::Armed;
        resetCandidate();
        return true;
    }
    return false;
}

bool WindowFollowSchedule::presented(const QDateTime &wallNow)
{
    // Repeated calls while Presented succeed without counting again.
    if (m_stage == Stage::Presented)
        return true;
    if (!m_trusted || m_stage != Stage::Armed || !wallNow.isValid())
        return false;
    const QDate today = wallNow.toLocalTime().date();
    // A wall clock behind the recorded time or day refuses the display, keeping the count and day
    // monotonic.
    if (wallNow.toMSecsSinceEpoch() < m_lastWall || (m_day.isValid() && today < m_day))
        return false;
    if (m_day.isValid() && today == m_day) {
        // The count saturates at the qint32 maximum instead of wrapping.
        if (m_count < std::numeric_limits<qint32>::max())
            ++m_count;
    } else {
        // The first display on a new local day restarts the count at 1.
        m_day = today;
        m_count = 1;
    }
    m_stage = Stage::Presented;
    m_lastWall = wallNow.toMSecsSinceEpoch();
    // The stage stays Presented even if the save fails. The failure only clears m_trusted, and it
    // is reported to the caller.
    return save();
}

void WindowFollowSchedule::ended(const QDateTime &wallNow)
{
    const Stage previous = m_stage;
    m_stage = Stage::Idle;
    resetCandidate();
    // An Idle or Armed stage was never shown, so it ends without a cooldown or a write.
    if (previous == Stage::Idle || previous == Stage::Armed)
        return;
    // Without a valid clock no cooldown can be anchored. Distrusting the state makes the next
    // consider() repair it, and that repair imposes a full cooldown.
    if (!wallNow.isValid()) {
        m_trusted = false;
        return;
    }
    // The cooldown is anchored no earlier than the last recorded time. For example, with
    // m_lastWall at 5000 and the wall clock at 4000, it runs from 5000.
    const qint64 t = std::max(wallNow.toMSecsSinceEpoch(), m_lastWall);
    m_cooldownUntil = t + CooldownMilliseconds;
    m_lastWall = t;
    save();
}
