#ifndef MOXARCHIVE_EXPORT_H
#define MOXARCHIVE_EXPORT_H

// Symbols are hidden by default; only classes marked MOXARCHIVE_EXPORT form
// the library's interface.
#if defined(MOXARCHIVE_BUILD)
#define MOXARCHIVE_EXPORT __attribute__((visibility("default")))
#else
#define MOXARCHIVE_EXPORT
#endif

#endif
