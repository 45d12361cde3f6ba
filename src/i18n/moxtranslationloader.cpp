/*
 * Installs the catalogs as translators on the running application and swaps them when the system
 * language changes. startUp(), registered by a static object, brings the first load() to the
 * application thread. load() removes the earlier translators, tries locale names through
 * loadTranslation() and, the first time, adds a LanguageChangeWatcher whose event filter calls
 * load(true). The list in installedTranslators() lets a reload delete what an earlier load put in.
 */
#include "i18n/moxtranslationloader_p.h"

#include "i18n/moxassets_p.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <QTranslator>

namespace {

std::function<void(const QString &)> &probeHook()
{
    // Created at first use, so it adds no static initialiser to the library.
    static std::function<void(const QString &)> hook;
    return hook;
}

using MoxTranslationLoader::LocaleNames;

std::function<LocaleNames()> &localeHook()
{
    static std::function<LocaleNames()> hook;
    return hook;
}

LocaleNames systemLocale()
{
    if (localeHook())
        return localeHook()();
    const QLocale system = QLocale::system();
    return {system.name(), system.bcp47Name()};
}

QString catalogPath(const QString &localeName)
{
    return QLatin1String("assets:/share/") + QLatin1String("locale/") + localeName +
           QLatin1String("/LC_MESSAGES/moxarchive6_qt.qm");
}

// Runs the first load on the application thread when the library was
// loaded on another one.
class Loader : public QObject
{
protected:
    void timerEvent(QTimerEvent *) override
    {
        MoxTranslationLoader::load(false);
        deleteLater();
    }
};

class LanguageChangeWatcher : public QObject
{
public:
    explicit LanguageChangeWatcher(QObject *parent) : QObject(parent) {}

    QString m_loadedLanguage;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            const QString language = systemLocale().name;
            // Installing a catalog posts a language change of its own; the
            // comparison keeps that from loading again.
            if (language != m_loadedLanguage) {
                // Stored before load(), so that language changes caused by the load itself already
                // compare equal.
                m_loadedLanguage = language;
                MoxTranslationLoader::load(true);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The catalogs this loader installed, replaced at each language change.
QList<QPointer<QTranslator>> &installedTranslators()
{
    static QList<QPointer<QTranslator>> translators;
    return translators;
}

// A QPointer turns null when something else has deleted its translator, and deleting null does
// nothing, so no translator is deleted twice.
void removeInstalledTranslators()
{
    // A translator's destructor takes it out of the application.
    for (const QPointer<QTranslator> &translator : std::as_const(installedTranslators()))
        delete translator.data();
    installedTranslators().clear();
}

struct StartUpRegistration
{
    StartUpRegistration() { qAddPreRoutine(MoxTranslationLoader::startUp); }
};

// The library's one static initialiser.
const StartUpRegistration registration;

} // namespace

void MoxTranslationLoader::startUp()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        load(false);
        return;
    }
    // No parent, as an object with one cannot be moved to another thread. The timer event posted
    // by hand reaches Loader::timerEvent() once the application thread handles its events; the
    // loader then deletes itself.
    auto *loader = new Loader;
    loader->moveToThread(app->thread());
    QCoreApplication::postEvent(loader, new QTimerEvent(0), Qt::HighEventPriority);
}

bool MoxTranslationLoader::loadTranslation(const QString &localeName)
{
    const QString path = catalogPath(localeName);
    if (probeHook())
        probeHook()(path);
    const QString file = MoxAssets::localPath(path);
    if (!QFile::exists(file))
        return false;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(file)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installedTranslators().append(translator);
    return true;
}

void MoxTranslationLoader::load(bool reload)
{
    removeInstalledTranslators();
    // Qt asks the translator installed last first, so English, put in before the locale's catalog,
    // serves for texts which that one lacks.
    loadTranslation(QStringLiteral("en"));

    const LocaleNames locale = systemLocale();
    const QString &name = locale.name;
    // For de_AT the tries are de_AT, de-AT and then de, stopping at the first catalog that loads;
    // a name without an underscore ends after two.
    if (name != QLatin1String("en") && !loadTranslation(name) &&
        !loadTranslation(locale.bcp47Name)) {
        const int underscore = name.indexOf(QLatin1Char('_'));
        if (underscore > 0)
            loadTranslation(name.left(underscore));
    }

    // The watcher stays installed across reloads; adding one on each reload would pile up filters.
    if (!reload) {
        QCoreApplication *app = QCoreApplication::instance();
        auto *watcher = new LanguageChangeWatcher(app);
        watcher->m_loadedLanguage = name;
        app->installEventFilter(watcher);
    }
}

void MoxTranslationLoader::setProbeHookForTesting(std::function<void(const QString &)> hook)
{
    probeHook() = std::move(hook);
}

void MoxTranslationLoader::setSystemLocaleForTesting(std::function<LocaleNames()> locale)
{
    localeHook() = std::move(locale);
}
