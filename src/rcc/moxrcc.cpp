#include "rcc/moxrcc_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "rcc/moxrccfileentry_p.h"
#include "rcc/moxrccformat_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QResource>
#include <QUuid>

namespace {

// The tree of a file Qt can read safely; empty for any other file.
QList<MoxRccFormat::Node> readTree(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    if (const uchar *mapped = file.map(0, file.size()))
        return MoxRccFormat::readTree(
            QByteArrayView(reinterpret_cast<const char *>(mapped), file.size()));
    return MoxRccFormat::readTree(file.readAll());
}

QDateTime modificationTime(const MoxRccFormat::Node &node)
{
    return node.modified ? QDateTime::fromMSecsSinceEpoch(node.modified) : QDateTime();
}

} // namespace

QString MoxRccPrivate::resourcePath(qint64 node) const
{
    QStringList parts;
    for (qint64 at = node; at > 0; at = parents.at(at))
        parts.prepend(names.at(at));
    return QLatin1Char(':') + prefix + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Of the locale variants of a file, the one Qt's lookup by path picks: the
// current locale's, else the default (C) one, else the first.
qint64 MoxRccPrivate::chosenVariant(const QList<MoxRccFormat::Node> &nodes, qint64 first,
                                    qint64 end)
{
    const QLocale locale;
    qint64 chosen = first;
    bool chosenIsDefault = false;
    for (qint64 i = first; i < end && nodes.at(i).name == nodes.at(first).name; ++i) {
        const MoxRccFormat::Node &n = nodes.at(i);
        if (n.language == locale.language() && n.territory == locale.territory())
            return i;
        if (!chosenIsDefault && n.language == QLocale::C) {
            chosen = i;
            chosenIsDefault = true;
        }
    }
    return chosen;
}

// Straight from the file's own node table, iteratively: a lookup by path
// per entry would cost time quadratic in the depth, and Qt's file names
// break beyond 32767 characters (the name of an entry so deep came back as
// its whole path).
void MoxRccPrivate::build(const QList<MoxRccFormat::Node> &nodes, MoxArchiveDirectory *root)
{
    parents = QList<qint64>(nodes.size(), 0);
    names = QList<QString>(nodes.size());
    struct Level
    {
        qint64 node;
        MoxArchiveDirectory *dir;
        int depth;
    };
    QList<Level> pending{{0, root, 0}};
    qint64 tooDeep = -1;
    qint64 tooDeepCount = 0;
    while (!pending.isEmpty()) {
        const Level level = pending.takeLast();
        const MoxRccFormat::Node &parent = nodes.at(level.node);
        const qint64 end = parent.firstChild + parent.childCount;
        for (qint64 child = parent.firstChild; child < end; ++child) {
            parents[child] = level.node;
            const MoxRccFormat::Node &node = nodes.at(child);
            names[child] = node.name;
            if (level.depth >= MoxArchiveDirectory::MaxDepth) {
                if (tooDeepCount++ == 0)
                    tooDeep = child;
                continue;
            }
            // Locale variants share the name; the tree holds one entry.
            if (MoxArchiveDirectoryPrivate::get(level.dir)->entries.contains(node.name))
                continue;
            if (node.directory) {
                auto *dir = new MoxArchiveDirectory(q, node.name, DirectoryPermissions,
                                                    modificationTime(node), level.dir->user(),
                                                    level.dir->group(), QString());
                level.dir->addEntry(dir);
                pending.append({child, dir, level.depth + 1});
                continue;
            }
            const MoxRccFormat::Node &variant = nodes.at(chosenVariant(nodes, child, end));
            level.dir->addEntry(new MoxRccFileEntry(this, node.name, FilePermissions,
                                                    modificationTime(variant), level.dir->user(),
                                                    level.dir->group(), variant.size, child));
        }
    }
    if (tooDeepCount > 0) {
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral("member %1 lies deeper than %2 levels; left out, with %3 more")
                   .arg(elidedPath(tooDeep))
                   .arg(MoxArchiveDirectory::MaxDepth)
                   .arg(tooDeepCount - 1);
    }
}

QString MoxRccPrivate::elidedPath(qint64 node) const
{
    return MoxArchiveDirectoryPrivate::elided(resourcePath(node).mid(prefix.size() + 2));
}

MoxRcc::MoxRcc(const QString &fileName) : MoxArchive(fileName), d(new MoxRccPrivate(this))
{
    setReadOnlyFormat();
}

MoxRcc::~MoxRcc()
{
    if (isOpen())
        close();
    delete d;
}

bool MoxRcc::openArchive(QIODevice::OpenMode mode)
{
    if (mode != QIODevice::ReadOnly) {
        setError(UnsupportedError, MoxRccPrivate::tr("Unsupported mode %1").arg(int(mode)));
        return false;
    }

    d->prefix = QLatin1Char('/') + QUuid::createUuid().toString();
    // A file that Qt could not read safely is refused like any other file
    // that is not a resource file.
    const QList<MoxRccFormat::Node> nodes = readTree(fileName());
    if (nodes.isEmpty() || !QResource::registerResource(fileName(), d->prefix)) {
        setError(FormatError, MoxRccPrivate::tr("Failed to register resource %1 under prefix %2")
                                  .arg(fileName(), d->prefix));
        return false;
    }
    d->build(nodes, rootDir());
    return true;
}

bool MoxRcc::closeArchive()
{
    QResource::unregisterResource(fileName(), d->prefix);
    d->parents.clear();
    d->names.clear();
    return true;
}

void MoxRcc::virtual_hook(int id, void *data)
{
    MoxArchive::virtual_hook(id, data);
}
