#include <QDir>
#include <QFile>
#include <QProcess>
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
    QTest::addColumn<QString>("message");
    QTest::newRow("de_DE") << "de_DE.UTF-8" << true << "Unbekannter Fehler";
    QTest::newRow("de_AT falls back to de") << "de_AT.UTF-8" << true << "Unbekannter Fehler";
    QTest::newRow("C") << "C" << true << "Unknown error";
    QTest::newRow("fr_FR, no catalog") << "fr_FR.UTF-8" << true << "Unknown error";
    QTest::newRow("de_DE, catalog not installed") << "de_DE.UTF-8" << false << "Unknown error";
}

void tst_MoxInstalledCatalog::startUp()
{
    QFETCH(QString, locale);
    QFETCH(bool, withCatalog);
    QFETCH(QString, message);

    // <prefix>/<libdir>/<library> and <prefix>/<datadir>/locale/de/..., as
    // an install lays them out.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString libDir = prefix.filePath(QStringLiteral(MOX_INSTALL_LIBDIR));
    QVERIFY(QDir().mkpath(libDir));
    QVERIFY(QFile::copy(QStringLiteral(MOX_LIBRARY_FILE),
                        libDir + QStringLiteral("/" MOX_LIBRARY_SONAME)));
    if (withCatalog) {
        const QString rel = QStringLiteral("/locale/de/LC_MESSAGES/moxarchive6_qt.qm");
        const QString catalogDir =
            QFileInfo(prefix.filePath(QStringLiteral(MOX_INSTALL_DATADIR) + rel)).path();
        QVERIFY(QDir().mkpath(catalogDir));
        QVERIFY(QFile::copy(QStringLiteral(MOX_ASSETS_DIR "/share") + rel,
                            catalogDir + QStringLiteral("/moxarchive6_qt.qm")));
    }

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), libDir);
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(MOX_PROBE), {});
    QVERIFY2(probe.waitForFinished(30000), qPrintable(probe.errorString()));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             probe.readAllStandardError().constData());
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), message);
}

QTEST_GUILESS_MAIN(tst_MoxInstalledCatalog)
#include "tst_moxinstalledcatalog.moc"
