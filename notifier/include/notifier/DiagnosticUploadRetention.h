#pragma once

#include <QString>

// Keeps prepared bundles bounded before a new one is built: bundles older than 7 days expire
// (the run gets "send.expired"), leftovers of interrupted builds are cleaned, and a new bundle is
// refused while the remaining ones take more than 200 MiB. Only runs that can be claimed (or the
// caller's own run) are changed; others are only counted.
class DiagnosticUploadRetention
{
public:
    DiagnosticUploadRetention() = delete;

    // Empty when a new bundle may be built, else the reason for the user.
    static QString admit(const QString &diagnosticsDir, const QString &runDir);

    static constexpr qint64 RetainedLimitBytes = 209715200;
    static constexpr qint64 ExpiryDays = 7;
};
