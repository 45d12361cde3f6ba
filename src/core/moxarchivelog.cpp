/*
 * Defines the one category object that the library's qCDebug and qCWarning calls share.
 */
#include "moxarchivelog_p.h"

Q_LOGGING_CATEGORY(MOX_ARCHIVE_LOG, "mox.archive", QtWarningMsg)
