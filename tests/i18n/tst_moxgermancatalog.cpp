#include "i18n/moxassets_p.h"

#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#ifdef MOX_HAVE_AR
#include <MoxArchive/moxar.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

#include <QBuffer>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

// Runs with a German system locale from the start, so the library's own
// start-up routine installs the German catalog of the build tree.
class tst_MoxGermanCatalog : public QObject
{
    Q_OBJECT
private slots:
    void systemLocaleIsGerman();
    void zipEmptyFile();
    void arMessages();
};

void tst_MoxGermanCatalog::systemLocaleIsGerman()
{
    QCOMPARE(QLocale::system().name(), QStringLiteral("de_DE"));
    QCOMPARE(QCoreApplication::translate("MoxArchivePrivate", "Unknown error"),
             QStringLiteral("Unbekannter Fehler"));
}

void tst_MoxGermanCatalog::zipEmptyFile()
{
#ifdef MOX_HAVE_ZIP
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("empty.zip"));
    QVERIFY(MoxTest::writeFile(path, QByteArray()));
    MoxZip zip(path);
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.errorString(),
             QStringLiteral("Ungültige ZIP-Datei. Unerwartetes Dateiende. (Fehlercode: 1)"));
#else
    QSKIP("the zip component is not part of this build");
#endif
}

void tst_MoxGermanCatalog::arMessages()
{
#ifdef MOX_HAVE_AR
    QByteArray bytes("!<arc");
    QBuffer buffer(&bytes);
    MoxAr ar(&buffer);
    QCOMPARE(ar.errorString(), QStringLiteral("Unbekannter Fehler"));
    QVERIFY(!ar.open(QIODevice::ReadOnly));
    QCOMPARE(ar.errorString(), QStringLiteral("Ungültige Hauptkennung"));
    QVERIFY(ar.close());
    QVERIFY(!ar.open(QIODevice::ReadOnly));
    QCOMPARE(ar.errorString(), QStringLiteral("Weder Dateiname noch Gerät wurde angegeben"));
#else
    QSKIP("the ar component is not part of this build");
#endif
}

int main(int argc, char **argv)
{
    // The locale reaches Qt the way a user's does: through the environment.
    qputenv("LC_ALL", "de_DE.UTF-8");
    qunsetenv("LANGUAGE");
    MoxAssets::setRootForTesting(QStringLiteral(MOX_ASSETS_DIR));
    QCoreApplication app(argc, argv);
    tst_MoxGermanCatalog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_moxgermancatalog.moc"
