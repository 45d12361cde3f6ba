#ifndef MOXLOCALSTAT_P_H
#define MOXLOCALSTAT_P_H

#include <QDateTime>
#include <QString>

#include <sys/stat.h>

// What one statx() of a local path says, the path's own (a link's, not its
// target's), with its birth time: addLocalFile() and addLocalDirectory()
// stat each entry this once, and take the rest from the open file.
struct MoxLocalStat
{
    static MoxLocalStat of(const QString &path);

    bool statted = false;
    int error = 0; // errno when not statted
    struct stat st = {};
    QDateTime birthTime; // invalid where the file system keeps none
};

#endif
