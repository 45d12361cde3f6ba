/*
 * Checks that MoxFileName::decode turns stored bytes into text and that encode turns this text
 * back into the same bytes. The fixed rows pair byte strings with the text expected, in which a
 * byte that is not valid UTF-8 stands as a lone low surrogate. A second test draws random byte
 * strings, looks for two of them sharing one name, and encodes each new name back as well.
 */
#include "core/moxfilename_p.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

// The text of a name, "%xx" standing for the escape of byte 0xxx.
QString escaped(const char *utf8)
{
    QString text;
    const QByteArray in(utf8);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            // For "%d0" this appends 0xDC00 + 0xd0 = 0xDCD0, a low surrogate with no high one
            // before it, which valid UTF-8 cannot decode to.
            text += QChar(char16_t(0xDC00 + in.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            qsizetype end = in.indexOf('%', i);
            if (end < 0)
                end = in.size();
            text += QString::fromUtf8(in.mid(i, end - i));
            // One short of the next '%' or of the end, as the loop's own ++i adds the last step.
            i = end - 1;
        }
    }
    return text;
}

} // namespace

// Stored names and their text: UTF-8 decodes as itself, every other byte
// as its own escape, and the text encodes back to the very bytes.
class tst_MoxFileName : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void distinctBytesGiveDistinctNames();
};

void tst_MoxFileName::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("dir/file.txt") << QStringLiteral("dir/file.txt");
    QTest::newRow("utf-8") << QByteArray("gr\xc3\xbc\xc3\x9f\xe6\x96\x87")
                           << QStringLiteral("gr\u00fc\u00df\u6587");
    QTest::newRow("utf-8 beyond the BMP")
        << QByteArray("\xf0\x9f\x98\x80") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("koi8-r") << QByteArray("\xd0\xd2\xc9.txt") << escaped("%d0%d2%c9.txt");
    QTest::newRow("mixed") << QByteArray("caf\xc3\xa9-\xe9") << escaped("caf\u00e9-%e9");
    // Sequences UTF-8 forbids are bytes, not characters.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << escaped("%ed%b2%80");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << escaped("%c0%af");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << escaped("%f4%90%80%80");
    QTest::newRow("cut at the end") << QByteArray("a\xe2\x82") << escaped("a%e2%82");
    QTest::newRow("lead then ascii") << QByteArray("\xe2z") << escaped("%e2z");
}

void tst_MoxFileName::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(MoxFileName::decode(bytes), text);
    QCOMPARE(MoxFileName::encode(text), bytes);
}

void tst_MoxFileName::distinctBytesGiveDistinctNames()
{
    // The fixed seed draws the same strings on every run, so a failure can be repeated.
    QRandomGenerator random(26);
    QSet<QByteArray> stored;
    QSet<QString> decoded;
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes(1 + int(random.bounded(6)), '\0');
        for (char &c : bytes)
            c = char(random.bounded(1, 256));
        // Short strings do come twice, and a second one would find its own name in decoded and
        // fail for no reason.
        if (stored.contains(bytes))
            continue;
        stored.insert(bytes);
        const QString name = MoxFileName::decode(bytes);
        QVERIFY2(!decoded.contains(name), bytes.toHex().constData());
        decoded.insert(name);
        QCOMPARE(MoxFileName::encode(name), bytes);
    }
}

QTEST_GUILESS_MAIN(tst_MoxFileName)
#include "tst_moxfilename.moc"
