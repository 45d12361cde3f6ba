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

#include <memory>

// Runs with a German system locale from the start, so the library's own
// start-up routine installs the German catalog of the build tree.
class tst_MoxGermanCatalog : public QObject
{
    Q_OBJECT
private slots:
    void systemLocaleIsGerman();
    void zipEmptyFile();
    void zipMemberDeviceMessages();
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
             QStringLiteral("%1 kann nicht geöffnet werden: die Datei ist leer (Ungültige "
                            "ZIP-Datei. Unerwartetes Dateiende. (Fehlercode: 1))")
                 .arg(path));
#else
    QSKIP("the zip component is not part of this build");
#endif
}

// The device of a member is a QObject: its messages must still be looked up
// under the format's context, not under the class name.
void tst_MoxGermanCatalog::zipMemberDeviceMessages()
{
#ifdef MOX_HAVE_ZIP
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    {
        MoxZip zip(&buffer);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("a.txt"), QByteArray(100, 'a')));
        QVERIFY(zip.close());
    }
    // The recorded size, 22 bytes into the local and 24 into the central
    // header, says 50 where 100 bytes decode.
    QByteArray bytes = buffer.data();
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    QVERIFY(bytes.startsWith("PK\x03\x04") && central > 0);
    bytes[22] = bytes[central + 24] = 50;
    QBuffer damaged(&bytes);
    MoxZip zip(&damaged);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const MoxArchiveFile *file = zip.directory()->file(QStringLiteral("a.txt"));
    QVERIFY(file);
    const std::unique_ptr<QIODevice> dev(file->createDevice());
    QVERIFY(dev);
    char data[100];
    QCOMPARE(dev->read(data, sizeof data), qint64(-1));
    QCOMPARE(dev->errorString(),
             QStringLiteral("Der Inhalt von a.txt ist länger als die 50 Bytes, die das Archiv "
                            "verzeichnet"));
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
    QVERIFY(!ar.isOpen());
    QTest::ignoreMessage(QtWarningMsg, "MoxArchive: Null device specified");
    MoxAr none(static_cast<QIODevice *>(nullptr));
    QVERIFY(!none.open(QIODevice::ReadOnly));
    QCOMPARE(none.errorString(), QStringLiteral("Weder Dateiname noch Gerät wurde angegeben"));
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
