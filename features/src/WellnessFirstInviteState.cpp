/*
 * Persists two flags in a small JSON file under the data root: whether the first wellness
 * invitation was shown, and whether the user ever entered a session. It also counts visible
 * desktop time until the first invitation is due. load must succeed first, because until then
 * markShown and markEntered fail and due stays false. A failed save drops the state back to
 * unloaded.
 */
#include <features/WellnessFirstInviteState.h>

#include "ActivityFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

bool WellnessFirstInviteState::load(const QString &dataRoot)
{
    // Every load starts from a reset, so any failure leaves the state unloaded, with an empty path
    // when dataRoot is empty.
    m_path.clear();
    m_loaded = m_shown = m_entered = false;
    m_visible = 0;
    if (dataRoot.isEmpty())
        return false;
    m_path = QDir(dataRoot).filePath(u"qt_client/wellness-invitations.json"_s);
    // A symbolic link at the state path is refused.
    if (pawsel::activity::isSymbolicLink(m_path))
        return false;
    bool missing = false;
    const auto bytes = pawsel::activity::readCapped(m_path, MaxFileBytes, &missing);
    // A missing file counts as a fresh install: the state is loaded with nothing shown or entered.
    if (missing) {
        m_loaded = true;
        return true;
    }
    if (!bytes)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue entered = document.object().value(u"ever_entered"_s);
    const QJsonValue shown = document.object().value(u"first_invite_shown"_s);
    // Both keys must be JSON booleans, otherwise the file is treated as unreadable.
    if (!entered.isBool() || !shown.isBool())
        return false;
    m_entered = entered.toBool();
    m_shown = shown.toBool();
    m_loaded = true;
    return true;
}

bool WellnessFirstInviteState::save()
{
    if (!m_loaded || m_path.isEmpty())
        return false;
    const QJsonObject object{{u"ever_entered"_s, m_entered}, {u"first_invite_shown"_s, m_shown}};
    // A failed write marks the state unloaded, so later marks fail and blocksAutomatic holds.
    m_loaded = pawsel::activity::writeAtomically(m_path, QJsonDocument(object).toJson(QJsonDocument::Compact));
    return m_loaded;
}

bool WellnessFirstInviteState::markShown()
{
    if (!m_loaded)
        return false;
    // Marking twice does not write the file again.
    if (m_shown)
        return true;
    m_shown = true;
    return save();
}

bool WellnessFirstInviteState::markEntered()
{
    if (!m_loaded)
        return false;
    if (m_entered)
        return true;
    m_entered = true;
    return save();
}

void WellnessFirstInviteState::advanceVisibleTime(qint64 milliseconds)
{
    if (!m_loaded || m_shown || m_entered || milliseconds <= 0)
        return;
    // The addition is capped. For example, with 100 ms left to go, a 5000 ms delta adds only 100.
    m_visible += std::min(milliseconds, VisibleTimeNeeded - m_visible);
}

bool WellnessFirstInviteState::due() const
{
    return m_loaded && !m_shown && !m_entered && m_visible >= VisibleTimeNeeded;
}

bool WellnessFirstInviteState::blocksAutomatic() const
{
    // An empty path, meaning no data root, never blocks. An unloaded state blocks automatic
    // invitations, and so does a first invitation still pending.
    return !m_path.isEmpty() && (!m_loaded || (!m_shown && !m_entered));
}
