#include "core/moxarchiveformat_p.h"

// The formats of the components in this build (MOX_HAVE_<COMPONENT>, see
// core/sources.cmake). Content that could be two formats goes to the one
// with the stronger evidence; signatures at the start cannot overlap, so the
// order here only decides between formats no file can be both of.
const QList<const MoxArchiveFormatPrivate *> &MoxArchiveFormatPrivate::table()
{
    static const QList<const MoxArchiveFormatPrivate *> formats = {
#ifdef MOX_HAVE_TAR
        &moxTarFormat(),
#endif
#ifdef MOX_HAVE_ZIP
        &moxZipFormat(),
#endif
#ifdef MOX_HAVE_SEVENZIP
        &mox7ZipFormat(),
#endif
#ifdef MOX_HAVE_AR
        &moxArFormat(),
#endif
#ifdef MOX_HAVE_RCC
        &moxRccFormat(),
#endif
    };
    return formats;
}
