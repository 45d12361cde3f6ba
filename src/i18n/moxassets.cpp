/*
 * Maps "assets:/" paths to paths on disk by putting a root in place of the scheme: the test root
 * if one is set, else, off Android, the prefix derived from where this code was loaded.
 */
#include "i18n/moxassets_p.h"

#include <QDir>
#include <QFileInfo>

#ifndef Q_OS_ANDROID
#include <dlfcn.h>
#endif

namespace {

const QLatin1String AssetScheme("assets:/");

QString &testRoot()
{
    static QString root;
    return root;
}

#ifndef Q_OS_ANDROID
// The file this code was loaded from: the shared library, or the program
// when the library's objects are linked into it.
QString loadedFile()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&MoxAssets::localPath), &info) == 0 || !info.dli_fname)
        return QString();
    return QFile::decodeName(info.dli_fname);
}

QString installRoot()
{
    const QString file = loadedFile();
    if (file.isEmpty())
        return QStringLiteral(MOX_INSTALL_PREFIX);
    return MoxAssets::prefixForLibrary(file, QStringLiteral(MOX_LIBDIR_TO_PREFIX));
}
#endif

} // namespace

QString MoxAssets::localPath(const QString &assetPath)
{
    if (!assetPath.startsWith(AssetScheme))
        return assetPath;
    const QString rest = assetPath.mid(AssetScheme.size());
    if (!testRoot().isEmpty())
        return testRoot() + QLatin1Char('/') + rest;
#ifdef Q_OS_ANDROID
    return assetPath;
#else
    // Worked out once and kept; the test root is checked before it on each call, so setting or
    // clearing that later still takes effect.
    static const QString root = installRoot();
    return root + QLatin1Char('/') + rest;
#endif
}

QString MoxAssets::prefixForLibrary(const QString &libraryFile, const QString &libraryDirToPrefix)
{
    const QString dir = QFileInfo(libraryFile).absolutePath();
    if (libraryDirToPrefix.isEmpty())
        return dir;
    // /opt/app/lib with ".." becomes /opt/app; cleanPath() works on the text alone and does not
    // resolve links.
    return QDir::cleanPath(dir + QLatin1Char('/') + libraryDirToPrefix);
}

void MoxAssets::setRootForTesting(const QString &dir)
{
    testRoot() = dir;
}
