/*
 * Traces the life of one visible feedback surface in the interaction log. update opens a surface
 * with a new operation id and logs ui_presented; when only the detail of the same surface changes
 * it logs ui_feedback_changed, and when another surface takes the place it closes the previous one
 * first. hide logs ui_hidden with the time since presentation and clears the id; an empty id is
 * what marks that nothing is shown. action logs user actions as child operations of the surface
 * that is shown.
 */
#include <foundation/UiFeedbackTrace.h>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <QJsonObject>

namespace {

// Caps applied after sanitizing, to the surface name and to the detail text.
constexpr qsizetype surfaceLength = 80;
constexpr qsizetype detailLength = 400;

void logEvent(const QString &event, const QString &operationId, const QJsonObject &fields)
{
    qCInfo(quillorinInteractionLog).noquote() << DiagnosticLog::eventMessage(event, operationId, fields);
}

} // namespace

UiFeedbackTrace::UiFeedbackTrace(QObject *parent)
    : QObject(parent)
{
}

UiFeedbackTrace::~UiFeedbackTrace()
{
    // A surface destroyed while shown still reports that it is gone; nobody listens any more.
    hide();
}

void UiFeedbackTrace::update(bool active, const QString &surface, const QString &detail,
                             const QString &parentOperation)
{
    // An inactive update closes any shown surface, and emits operationIdChanged only if one was
    // actually shown.
    if (!active) {
        if (hide())
            emit operationIdChanged();
        return;
    }
    const QString name = DiagnosticLog::sanitize(surface).left(surfaceLength);
    // A name that sanitizes to empty is ignored and leaves the current surface as it is.
    if (name.isEmpty())
        return;
    const QString text = DiagnosticLog::sanitize(detail).left(detailLength);
    // The same surface is still shown, so the operation id and the timer are kept and only the
    // detail is updated.
    if (!m_operationId.isEmpty() && name == m_surface) {
        if (text == m_detail)
            return;
        m_detail = text;
        logEvent(QStringLiteral("ui_feedback_changed"), m_operationId,
                 {{QStringLiteral("surface"), m_surface}, {QStringLiteral("detail"), m_detail}});
        return;
    }
    if (hide())
        emit operationIdChanged();
    m_surface = name;
    m_detail = text;
    m_operationId = DiagnosticLog::nextOperationId();
    m_shown.start();
    logEvent(QStringLiteral("ui_presented"), m_operationId,
             {{QStringLiteral("surface"), m_surface},
              {QStringLiteral("detail"), m_detail},
              {QStringLiteral("parent_op_id"), parentOperation}});
    emit operationIdChanged();
}

void UiFeedbackTrace::action(const QString &name)
{
    // Skipped when no surface is shown or when info logging is off, so no operation id is used up
    // for nothing.
    if (m_operationId.isEmpty() || name.isEmpty() || !quillorinInteractionLog().isInfoEnabled())
        return;
    logEvent(QStringLiteral("ui_action"), DiagnosticLog::nextOperationId(),
             {{QStringLiteral("surface"), m_surface},
              {QStringLiteral("action"), name},
              {QStringLiteral("parent_op_id"), m_operationId}});
}

bool UiFeedbackTrace::hide()
{
    if (m_operationId.isEmpty())
        return false;
    logEvent(QStringLiteral("ui_hidden"), m_operationId,
             {{QStringLiteral("surface"), m_surface},
              {QStringLiteral("elapsed_ms"), static_cast<double>(m_shown.elapsed())}});
    // m_surface is kept; only the id and the detail are cleared. hide emits nothing itself, so
    // callers emit operationIdChanged.
    m_operationId.clear();
    m_detail.clear();
    return true;
}
