#ifndef MOXAR_P_H
#define MOXAR_P_H

#include <MoxArchive/moxar.h>

#include <QCoreApplication>

// An ar archive has nothing to keep between calls (the long-name table lives
// only while one archive is parsed); the object is there so that the public
// class keeps its one private pointer like every other format, and it names
// the context of the format's messages.
class MoxArPrivate
{
    Q_DECLARE_TR_FUNCTIONS(MoxAr)
};

#endif
