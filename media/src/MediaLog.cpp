/*
 * Passes the media area's logging category, text sanitising and event formatting on to the shared
 * diagnostic log, giving an empty second argument for each event line.
 */
#include "MediaLog.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

namespace pawsel::media_detail {

const QLoggingCategory &mediaLog()
{
    return quillorinMediaLog();
}

QString sanitizeForLog(const QString &text)
{
    return DiagnosticLog::sanitize(text);
}

QString eventLine(const QString &event, const QJsonObject &fields)
{
    return DiagnosticLog::eventMessage(event, QString(), fields);
}

} // namespace pawsel::media_detail
