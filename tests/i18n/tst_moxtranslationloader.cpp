/*
 * Drives the catalog loader against catalogs built on the fly with lrelease and checks which names
 * it tries, in what order, on which thread, and which translations then apply. Two hooks set up at
 * the start connect the tests to the loader: one reports each path tried, the other supplies the
 * system locale from a member the tests assign. A test builds a root, switches the locale with no
 * catalogs in reach, points the assets at its root and triggers a load. Translators stay installed
 * between tests, so each root marks its translations with a tag of its own.
 */
#include "i18n/moxassets_p.h"
#include "i18n/moxtranslationloader_p.h"

#include "peertool.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <memory>

namespace {

// Shared by makeRoot() and translated(); both must use the same context or no marker would be
// found.
const char *const Context = "LoaderFixture";

// What the loader tried, and on which thread.
struct Probes
{
    // Guards both lists, since record() runs on whatever thread does the loading while the test
    // reads them from its own.
    QMutex mutex;
    QStringList names;
    QList<QThread *> threads;

    void record(const QString &path)
    {
        // "assets:/share/locale/<name>/LC_MESSAGES/moxarchive6_qt.qm"
        static const QString head = QStringLiteral("assets:/share/locale/");
        static const QString tail = QStringLiteral("/LC_MESSAGES/moxarchive6_qt.qm");
        QMutexLocker lock(&mutex);
        // Reduces "assets:/share/locale/de_AT/LC_MESSAGES/moxarchive6_qt.qm" to "de_AT". A path of
        // another shape is recorded with a remark, so that the comparison with the expected names
        // fails and shows it.
        if (path.startsWith(head) && path.endsWith(tail))
            names << path.mid(head.size(), path.size() - head.size() - tail.size());
        else
            names << QStringLiteral("unexpected path ") + path;
        threads << QThread::currentThread();
    }
    QStringList take()
    {
        QMutexLocker lock(&mutex);
        threads.clear();
        // Returns the names and leaves the list empty in one step, so each check sees only what
        // was tried since the last one.
        return std::exchange(names, {});
    }
};

// Returns the source text itself when no installed catalog has it, so "marker-fr" coming back
// unchanged means that no French catalog is active.
QString translated(const char *source)
{
    return QCoreApplication::translate(Context, source);
}

} // namespace

// The tests share one application and its installed translators, and Qt Test runs the slots in the
// order declared here.
class tst_MoxTranslationLoader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void assetPaths_data();
    void assetPaths();
    void installPrefix_data();
    void installPrefix();
    void loadOrder_data();
    void loadOrder();
    void unreadableCatalogSkipped();
    void languageChange();
    // Last: a load from a worker thread is a first load and adds a watcher.
    void workerThreadLoadsOnApplicationThread();

private:
    // Makes a root with catalogs for localeNames, each translating
    // "marker-<name>" to tag + ":" + name.
    QString makeRoot(const QString &tag, const QStringList &localeNames);
    // Lets the start-up watcher see the system locale change to locale, so
    // that the catalogs a test installs do not make it load once more.
    void switchLocale(const QString &locale);
    // For data rows that give the two names directly, without going through QLocale.
    void switchLocale(const MoxTranslationLoader::LocaleNames &names);

    QTemporaryDir tmp;
    Probes probes;
    // The locale hook returns this at each call, so assigning it is enough to change the locale
    // the loader sees.
    MoxTranslationLoader::LocaleNames fakeLocale;
};

// With the tag "change" and the name "de", the catalog translates "marker-de" to "change:de".
// Returns a null string if any step fails, which callers must check. An empty list of names
// creates no directory but still returns a path, one with no catalogs to find.
QString tst_MoxTranslationLoader::makeRoot(const QString &tag, const QStringList &localeNames)
{
    const QString root = tmp.filePath(tag);
    for (const QString &name : localeNames) {
        const QString dir =
            root + QStringLiteral("/share/locale/") + name + QStringLiteral("/LC_MESSAGES");
        if (!QDir().mkpath(dir))
            return QString();
        const QString ts = dir + QStringLiteral("/fixture.ts");
        if (!MoxTest::writeFile(
                ts, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS "
                    "version=\"2.1\">\n<context><name>" +
                        QByteArray(Context) + "</name>\n<message><source>marker-" + name.toUtf8() +
                        "</source><translation>" + tag.toUtf8() + ':' + name.toUtf8() +
                        "</translation></message>\n</context>\n</TS>\n"))
            return QString();
        // lrelease writes the compiled file under the name and directory layout that record()
        // expects in the loader's paths.
        if (!MoxTest::succeeded(
                MoxTest::runPeer(QStringLiteral(MOX_QT_LRELEASE),
                                 {QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
                                  dir + QStringLiteral("/moxarchive6_qt.qm")})))
            return QString();
    }
    return root;
}

// The names Qt reports for a locale.
MoxTranslationLoader::LocaleNames namesOf(const QString &locale)
{
    // The second name may differ in form or be shorter: de_AT also gives de-AT, while fr_FR gives
    // plain fr. This explains the different lengths of the expected lists.
    const QLocale l(locale);
    return {l.name(), l.bcp47Name()};
}

void tst_MoxTranslationLoader::switchLocale(const QString &locale)
{
    switchLocale(namesOf(locale));
}

void tst_MoxTranslationLoader::switchLocale(const MoxTranslationLoader::LocaleNames &names)
{
    // The order matters: the root is emptied first, so that the load set off by the event finds
    // nothing to install, and the names it tried are then thrown away. Callers set their own root
    // only after this returns.
    MoxAssets::setRootForTesting(tmp.filePath(QStringLiteral("empty")));
    fakeLocale = names;
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(qApp, &change);
    probes.take();
}

void tst_MoxTranslationLoader::initTestCase()
{
    QVERIFY(tmp.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(MOX_QT_LRELEASE)).isExecutable(),
             "Qt's lrelease is missing; ./make.sh installs qt6-tools-dev-tools");
    // Both hooks capture this and so depend on the test object outliving every load.
    MoxTranslationLoader::setProbeHookForTesting([this](const QString &p) { probes.record(p); });
    MoxTranslationLoader::setSystemLocaleForTesting([this] { return fakeLocale; });
    // Starts from the real system locale, so that putting in the hook does not in itself look like
    // a change.
    fakeLocale = namesOf(QLocale::system().name());
}

// Qt Test calls this after every test function and every data row. Installed translators are left
// in place.
void tst_MoxTranslationLoader::cleanup()
{
    MoxAssets::setRootForTesting(QString());
    probes.take();
}

void tst_MoxTranslationLoader::assetPaths_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("asset");
    QTest::addColumn<QString>("local");
    QTest::newRow("catalog") << "/opt/mox"
                             << "assets:/share/locale/de/LC_MESSAGES/x.qm"
                             << "/opt/mox/share/locale/de/LC_MESSAGES/x.qm";
    QTest::newRow("other scheme unchanged") << "/opt/mox"
                                            << ":/res/x"
                                            << ":/res/x";
    // The scheme counts only at the start of a path, not in the middle.
    QTest::newRow("plain path unchanged") << "/opt/mox"
                                          << "/tmp/assets:/x"
                                          << "/tmp/assets:/x";
}

void tst_MoxTranslationLoader::assetPaths()
{
    QFETCH(QString, root);
    QFETCH(QString, asset);
    QFETCH(QString, local);
    MoxAssets::setRootForTesting(root);
    QCOMPARE(MoxAssets::localPath(asset), local);
}

// up leads from the directory of the library to the prefix: /usr/lib/x86_64-linux-gnu and ../..
// give /usr.
void tst_MoxTranslationLoader::installPrefix_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("up");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("lib") << "/usr/local/lib/libMoxArchive.so.0"
                         << ".."
                         << "/usr/local";
    QTest::newRow("multiarch") << "/usr/lib/x86_64-linux-gnu/libMoxArchive.so.0"
                               << "../.."
                               << "/usr";
    QTest::newRow("staged") << "/tmp/stage/lib64/libMoxArchive.so"
                            << ".."
                            << "/tmp/stage";
}

void tst_MoxTranslationLoader::installPrefix()
{
    QFETCH(QString, library);
    QFETCH(QString, up);
    QFETCH(QString, prefix);
    QCOMPARE(MoxAssets::prefixForLibrary(library, up), prefix);
}

// name and bcp47Name are what the system locale reports, catalogs the ones put into the root,
// tried the exact sequence of lookups and installed those whose translations must take effect. The
// rows expect en first, then the full name, the BCP 47 name and the language, ending at the first
// hit after en.
void tst_MoxTranslationLoader::loadOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bcp47Name");
    QTest::addColumn<QStringList>("catalogs");
    QTest::addColumn<QStringList>("tried");
    QTest::addColumn<QStringList>("installed");

    const QLocale de(QStringLiteral("de_AT"));
    const QLocale pt(QStringLiteral("pt_PT"));
    const QLocale us(QStringLiteral("en_US"));
    QTest::newRow("en only") << "en"
                             << "en" << QStringList{"en", "de"} << QStringList{"en"}
                             << QStringList{"en"};
    // Qt names its English locale en_US; its BCP 47 name is plain "en".
    QTest::newRow("en_US") << us.name() << us.bcp47Name() << QStringList{"en"}
                           << QStringList{"en", "en_US", "en"} << QStringList{"en"};
    QTest::newRow("de_AT falls back to the language")
        << de.name() << de.bcp47Name() << QStringList{"en", "de"}
        << QStringList{"en", "de_AT", "de-AT", "de"} << QStringList{"en", "de"};
    QTest::newRow("full name found first")
        << de.name() << de.bcp47Name() << QStringList{"en", "de_AT", "de"}
        << QStringList{"en", "de_AT"} << QStringList{"en", "de_AT"};
    // The hit on pt-PT ends the search, so pt is not tried although its catalog exists.
    QTest::newRow("bcp47 name") << pt.name() << pt.bcp47Name() << QStringList{"pt-PT", "pt"}
                                << QStringList{"en", "pt_PT", "pt-PT"} << QStringList{"pt-PT"};
    QTest::newRow("no catalog at all")
        << pt.name() << pt.bcp47Name() << QStringList() << QStringList{"en", "pt_PT", "pt-PT", "pt"}
        << QStringList();
}

void tst_MoxTranslationLoader::loadOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, bcp47Name);
    QFETCH(QStringList, catalogs);
    QFETCH(QStringList, tried);
    QFETCH(QStringList, installed);

    // The tag becomes a directory name and part of the translated text, so spaces are replaced.
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString root = makeRoot(tag, catalogs);
    QVERIFY(!root.isNull());
    switchLocale({name, bcp47Name});
    MoxAssets::setRootForTesting(root);

    MoxTranslationLoader::load(true);
    QCOMPARE(probes.take(), tried);
    // Earlier rows installed catalogs of their own; this row's tag tells
    // what this load installed.
    for (const QString &catalog : catalogs) {
        const QByteArray marker = "marker-" + catalog.toUtf8();
        const QString ours = tag + QLatin1Char(':') + catalog;
        // In the row "full name found first", marker-de_AT must give
        // "full_name_found_first:de_AT", while marker-de must not give "full_name_found_first:de",
        // because the search ended before that catalog.
        if (installed.contains(catalog))
            QCOMPARE(translated(marker.constData()), ours);
        else
            QVERIFY(translated(marker.constData()) != ours);
    }
}

void tst_MoxTranslationLoader::unreadableCatalogSkipped()
{
    // A file that is there but is no catalog: skipped, the search goes on.
    const QString root = makeRoot(QStringLiteral("broken"), {QStringLiteral("de")});
    QVERIFY(!root.isNull());
    QVERIFY(MoxTest::writeFile(
        root + QStringLiteral("/share/locale/de_AT/LC_MESSAGES/moxarchive6_qt.qm"),
        "not a catalog"));
    switchLocale(QStringLiteral("de_AT"));
    MoxAssets::setRootForTesting(root);

    MoxTranslationLoader::load(true);
    // The list has to include the plain de after the bad de_AT file. The extra parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    QCOMPARE(probes.take(), (QStringList{"en", "de_AT", "de-AT", "de"}));
    QCOMPARE(translated("marker-de"), QStringLiteral("broken:de"));
}

void tst_MoxTranslationLoader::languageChange()
{
    const QString root =
        makeRoot(QStringLiteral("change"), {QStringLiteral("de"), QStringLiteral("fr")});
    QVERIFY(!root.isNull());
    switchLocale(QStringLiteral("de_AT"));
    MoxAssets::setRootForTesting(root);

    // The event lives on the stack and is sent several times; sendEvent() does not take ownership.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(qApp, &change);
    // switchLocale() has already shown this locale to the watcher, so an event without a change
    // must not load again. Installing a translator itself sends LanguageChange, so loading on
    // every such event would feed itself.
    QCOMPARE(probes.take(), QStringList());

    fakeLocale = namesOf(QStringLiteral("fr_FR"));
    QCoreApplication::sendEvent(qApp, &change);
    QCOMPARE(probes.take(), (QStringList{"en", "fr_FR", "fr"}));
    QCOMPARE(translated("marker-fr"), QStringLiteral("change:fr"));

    // The same event once more, now with fr_FR already loaded, must again do nothing.
    QCoreApplication::sendEvent(qApp, &change);
    QCOMPARE(probes.take(), QStringList());

    fakeLocale = namesOf(QStringLiteral("de_AT"));
    QCoreApplication::sendEvent(qApp, &change);
    QCOMPARE(probes.take(), (QStringList{"en", "de_AT", "de-AT", "de"}));
    QCOMPARE(translated("marker-de"), QStringLiteral("change:de"));
    // The French catalog was replaced, not stacked below the German one.
    QCOMPARE(translated("marker-fr"), QStringLiteral("marker-fr"));
    // This root has no en catalog, so de is the only translator that may remain as a child of the
    // application.
    QCOMPARE(qApp->findChildren<QTranslator *>().size(), 1);

    // Other events pass by.
    QEvent other(QEvent::LocaleChange);
    // The locale does differ here, so a watcher that reacted to this event type would leave names
    // in the probes.
    fakeLocale = namesOf(QStringLiteral("fr_FR"));
    QCoreApplication::sendEvent(qApp, &other);
    QCOMPARE(probes.take(), QStringList());
}

void tst_MoxTranslationLoader::workerThreadLoadsOnApplicationThread()
{
    const QString root = makeRoot(QStringLiteral("thread"), {QStringLiteral("de")});
    QVERIFY(!root.isNull());
    switchLocale(QStringLiteral("de_AT"));
    MoxAssets::setRootForTesting(root);

    // Runs the start-up routine on another thread while this one stays blocked in wait() and
    // processes no events.
    std::unique_ptr<QThread> worker(QThread::create(&MoxTranslationLoader::startUp));
    worker->start();
    QVERIFY(worker->wait(10000));
    {
        // The lock must end with this block: the load that QTRY_COMPARE waits for calls record(),
        // which takes the same mutex, and would otherwise hang.
        QMutexLocker lock(&probes.mutex);
        QVERIFY2(probes.names.isEmpty(), "the worker thread loaded the catalogs itself");
    }
    // Not loaded yet either, as the application thread has not returned to its event loop.
    QVERIFY(translated("marker-de") != QStringLiteral("thread:de"));

    // Processes events while it waits, which gives the load handed over by the worker its chance
    // to run on this thread.
    QTRY_COMPARE(translated("marker-de"), QStringLiteral("thread:de"));
    QMutexLocker lock(&probes.mutex);
    // One full sequence and nothing more: the catalogs were searched a single time.
    QCOMPARE(probes.names, (QStringList{"en", "de_AT", "de-AT", "de"}));
    for (QThread *t : std::as_const(probes.threads))
        QCOMPARE(t, qApp->thread());
}

// The tests need a QCoreApplication with an event loop but no GUI.
QTEST_GUILESS_MAIN(tst_MoxTranslationLoader)
#include "tst_moxtranslationloader.moc"
