#ifndef MOXRCC_P_H
#define MOXRCC_P_H

#include <MoxArchive/moxrcc.h>

#include <QString>

class MoxArchiveDirectory;

class MoxRccPrivate
{
public:
    explicit MoxRccPrivate(MoxRcc *parent) : q(parent) {}

    // Fills root from the registered resource directory at path; false when
    // the tree is larger than the file could hold, which only a damaged or
    // crafted file (a directory listed inside itself) produces.
    bool walk(const QString &path, MoxArchiveDirectory *root, qint64 entryLimit);

    MoxRcc *q;
    // The resource root the file is registered under while open.
    QString prefix;
};

#endif
