#ifndef MOXASSETS_P_H
#define MOXASSETS_P_H

#include <QString>

// Where "assets:/" paths lead. On Android, Qt's asset file engine resolves
// them to the application's packaged assets and they are used as they are.
// Elsewhere nothing resolves that scheme, so the library lets it stand for
// its own installation prefix: "assets:/share/locale/..." is looked up as
// "<prefix>/share/locale/...", where the catalogs are installed. The prefix
// is found from the library's own location, so a relocated or staged
// install finds its catalogs too.
namespace MoxAssets {

// The local path a QFile can open for assetPath; paths of other schemes
// come back unchanged.
QString localPath(const QString &assetPath);

// The installation prefix for a library loaded from libraryFile, given the
// relative path from the library folder to the prefix ("..", "../..").
QString prefixForLibrary(const QString &libraryFile, const QString &libraryDirToPrefix);

// Lets a test point "assets:/" at a folder of its own; an empty dir goes
// back to the installation prefix.
void setRootForTesting(const QString &dir);

} // namespace MoxAssets

#endif
