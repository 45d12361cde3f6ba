#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

struct Message
{
    QString context;
    QString source;
    QString file;
};

struct Translation
{
    QString text;
    bool finished = false;
};

// Concatenates adjacent C string literals and resolves their escapes.
QString unquote(const QString &literals)
{
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QString out;
    for (const QRegularExpressionMatch &m : literal.globalMatch(literals)) {
        const QString body = m.captured(1);
        for (int i = 0; i < body.size(); ++i) {
            QChar c = body.at(i);
            if (c == QLatin1Char('\\') && i + 1 < body.size()) {
                c = body.at(++i);
                if (c == QLatin1Char('n'))
                    c = QLatin1Char('\n');
                else if (c == QLatin1Char('t'))
                    c = QLatin1Char('\t');
            }
            out += c;
        }
    }
    return out;
}

// The library translates through QCoreApplication::translate("Context",
// "text"), QT_TRANSLATE_NOOP("Context", "text"), or a file-local helper
// `QString tr(const char *text) { return QCoreApplication::translate("Context", text); }`
// called as tr("text").
QList<Message> scanSources(const QString &srcDir, QStringList &problems)
{
    const QString lits = QStringLiteral("((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)");
    const QRegularExpression helper(QStringLiteral(
        "QString\\s+tr\\s*\\(\\s*const\\s+char\\s*\\*\\s*(\\w+)\\s*\\)\\s*\\{\\s*return\\s+"
        "QCoreApplication::translate\\s*\\(\\s*\"(\\w+)\"\\s*,\\s*\\1\\s*\\)"));
    const QRegularExpression direct(
        QStringLiteral(
            "(?:QCoreApplication::translate|QT_TRANSLATE_NOOP)\\s*\\(\\s*\"(\\w+)\"\\s*,\\s*") +
        lits);
    const QRegularExpression trCall(QStringLiteral("(?<![\\w:.>])tr\\s*\\(\\s*") + lits);

    QList<Message> out;
    QSet<QPair<QString, QString>> seen;
    auto add = [&](const QString &context, const QString &source, const QString &file) {
        if (!seen.contains({context, source})) {
            seen.insert({context, source});
            out.append({context, source, file});
        }
    };
    QDirIterator it(srcDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("cannot read ") + path;
            continue;
        }
        const QString text = QString::fromUtf8(f.readAll());
        const QString file = QDir(srcDir).relativeFilePath(path);
        for (const QRegularExpressionMatch &m : direct.globalMatch(text))
            add(m.captured(1), unquote(m.captured(2)), file);
        const QRegularExpressionMatch h = helper.match(text);
        for (const QRegularExpressionMatch &m : trCall.globalMatch(text)) {
            if (!h.hasMatch()) {
                problems << QStringLiteral("%1 calls tr(\"%2\") without a tr() helper naming "
                                           "its context")
                                .arg(file, unquote(m.captured(1)));
                continue;
            }
            add(h.captured(2), unquote(m.captured(1)), file);
        }
    }
    return out;
}

QHash<QPair<QString, QString>, Translation> readCatalog(const QString &tsFile, QString &error)
{
    QHash<QPair<QString, QString>, Translation> out;
    QFile f(tsFile);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return out;
    }
    QXmlStreamReader xml(&f);
    QString context, source;
    Translation translation;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            translation.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            translation.text = xml.readElementText();
            out.insert({context, source}, translation);
        }
    }
    if (xml.hasError())
        error = xml.errorString();
    return out;
}

QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("%L?\\d+"));
    QSet<QString> out;
    for (const QRegularExpressionMatch &m : marker.globalMatch(text))
        out << m.captured();
    return out;
}

QString tsEntry(const Message &m)
{
    return QStringLiteral("<context><name>%1</name> <message><source>%2</source>"
                          "<translation>...</translation></message></context>  (%3)")
        .arg(m.context, m.source.toHtmlEscaped(), m.file);
}

} // namespace

class tst_MoxCatalogCoverage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void catalog_data();
    void catalog();

private:
    QList<Message> messages;
};

void tst_MoxCatalogCoverage::initTestCase()
{
    QStringList problems;
    messages = scanSources(QStringLiteral(MOX_SOURCE_DIR "/src"), problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The scan must see the library's messages at all, in both forms.
    bool sawDirect = false, sawHelper = false;
    for (const Message &m : std::as_const(messages)) {
        sawDirect |= m.context == QLatin1String("MoxArchivePrivate") &&
                     m.source == QLatin1String("Unknown error");
        sawHelper |= m.context == QLatin1String("MoxArchive") &&
                     m.source == QLatin1String("Archive already closed");
    }
    QVERIFY(sawDirect);
    QVERIFY(sawHelper);
}

void tst_MoxCatalogCoverage::catalog_data()
{
    QTest::addColumn<QString>("tsFile");
    QTest::addColumn<QString>("locale");
    const QDir dir(QStringLiteral(MOX_SOURCE_DIR "/translations"));
    const QStringList files = dir.entryList({QStringLiteral("moxarchive6_qt_*.ts")}, QDir::Files);
    QVERIFY2(files.contains(QStringLiteral("moxarchive6_qt_de.ts")),
             "the German catalog is missing");
    for (const QString &name : files) {
        const QString locale = name.mid(15, name.size() - 15 - 3);
        QTest::newRow(qPrintable(locale)) << dir.filePath(name) << locale;
    }
}

void tst_MoxCatalogCoverage::catalog()
{
    QFETCH(QString, tsFile);
    QFETCH(QString, locale);

    QString error;
    const auto entries = readCatalog(tsFile, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QTranslator compiled;
    QVERIFY2(compiled.load(QStringLiteral(MOX_ASSETS_DIR "/share/locale/") + locale +
                           QStringLiteral("/LC_MESSAGES/moxarchive6_qt.qm")),
             "the compiled catalog is missing from the build tree");

    QStringList missing, unfinished, wrongMarkers, notCompiled;
    for (const Message &m : std::as_const(messages)) {
        const auto it = entries.constFind({m.context, m.source});
        if (it == entries.cend()) {
            missing << tsEntry(m);
            continue;
        }
        if (!it->finished || it->text.isEmpty()) {
            unfinished << m.context + QLatin1String(": ") + m.source;
            continue;
        }
        if (placeholders(it->text) != placeholders(m.source))
            wrongMarkers << m.context + QLatin1String(": ") + m.source + QLatin1String(" -> ") +
                                it->text;
        if (compiled.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()) !=
            it->text)
            notCompiled << m.context + QLatin1String(": ") + m.source;
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("messages without an entry in %1:\n").arg(tsFile) +
                        missing.join(QLatin1Char('\n'))));
    QVERIFY2(unfinished.isEmpty(),
             qPrintable(QStringLiteral("untranslated:\n") + unfinished.join(QLatin1Char('\n'))));
    QVERIFY2(wrongMarkers.isEmpty(), qPrintable(QStringLiteral("placeholders differ:\n") +
                                                wrongMarkers.join(QLatin1Char('\n'))));
    QVERIFY2(notCompiled.isEmpty(), qPrintable(QStringLiteral("not in the compiled catalog:\n") +
                                               notCompiled.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_MoxCatalogCoverage)
#include "tst_moxcatalogcoverage.moc"
