#pragma once

#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

// Logging of the media area: the "quillorin.media" category, text sanitising and structured
// event lines.
namespace pawsel::media_detail {
const QLoggingCategory &mediaLog();
QString sanitizeForLog(const QString &text);
QString eventLine(const QString &event, const QJsonObject &fields);
} // namespace pawsel::media_detail
