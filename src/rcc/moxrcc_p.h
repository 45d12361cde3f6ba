#ifndef MOXRCC_P_H
#define MOXRCC_P_H

#include <MoxArchive/moxrcc.h>

#include "rcc/moxrccformat_p.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

class MoxArchiveDirectory;

class MoxRccPrivate
{
    Q_DECLARE_TR_FUNCTIONS(MoxRcc)

public:
    static constexpr int FilePermissions = 0444;
    static constexpr int DirectoryPermissions = 0555;

    explicit MoxRccPrivate(MoxRcc *parent) : q(parent) {}

    // Fills root from the file's nodes.
    void build(const QList<MoxRccFormat::Node> &nodes, MoxArchiveDirectory *root);
    // The path Qt finds node by, below the registered prefix.
    QString resourcePath(qint64 node) const;
    // The start of path of node, for a warning.
    QString elidedPath(qint64 node) const;
    static qint64 chosenVariant(const QList<MoxRccFormat::Node> &nodes, qint64 first, qint64 end);

    MoxRcc *q;
    // The resource root the file is registered under while open.
    QString prefix;
    // Per node of the open file: its directory's node and its name, so that
    // an entry makes its resource path when it is read, not beforehand.
    QList<qint64> parents;
    QList<QString> names;
};

#endif
