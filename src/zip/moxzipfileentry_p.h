#ifndef MOXZIPFILEENTRY_P_H
#define MOXZIPFILEENTRY_P_H

#include <QString>

class MoxZipFileEntryPrivate
{
public:
    unsigned long crc = 0;
    qint64 compressedSize = 0;
    qint64 headerStart = 0;
    int encoding = 0;
    bool encrypted = false;
    QString path;
};

#endif
