/*
 * Defines the application's logging categories; quillorin.trace lets only warnings and above
 * through by default.
 */
#include <foundation/LogCategories.h>

Q_LOGGING_CATEGORY(quillorinNetworkLog, "quillorin.network")
Q_LOGGING_CATEGORY(quillorinStorageLog, "quillorin.storage")
Q_LOGGING_CATEGORY(quillorinLifecycleLog, "quillorin.lifecycle")
Q_LOGGING_CATEGORY(quillorinRenderLog, "quillorin.render")
Q_LOGGING_CATEGORY(quillorinMediaLog, "quillorin.media")
Q_LOGGING_CATEGORY(quillorinInteractionLog, "quillorin.interaction")
Q_LOGGING_CATEGORY(quillorinTraceLog, "quillorin.trace", QtWarningMsg)
