#pragma once

#include <QLoggingCategory>

// "quillorin.crash_capture": crash capture and crash report retention.
Q_DECLARE_LOGGING_CATEGORY(crashCaptureLog)
