#ifndef MOXTRANSLATIONLOADER_P_H
#define MOXTRANSLATIONLOADER_P_H

#include <QString>

#include <functional>

// Installs the library's translation catalog into the application: at
// start-up (registered with qAddPreRoutine, so no call from the application
// is needed) and again whenever the system language changes.
namespace MoxTranslationLoader {

// The two names of a locale the catalogs are looked up by: QLocale::name()
// (de_AT) and QLocale::bcp47Name() (de-AT).
struct LocaleNames
{
    QString name;
    QString bcp47Name;
};

// The start-up routine; loads at once on the application thread, otherwise
// hands the loading over to that thread.
void startUp();
// Installs the catalogs for "en" and for the system locale; the first load
// also starts watching for language changes.
void load(bool reload);
// Installs the catalog of one locale folder name; false when there is none.
bool loadTranslation(const QString &localeName);

// Test hooks: one sees every catalog path tried, the other stands in for
// the system locale, which a process cannot change otherwise.
void setProbeHookForTesting(std::function<void(const QString &assetPath)> hook);
void setSystemLocaleForTesting(std::function<LocaleNames()> locale);

} // namespace MoxTranslationLoader

#endif
