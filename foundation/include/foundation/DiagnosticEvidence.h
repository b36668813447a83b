#pragma once

#include <QJsonObject>
#include <QString>

// Atomic writer of the small JSON evidence files in a run directory.
class DiagnosticEvidence
{
public:
    DiagnosticEvidence() = delete;

    // Largest compact file written; larger objects are not written at all.
    static constexpr qsizetype MaxBytes = 65536;

    // Writes the object compactly as directory + "/" + fileName, owner read and write only,
    // through a temporary file committed by rename. False when the text is too large, when the
    // directory or the target is a symbolic link, or when any step fails; a failed save leaves
    // the previous content in place.
    static bool save(const QString &directory, const QString &fileName, const QJsonObject &object);
};
