#ifndef MOXARCHIVELOG_P_H
#define MOXARCHIVELOG_P_H

#include <QLoggingCategory>

// The library's one logging category, "mox.archive"; warnings and above are
// enabled by default, debug lines only through logging rules.
Q_DECLARE_LOGGING_CATEGORY(MOX_ARCHIVE_LOG)

#endif
