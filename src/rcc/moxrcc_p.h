#ifndef MOXRCC_P_H
#define MOXRCC_P_H

#include <MoxArchive/moxrcc.h>

#include <QString>

class MoxArchiveDirectory;

class MoxRccPrivate
{
public:
    explicit MoxRccPrivate(MoxRcc *parent) : q(parent) {}

    // Fills root from the registered resource directory at path.
    void walk(const QString &path, MoxArchiveDirectory *root);

    MoxRcc *q;
    // The resource root the file is registered under while open.
    QString prefix;
};

#endif
