/*
 * Compares three views of the library's translatable messages: a regex scan of the sources, the
 * .ts catalogs of the source tree with their compiled .qm files, and what lupdate extracts. The
 * test set-up scans the sources once and leaves the result in a member that the later tests read.
 * One test looks up every scanned message in each catalog and in its compiled form. The other
 * compares the scan with lupdate's result in both directions, then looks for catalog entries that
 * no source uses. Throughout, context and source text together identify a message.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

// A translatable text as the scan finds it. Context and source form the key of the lookups; file
// only tells the reader of a failure where to look.
struct Message
{
    QString context;
    QString source;
    // Relative to the scanned directory. If several files use the same message, only the first one
    // met is kept.
    QString file;
};

struct Translation
{
    QString text;
    // True only when the translation element carries no type attribute, so entries marked
    // unfinished, vanished or obsolete all count as not finished.
    bool finished = false;
};

// Concatenates adjacent C string literals and resolves their escapes.
QString unquote(const QString &literals)
{
    // The group takes plain characters or a backslash with its successor, so an escaped quote does
    // not end the literal.
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QString out;
    // Line breaks and indentation between the literals lie outside the matches and drop out, as
    // they do when a compiler joins the strings.
    for (const QRegularExpressionMatch &m : literal.globalMatch(literals)) {
        const QString body = m.captured(1);
        for (int i = 0; i < body.size(); ++i) {
            QChar c = body.at(i);
            // A backslash consumes the next character: n and t become control characters, others
            // stand for themselves. The literals "a\n" "b" come out as a, a line break and b.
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

// The source with its comments blanked out, line breaks kept, so that a
// commented call is not taken for one and lines keep their numbers.
QString withoutComments(const QString &text)
{
    // Characters are overwritten one for one and never removed, so offsets keep their meaning as
    // well.
    QString out = text;
    enum { Code, String, Char, LineComment, BlockComment } state = Code;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        const QChar next = i + 1 < out.size() ? out.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == u'"')
                state = String;
            else if (c == u'\'')
                state = Char;
            else if (c == u'/' && next == u'/')
                state = LineComment;
            else if (c == u'/' && next == u'*')
                state = BlockComment;
            break;
        case String:
        case Char:
            // Steps over the escaped character, so that \" does not end a string. Tracking
            // literals at all is what keeps a // inside a string from being blanked as a comment.
            if (c == u'\\')
                ++i;
            else if (c == (state == String ? u'"' : u'\''))
                state = Code;
            break;
        case LineComment:
            if (c == u'\n')
                state = Code;
            break;
        case BlockComment:
            // Both characters of the end marker are blanked here, because the state is Code again
            // by the time the general blanking below is reached.
            if (c == u'*' && next == u'/') {
                out[i] = out[i + 1] = u' ';
                ++i;
                state = Code;
            }
            break;
        }
        // Runs after the switch, so the slash that opens a comment is blanked in the same round
        // that recognises it. Line breaks are spared because scanSources() counts them and
        // enclosingClass() splits at them.
        if ((state == LineComment || state == BlockComment) && out.at(i) != u'\n')
            out[i] = u' ';
    }
    return out;
}

// The class whose member (or inline member, in a class body) holds the code
// at offset: the last line before it that starts in the first column and
// opens a definition, as clang-format lays them out. Empty for a free
// function.
QString enclosingClass(const QString &text, qsizetype offset)
{
    static const QRegularExpression classHead(
        QStringLiteral("^(?:class|struct)\\s+(?:\\w+_EXPORT\\s+)?(\\w+)"));
    // The parenthesis must follow the member name, so a qualified return type is passed over:
    // "QIODevice::OpenMode MoxTar::mode(" yields MoxTar.
    static const QRegularExpression memberHead(QStringLiteral("(\\w+)::~?\\w+\\s*\\("));
    // Starts at the line break before the call, so the line of the call itself is not considered.
    qsizetype end = text.lastIndexOf(u'\n', offset);
    // end has to stay above 0: at 0 the search below would start from -1, which lastIndexOf()
    // takes as the last character of the text, and the walk would begin again at the bottom.
    while (end > 0) {
        const qsizetype begin = text.lastIndexOf(u'\n', end - 1) + 1;
        const QString line = text.mid(begin, end - begin);
        end = begin - 1;
        // None of these lines opens a definition: indented ones belong to a body, and those ending
        // in a semicolon are declarations.
        if (line.isEmpty() || line.at(0).isSpace() || line.startsWith(u'}') ||
            line.startsWith(u'{') || line.startsWith(u'#') ||
            line.startsWith(QLatin1String("namespace")) ||
            line.startsWith(QLatin1String("using")) || line.trimmed().endsWith(u';'))
            continue;
        if (const QRegularExpressionMatch m = classHead.match(line); m.hasMatch())
            return m.captured(1);
        // The first line not skipped decides. Walking on past the head of a free function would
        // return the class of some unrelated definition above it.
        const QRegularExpressionMatch m = memberHead.match(line);
        return m.hasMatch() ? m.captured(1) : QString();
    }
    return QString();
}

// The library translates through QCoreApplication::translate("Context",
// "text"), QT_TRANSLATE_NOOP("Context", "text"), or the tr() of a class that
// declares Q_DECLARE_TR_FUNCTIONS(Context): tr("text") in its members,
// Class::tr("text") elsewhere. These are the forms lupdate attributes; a
// Q_OBJECT class would translate under its own name.
QList<Message> scanSources(const QString &srcDir, QStringList &problems)
{
    // Takes all adjacent literals in one capture, so a message split over several source lines
    // arrives whole and unquote() can join it.
    const QString lits = QStringLiteral("((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)");
    const QRegularExpression fileHelper(
        QStringLiteral("QString\\s+tr\\s*\\(\\s*const\\s+char\\s*\\*"));
    // The Q_OBJECT branch captures nothing; the empty group later makes the class name itself the
    // context.
    const QRegularExpression declaration(
        QStringLiteral("Q_DECLARE_TR_FUNCTIONS\\s*\\(\\s*(\\w+)\\s*\\)|\\bQ_OBJECT\\b"));
    // The head must reach an opening brace without a semicolon or parenthesis on the way, which
    // rules out forward declarations such as "class MoxTar;".
    const QRegularExpression classStart(
        QStringLiteral("(?:^|\\n)(?:class|struct)\\s+(?:\\w+_EXPORT\\s+)?(\\w+)\\b[^;{()]*\\{"));
    const QRegularExpression direct(
        QStringLiteral(
            "(?:QCoreApplication::translate|QT_TRANSLATE_NOOP)\\s*\\(\\s*\"(\\w+)\"\\s*,\\s*") +
        lits);
    // The lookbehind refuses names that merely end in tr and calls made through . or ->. The
    // second group holds the opening quote if there is one, so it is empty for a call like
    // tr(text).
    const QRegularExpression trCall(QStringLiteral("(?<![\\w.>])(?:(\\w+)::)?tr\\s*\\(\\s*(\"?)"));
    const QRegularExpression literals(lits);

    // Every file first: the classes and their contexts come from headers.
    QHash<QString, QString> sources;
    QDirIterator it(srcDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            // An unreadable file counts as a problem and fails the set-up; otherwise its messages
            // would be missing from the comparison unnoticed.
            problems << QStringLiteral("cannot read ") + path;
            continue;
        }
        sources.insert(QDir(srcDir).relativeFilePath(path),
                       withoutComments(QString::fromUtf8(f.readAll())));
    }
    QHash<QString, QString> contextOf;
    for (auto file = sources.cbegin(); file != sources.cend(); ++file) {
        for (const QRegularExpressionMatch &m : declaration.globalMatch(file.value())) {
            QString owner;
            // The matches come in text order, so the last class head before the declaration is
            // taken as its owner.
            for (const QRegularExpressionMatch &c : classStart.globalMatch(file.value())) {
                if (c.capturedStart() > m.capturedStart())
                    break;
                owner = c.captured(1);
            }
            if (owner.isEmpty()) {
                problems << QStringLiteral("%1: %2 outside a class").arg(file.key(), m.captured());
                continue;
            }
            contextOf.insert(owner, m.captured(1).isEmpty() ? owner : m.captured(1));
        }
    }

    QList<Message> out;
    QSet<QPair<QString, QString>> seen;
    // Keeps one entry for each pair of context and source, because catalogs hold a message once
    // however often the code uses it.
    auto add = [&](const QString &context, const QString &source, const QString &file) {
        if (!seen.contains({context, source})) {
            seen.insert({context, source});
            out.append({context, source, file});
        }
    };
    for (auto file = sources.cbegin(); file != sources.cend(); ++file) {
        const QString &text = file.value();
        if (fileHelper.match(text).hasMatch())
            problems << QStringLiteral("%1 defines a tr() helper of its own, which lupdate cannot "
                                       "attribute; declare Q_DECLARE_TR_FUNCTIONS in a class")
                            .arg(file.key());
        for (const QRegularExpressionMatch &m : direct.globalMatch(text))
            add(m.captured(1), unquote(m.captured(2)), file.key());
        for (const QRegularExpressionMatch &m : trCall.globalMatch(text)) {
            // Counting line breaks gives the true line number only because withoutComments() kept
            // every one of them.
            const qsizetype line = text.left(m.capturedStart()).count(u'\n') + 1;
            const QString where = QStringLiteral("%1:%2").arg(file.key()).arg(line);
            if (m.captured(2).isEmpty()) {
                problems << where + QStringLiteral(": tr() of something other than a literal");
                continue;
            }
            const QString owner =
                m.captured(1).isEmpty() ? enclosingClass(text, m.capturedStart()) : m.captured(1);
            const QString context = contextOf.value(owner);
            // capturedEnd(2) lies just behind the opening quote, so one less is the quote itself.
            // Anchoring there keeps a later literal in the file from being taken for the argument.
            const QRegularExpressionMatch source =
                literals.match(text, m.capturedEnd(2) - 1, QRegularExpression::NormalMatch,
                               QRegularExpression::AnchorAtOffsetMatchOption);
            // Empty for a class without a declaration as well as for a free function, whose owner
            // is empty. Both are reported, not filed under a guessed context.
            if (context.isEmpty()) {
                problems << where + QStringLiteral(": tr() in %1, which declares no tr functions")
                                        .arg(owner.isEmpty() ? QStringLiteral("a free function")
                                                             : owner);
                continue;
            }
            add(context, unquote(source.captured(1)), file.key());
        }
    }
    return out;
}

// Flattens a .ts file into a table keyed by context and source. error is written only on failure,
// so callers pass in an empty string and test it afterwards; a table returned along with an error
// may be partial.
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
            // Relies on the element order of .ts files: the name precedes the messages of its
            // context and each source precedes its translation, so both parts of the key are set
            // when a translation is met.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            translation.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            // readElementText() raises an error on child elements, so a plural entry with
            // numerusform children makes the whole read fail.
            translation.text = xml.readElementText();
            out.insert({context, source}, translation);
        }
    }
    if (xml.hasError())
        error = xml.errorString();
    return out;
}

// Returns a set, so a translation may reorder or repeat markers: "%2 in %1" matches "%1: %2". A
// missing marker, an extra one, or %L1 in place of %1 makes the sets differ.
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
    // The arg() overload with three strings fills the markers in one pass, so a %1 inside the
    // message text is left alone. Escaping the source lets the line be pasted into a .ts file.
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
    void lupdateFindsTheSameMessages();

private:
    QList<Message> messages;
};

// Runs before the other tests and fills messages for them. If it fails, Qt Test skips the rest, so
// they do not run against an incomplete scan.
void tst_MoxCatalogCoverage::initTestCase()
{
    QStringList problems;
    messages = scanSources(QStringLiteral(MOX_SOURCE_DIR "/src"), problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The scan must see the library's messages at all, in each form: direct,
    // Class::tr() and tr() in a member.
    bool sawDirect = false, sawQualified = false, sawMember = false;
    // The flags gather over the whole list, since the three sample messages can stand anywhere in
    // it.
    for (const Message &m : std::as_const(messages)) {
        sawDirect |= m.context == QLatin1String("MoxArchivePrivate") &&
                     m.source == QLatin1String("Unknown error");
        sawQualified |= m.context == QLatin1String("MoxArchive") &&
                        m.source == QLatin1String("Archive already closed");
        sawMember |= m.context == QLatin1String("MoxTar") &&
                     m.source == QLatin1String("Could not read tar header");
    }
    QVERIFY(sawDirect);
    QVERIFY(sawQualified);
    QVERIFY(sawMember);
}

void tst_MoxCatalogCoverage::catalog_data()
{
    QTest::addColumn<QString>("tsFile");
    QTest::addColumn<QString>("locale");
    const QDir dir(QStringLiteral(MOX_SOURCE_DIR "/translations"));
    const QStringList files = dir.entryList({QStringLiteral("moxarchive6_qt_*.ts")}, QDir::Files);
    // Without this check an empty directory would produce no rows, and catalog() would have
    // nothing to test.
    QVERIFY2(files.contains(QStringLiteral("moxarchive6_qt_de.ts")),
             "the German catalog is missing");
    for (const QString &name : files) {
        // The prefix "moxarchive6_qt_" has 15 characters and ".ts" has 3: for
        // moxarchive6_qt_de.ts, 20 characters long, this takes 2 from position 15, "de".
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

    // Collected over all messages before any check, so that one run names every message of a kind
    // and not just the first.
    QStringList missing, unfinished, wrongMarkers, notCompiled;
    for (const Message &m : std::as_const(messages)) {
        const auto it = entries.constFind({m.context, m.source});
        if (it == entries.cend()) {
            missing << tsEntry(m);
            continue;
        }
        // The test for empty text also serves the comparison below: translate() returns an empty
        // string for an unknown message, which would equal an empty translation.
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

// lupdate, the tool that makes catalogs, must find the same messages in the
// same contexts as the scan: else a translator's catalog would file them
// where the library never looks them up. And a catalog holds no message the
// sources have dropped.
void tst_MoxCatalogCoverage::lupdateFindsTheSameMessages()
{
#ifndef MOX_QT_LUPDATE
    QSKIP("Qt's lupdate is not installed");
#else
    const QString lupdate = QStringLiteral(MOX_QT_LUPDATE);
    // The path was set when the build was configured; the tool may be gone by the time the test
    // runs.
    if (!QFileInfo(lupdate).isExecutable())
        QSKIP("Qt's lupdate is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("sources.ts"));
    const QString root = QStringLiteral(MOX_SOURCE_DIR);
    QProcess process;
    // -silent leaves out the progress report, so that whatever arrives on standard error can be
    // treated as a warning. The result goes to a fresh file in a temporary directory, and the
    // project's own catalogs stay untouched.
    process.start(lupdate, {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"),
                            QStringLiteral("-locations"), QStringLiteral("none"),
                            QStringLiteral("-I"), root + QStringLiteral("/src"),
                            QStringLiteral("-I"), root + QStringLiteral("/include"),
                            root + QStringLiteral("/src"), QStringLiteral("-ts"), ts});
    QVERIFY2(process.waitForFinished(120000), qPrintable(process.errorString()));
    const QString warnings = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QCOMPARE(process.exitCode(), 0);
    // "tr() cannot be called without context", "Class lacks Q_OBJECT macro"
    // and the like: calls lupdate files under a guessed context.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings));

    QString error;
    // The translations in this new file are empty; only its keys are used from here on.
    const auto found = readCatalog(ts, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QSet<QPair<QString, QString>> scanned;
    for (const Message &m : std::as_const(messages))
        scanned.insert({m.context, m.source});
    QStringList onlyLupdate, onlyScan;
    // Both directions are needed: a message filed under the wrong context shows up once in each
    // list.
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (!scanned.contains(it.key()))
            onlyLupdate << it.key().first + QLatin1String(": ") + it.key().second;
    }
    for (const Message &m : std::as_const(messages)) {
        if (!found.contains({m.context, m.source}))
            onlyScan << m.context + QLatin1String(": ") + m.source + QLatin1String("  (") + m.file +
                            QLatin1Char(')');
    }
    QVERIFY2(onlyScan.isEmpty(), qPrintable(QStringLiteral("lupdate misses or misfiles:\n") +
                                            onlyScan.join(QLatin1Char('\n'))));
    QVERIFY2(onlyLupdate.isEmpty(), qPrintable(QStringLiteral("only lupdate finds:\n") +
                                               onlyLupdate.join(QLatin1Char('\n'))));

    // At this point scan and lupdate agree, so found can stand for the sources. Entries of any
    // type are checked, those marked vanished or obsolete included.
    const QDir translations(root + QStringLiteral("/translations"));
    const QStringList catalogs =
        translations.entryList({QStringLiteral("moxarchive6_qt_*.ts")}, QDir::Files);
    for (const QString &name : catalogs) {
        const auto entries = readCatalog(translations.filePath(name), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList unused;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (!found.contains(it.key()))
                unused << it.key().first + QLatin1String(": ") + it.key().second;
        }
        QVERIFY2(
            unused.isEmpty(),
            qPrintable(QStringLiteral("%1 holds messages the sources no longer have:\n").arg(name) +
                       unused.join(QLatin1Char('\n'))));
    }
#endif
}

// Supplies a main() with a QCoreApplication and no GUI. The .moc file is included because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_MoxCatalogCoverage)
#include "tst_moxcatalogcoverage.moc"
