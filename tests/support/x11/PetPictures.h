#pragma once

#include <RunLogs.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QStringList>

#include <functional>
#include <optional>

// What whole-program tests read off the desktop pet from outside the program: how its pixels look
// in window grabs, and which clips the run's log names as loaded.
namespace petpictures {

constexpr int OpaqueAlpha = 240;
constexpr int ClearAlpha = 8; // the decoded matte leaves a trace of alpha where nothing is drawn

inline bool drawn(QRgb pixel) { return qAlpha(pixel) >= OpaqueAlpha; }
inline bool clear(QRgb pixel) { return qAlpha(pixel) <= ClearAlpha; }

// How many pixels of every second row and column of the image are drawn.
inline int drawnPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            count += drawn(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// The clips the runs' logs under the data root name as loaded, in order.
inline QStringList loadedClips(const QString &dataRoot)
{
    QStringList clips;
    for (const QJsonObject &record : runlogs::records(dataRoot)) {
        const QString message = record.value(QStringLiteral("message")).toString();
        if (!message.contains(QLatin1String("pet_animation_loaded")))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(message.toUtf8()).object();
        clips.append(event.value(QStringLiteral("clip")).toString());
    }
    return clips;
}

// A point of the window whose pixel and its 8-pixel neighbourhood pass the test in every image.
inline std::optional<QPoint> commonPoint(const QList<QImage> &images, const std::function<bool(QRgb)> &test,
                                         QPoint from, QPoint to)
{
    for (int y = from.y(); y < to.y(); y += 2) {
        for (int x = from.x(); x < to.x(); x += 2) {
            bool all = true;
            for (const QImage &image : images) {
                for (int dy = -8; dy <= 8 && all; dy += 4) {
                    for (int dx = -8; dx <= 8 && all; dx += 4) {
                        const QPoint p(x + dx, y + dy);
                        all = image.rect().contains(p) && test(image.pixel(p));
                    }
                }
            }
            if (all)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

} // namespace petpictures
