/*
 * Lays out a small installation in a temporary directory, runs a probe program against the library
 * copied there and compares what it prints with the expected message. Each data row picks the
 * locale, whether the German catalog is installed and whether the probe opens an empty ZIP file. A
 * child process is needed because the dynamic linker reads its library path when a program starts.
 */
#include "peertool.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_MoxInstalledCatalog : public QObject
{
    Q_OBJECT
private slots:
    void startUp_data();
    void startUp();
};

void tst_MoxInstalledCatalog::startUp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("withCatalog");
    QTest::addColumn<bool>("openEmptyZip");
    QTest::addColumn<QString>("message");
    QTest::newRow("de_DE") << "de_DE.UTF-8" << true << false << "Unbekannter Fehler";
    // Only a de catalog is installed, so this row passes only if the search goes on from the full
    // locale name to the language.
    QTest::newRow("de_AT falls back to de")
        << "de_AT.UTF-8" << true << false << "Unbekannter Fehler";
    QTest::newRow("C") << "C" << true << false << "Unknown error";
    QTest::newRow("fr_FR, no catalog") << "fr_FR.UTF-8" << true << false << "Unknown error";
    QTest::newRow("de_DE, catalog not installed")
        << "de_DE.UTF-8" << false << false << "Unknown error";
#ifdef MOX_HAVE_ZIP
    QTest::newRow("de_DE, empty ZIP file")
        << "de_DE.UTF-8" << true << true
        << "{file} kann nicht geöffnet werden: die Datei ist leer (Ungültige ZIP-Datei. "
           "Unerwartetes Dateiende. (Fehlercode: 1))";
    QTest::newRow("C, empty ZIP file")
        << "C" << true << true
        << "Cannot open {file}: the file is empty (Invalid ZIP file. Unexpected end of file. "
           "(Error code: 1))";
#endif
}

void tst_MoxInstalledCatalog::startUp()
{
    QFETCH(QString, locale);
    QFETCH(bool, withCatalog);
    QFETCH(bool, openEmptyZip);
    QFETCH(QString, message);

    // <prefix>/<libdir>/<library> and <prefix>/share/locale/de/..., as an
    // install lays them out.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString libDir = prefix.filePath(QStringLiteral(MOX_INSTALL_LIBDIR));
    QVERIFY(QDir().mkpath(libDir));
    // Copied under its soname, the name by which the dynamic linker looks for it.
    QVERIFY(QFile::copy(QStringLiteral(MOX_LIBRARY_FILE),
                        libDir + QStringLiteral("/" MOX_LIBRARY_SONAME)));
    if (withCatalog) {
        const QString rel = QStringLiteral("/locale/de/LC_MESSAGES/moxarchive6_qt.qm");
        // path() cuts off the file name and leaves <prefix>/share/locale/de/LC_MESSAGES.
        const QString catalogDir = QFileInfo(prefix.filePath(QStringLiteral("share") + rel)).path();
        QVERIFY(QDir().mkpath(catalogDir));
        QVERIFY(QFile::copy(QStringLiteral(MOX_ASSETS_DIR "/share") + rel,
                            catalogDir + QStringLiteral("/moxarchive6_qt.qm")));
    }

    QStringList args;
    if (openEmptyZip) {
        const QString empty = prefix.filePath(QStringLiteral("empty.zip"));
        QVERIFY(MoxTest::writeFile(empty, QByteArray()));
        args << empty;
        // The temporary path is not known when the rows are built, hence the {file} marker.
        message.replace(QStringLiteral("{file}"), empty);
    }
    // LD_LIBRARY_PATH makes the probe load the copied library, so that the catalog is sought
    // relative to this prefix.
    const MoxTest::PeerRun probe = MoxTest::runPeer(
        QStringLiteral(MOX_PROBE), args, QString(), QByteArray(),
        {QStringLiteral("LD_LIBRARY_PATH=") + libDir, QStringLiteral("LC_ALL=") + locale,
         QStringLiteral("LANGUAGE"), QStringLiteral("QT_LOGGING_RULES")});
    PEER_OK(probe);
    QCOMPARE(QString::fromUtf8(probe.out), message);
}

QTEST_GUILESS_MAIN(tst_MoxInstalledCatalog)
#include "tst_moxinstalledcatalog.moc"
