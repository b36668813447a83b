#pragma once

#include <QLoggingCategory>

// The foundation's log categories. Each is one process-wide category object created on first
// use. All levels are enabled when a category is created, except "quillorin.trace", which starts
// with warning and above only. Other areas declare their own categories the same way
// (Q_DECLARE_LOGGING_CATEGORY in a header, Q_LOGGING_CATEGORY in a source file).
Q_DECLARE_LOGGING_CATEGORY(quillorinNetworkLog)
Q_DECLARE_LOGGING_CATEGORY(quillorinStorageLog)
Q_DECLARE_LOGGING_CATEGORY(quillorinLifecycleLog)
Q_DECLARE_LOGGING_CATEGORY(quillorinRenderLog)
Q_DECLARE_LOGGING_CATEGORY(quillorinMediaLog)
Q_DECLARE_LOGGING_CATEGORY(quillorinInteractionLog)
Q_DECLARE_LOGGING_CATEGORY(quillorinTraceLog)
