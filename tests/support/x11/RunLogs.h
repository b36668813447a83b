#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// What whole-program tests and probes read back from a run: the records of the run logs under
// a data root ("diagnostics/run-*/part-*.log", one JSON object a line), oldest run first.
namespace runlogs {

// The folder of the data root's one run; empty unless there is exactly one.
inline QString runDirectory(const QString &dataRoot)
{
    const QDir diagnostics(dataRoot + QStringLiteral("/diagnostics"));
    const QStringList runs = diagnostics.entryList({QStringLiteral("run-*")}, QDir::Dirs, QDir::Name);
    return runs.size() == 1 ? diagnostics.filePath(runs.first()) : QString();
}

// That run's record ("session.json": its stage, its outcome and exit code).
inline QJsonObject runRecord(const QString &dataRoot)
{
    QFile file(runDirectory(dataRoot) + QStringLiteral("/session.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QList<QJsonObject> records(const QString &dataRoot)
{
    QList<QJsonObject> result;
    const QDir diagnostics(dataRoot + QStringLiteral("/diagnostics"));
    for (const QString &run : diagnostics.entryList({QStringLiteral("run-*")}, QDir::Dirs, QDir::Name)) {
        const QDir dir(diagnostics.filePath(run));
        for (const QString &part : dir.entryList({QStringLiteral("part-*.log")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(part));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            while (!file.atEnd()) {
                const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
                if (!record.isEmpty())
                    result.append(record);
            }
        }
    }
    return result;
}

// The fields of the structured lines (a JSON message) of that event, oldest first.
inline QList<QJsonObject> events(const QString &dataRoot, const QString &name)
{
    QList<QJsonObject> result;
    for (const QJsonObject &record : records(dataRoot)) {
        const QString message = record.value(QStringLiteral("message")).toString();
        if (!message.contains(name))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(message.toUtf8()).object();
        if (event.value(QStringLiteral("event")).toString() == name)
            result.append(event);
    }
    return result;
}

} // namespace runlogs
