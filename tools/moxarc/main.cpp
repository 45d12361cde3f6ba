// moxarc: lists, extracts, creates and tests archives with MoxArchive.

#include "commands.h"
#include "formats.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// Builds the help text, with the %1 in its Formats line filled from Formats::describe(). arg()
// looks for place markers, so another percent sign followed by a digit in this text could be taken
// for one. The level range and the status 2 stated here are set in parse() and usageError(), and
// change together with them.
QString usage()
{
    return QStringLiteral(
               "Usage: moxarc COMMAND [OPTIONS] ARCHIVE [PATH...]\n"
               "\n"
               "Commands:\n"
               "  list ARCHIVE               list the entries (-l: mode, owner, size, date)\n"
               "  extract ARCHIVE [PATH...]  extract everything, or only the given paths\n"
               "  create ARCHIVE PATH...     create ARCHIVE from local files and directories\n"
               "  cat ARCHIVE PATH           write a file's contents to standard output\n"
               "  test ARCHIVE               read every file; exit status 1 on any failure\n"
               "  (short names: t and ls for list, x for extract, c for create)\n"
               "\n"
               "Options:\n"
               "  -l, --long                 long listing\n"
               "  -C, --directory DIR        extract into DIR (default: the current directory)\n"
               "  -m, --no-times             extract: do not restore modification times\n"
               "                             (files get the time of the extraction)\n"
               "  --same-owner               extract: restore owners and groups, by name\n"
               "                             where the system knows it (root only)\n"
               "  --format FORMAT            the archive's format, instead of finding it from\n"
               "                             the file's name or content\n"
               "  --threads N                compress and decompress on N threads (default\n"
               "                             0: one per core; 1 works as a single thread\n"
               "                             does; the output is the same for any N)\n"
               "  -0 ... -9, --level N       create: the compression level, 0 fastest to 9\n"
               "                             smallest (default: each format's own). gzip\n"
               "                             and ZIP: zlib's level, ZIP -0 storing the\n"
               "                             files; bzip2: the block size, 1 to 9 (no 0);\n"
               "                             xz and 7z: the xz preset; zstd: 0 to 9 are\n"
               "                             zstd's -1, 1, 2, 3, 5, 7, 9, 12, 15 and 19\n"
               "  --no-permissions           extract: give files and directories the\n"
               "                             permissions of new ones (0666, 0777) masked by\n"
               "                             the umask, not the recorded ones\n"
               "  -k, --keep-old-files       extract: keep files already on disk (each named\n"
               "                             on standard error) instead of replacing them\n"
               "  --strip-components N       extract: drop N leading components of each name;\n"
               "                             members with no more components are skipped\n"
               "  --exclude PATTERN          create, extract: leave out the paths PATTERN (a\n"
               "                             shell pattern; repeatable) matches, as GNU tar:\n"
               "                             tried on the whole path and on it from each\n"
               "                             component on, \"*\" matching \"/\" too; a directory\n"
               "                             left out takes what is below it along\n"
               "  -v, --verbose              each path as it is added or extracted (on\n"
               "                             standard error when the archive goes to\n"
               "                             standard output), and the library's warnings\n"
               "  -q, --quiet                no warnings (renamed or kept files, names\n"
               "                             changed to stay below the folder)\n"
               "  -h, --help                 show this help and exit\n"
               "  --version                  show the version and exit\n"
               "\n"
               "Formats: %1\n"
               "\n"
               "ARCHIVE \"-\" is standard input (list, extract, test, cat; any format, found\n"
               "from the content) or standard output (create; tar unless --format says).\n"
               "\n"
               "Extract replaces files on disk, as tar does, unless -k; a directory is not\n"
               "replaced by a file, nor a file by a directory (exit status 1). Names\n"
               "with a leading \"/\" or \"..\" components stay below the folder, said once.\n"
               "\n"
               "Extracted files and directories get the permissions the archive records,\n"
               "masked by the umask (setuid, setgid and sticky bits left out; new files'\n"
               "permissions with --no-permissions), and its\n"
               "modification times unless -m is given.\n"
               "\n"
               "Exit status: 0 on success, 1 when something failed (list, extract and test\n"
               "also fail on an archive cut short, after the members before the cut),\n"
               "2 on bad usage.\n")
        .arg(Formats::describe());
}

// Prints the message, when there is one, then the whole help text on standard error, which leaves
// standard output free for an archive or a file's contents. main() returns the result as the exit
// status.
int usageError(const QString &message)
{
    if (!message.isEmpty())
        Commands::error(message);
    fputs(qPrintable(usage()), stderr);
    return 2;
}

// The full name of a command given by the short name tar and ls users type.
QString commandName(const QString &given)
{
    static const struct
    {
        const char *shortName;
        const char *name;
    } shortNames[] = {{"x", "extract"}, {"t", "list"}, {"ls", "list"}, {"c", "create"}};
    for (const auto &s : shortNames) {
        if (given == QLatin1String(s.shortName))
            return QLatin1String(s.name);
    }
    // Full names and unknown ones come back unchanged; parse() turns the unknown ones down.
    return given;
}

// What parse() makes of the command line. With help or version set, the command and archive are
// not filled in; with an error, options may be filled only in part, so main() looks at these
// before it runs a command.
struct Parsed
{
    Options options;
    bool help = false;
    bool version = false;
    bool verbose = false;
    QString error;
};

// Sorts the arguments in one pass, then checks the result as a whole. Options may stand anywhere
// among the positional arguments, so whether an option suits the command is decided after the
// loop. For "moxarc x a.tar -C out dir" the positional list becomes x, a.tar, dir, which gives the
// command extract, the archive a.tar, the directory out and one path, dir.
Parsed parse(const QStringList &args)
{
    Parsed parsed;
    Options &o = parsed.options;
    QStringList positional;
    bool optionsEnded = false;
    // Index 0 is the program's name. value() may advance i as well, to step over an argument it
    // has used.
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // A lone "-" is kept as a positional argument, since as ARCHIVE it stands for standard
        // input or output. After "--" whatever follows is positional, so "create a.tar -- -x"
        // passes -x as a path.
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            positional << arg;
            continue;
        }
        // The value of an option: attached ("--format=zip", "-Cdir") or next.
        const auto value = [&](const QString &attached, QString *out) {
            if (!attached.isEmpty()) {
                *out = attached;
                return true;
            }
            // The next argument is taken whatever it looks like, so "--exclude -x" has the pattern
            // -x; only the end of the list is an error.
            if (i + 1 >= args.size()) {
                parsed.error = QStringLiteral("option %1 needs a value").arg(arg);
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            parsed.help = true;
        } else if (arg == QLatin1String("--version")) {
            parsed.version = true;
        } else if (arg == QLatin1String("-v") || arg == QLatin1String("--verbose")) {
            // Kept twice: main() reads this one for the log filter, while the one in options is
            // checked against -q below and goes on to the command.
            parsed.verbose = true;
            o.verbose = true;
        } else if (arg == QLatin1String("-q") || arg == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (arg == QLatin1String("-k") || arg == QLatin1String("--keep-old-files")) {
            o.keepOldFiles = true;
        } else if (arg == QLatin1String("-l") || arg == QLatin1String("--long")) {
            o.longListing = true;
        } else if (arg == QLatin1String("-m") || arg == QLatin1String("--no-times")) {
            o.noTimes = true;
        } else if (arg == QLatin1String("--same-owner")) {
            o.sameOwner = true;
        } else if (arg == QLatin1String("--no-permissions")) {
            o.noPermissions = true;
        } else if (arg.startsWith(QLatin1String("-C"))) {
            // mid(2) drops the "-C": "-Cout" gives out, and a lone "-C" leaves an empty string,
            // which makes value() use the next argument.
            if (!value(arg.mid(2), &o.directory))
                return parsed;
        } else if (arg == QLatin1String("--directory") ||
                   arg.startsWith(QLatin1String("--directory="))) {
            // The number passed to mid() is the length of the name with its "=", 12 for
            // "--directory=". The other long options do the same with their own lengths, so a
            // renamed option needs a new number.
            if (!value(arg.mid(12), &o.directory))
                return parsed;
        } else if (arg == QLatin1String("--format") || arg.startsWith(QLatin1String("--format="))) {
            if (!value(arg.mid(9), &o.format))
                return parsed;
        } else if (arg == QLatin1String("--threads") ||
                   arg.startsWith(QLatin1String("--threads="))) {
            QString count;
            if (!value(arg.mid(10), &count))
                return parsed;
            bool ok = false;
            // toInt() gives 0 for text that is no number or does not fit an int, and 0 is a valid
            // count here, so ok is what tells "0" from "4x".
            o.threads = count.toInt(&ok);
            if (!ok || o.threads < 0) {
                parsed.error =
                    QStringLiteral("--threads needs a count of 0 or more, not %1").arg(count);
                return parsed;
            }
        } else if (arg.size() == 2 && arg.at(1).isDigit()) {
            // Two characters only, so "-9" is level 9 while "-10" ends as an unknown option. A
            // later level replaces an earlier one, whichever way it is spelled.
            o.level = arg.at(1).digitValue();
        } else if (arg == QLatin1String("--level") || arg.startsWith(QLatin1String("--level="))) {
            QString level;
            if (!value(arg.mid(8), &level))
                return parsed;
            bool ok = false;
            o.level = level.toInt(&ok);
            if (!ok || o.level < 0 || o.level > 9) {
                parsed.error =
                    QStringLiteral("--level needs a level from 0 to 9, not %1").arg(level);
                return parsed;
            }
        } else if (arg == QLatin1String("--exclude") ||
                   arg.startsWith(QLatin1String("--exclude="))) {
            QString pattern;
            if (!value(arg.mid(10), &pattern))
                return parsed;
            // Patterns add up over repeated options, where the options with a single value keep
            // the last one given.
            o.excludes << pattern;
        } else if (arg == QLatin1String("--strip-components") ||
                   arg.startsWith(QLatin1String("--strip-components="))) {
            QString count;
            if (!value(arg.mid(19), &count))
                return parsed;
            bool ok = false;
            // A count of 0 is accepted with any command, because the check against the command
            // below treats it as not given.
            o.stripComponents = count.toInt(&ok);
            if (!ok || o.stripComponents < 0) {
                parsed.error =
                    QStringLiteral("--strip-components needs a count, not %1").arg(count);
                return parsed;
            }
        } else {
            // Joined short options end here too: "-lv" matches none of the tests above, so it is
            // refused rather than split.
            parsed.error = QStringLiteral("unknown option %1").arg(arg);
            return parsed;
        }
    }
    // Help and version need no command, so "moxarc --help" must leave before the checks below.
    // main() looks at both before the error: "--help --bogus" prints the help with status 0, while
    // "--bogus --help" stops at its first argument and ends with status 2.
    if (parsed.help || parsed.version)
        return parsed;

    if (positional.isEmpty()) {
        parsed.error = QStringLiteral("no command given");
        return parsed;
    }
    // The order of these steps gives the positional arguments their meaning: command, archive,
    // then paths. A missing archive is reported below.
    o.command = commandName(positional.takeFirst());
    if (!positional.isEmpty())
        o.archive = positional.takeFirst();
    o.paths = positional;

    const QString &c = o.command;
    // The short names are already resolved, so the full ones are enough here and in the messages:
    // "moxarc t" reports "list: no archive given".
    const bool known = c == QLatin1String("list") || c == QLatin1String("extract") ||
                       c == QLatin1String("create") || c == QLatin1String("cat") ||
                       c == QLatin1String("test");
    // One chain, so only the first broken rule is reported. The unknown command comes first
    // because the rules after it depend on the command. A level counts as given from 0 up, since 0
    // is a level of its own. The format is looked up last, and only when one was named.
    if (!known)
        parsed.error = QStringLiteral("unknown command %1").arg(c);
    else if (o.archive.isEmpty())
        parsed.error = QStringLiteral("%1: no archive given").arg(c);
    else if ((c == QLatin1String("list") || c == QLatin1String("test")) && !o.paths.isEmpty())
        parsed.error = QStringLiteral("%1 takes no paths").arg(c);
    else if (c == QLatin1String("create") && o.paths.isEmpty())
        parsed.error = QStringLiteral("create: no files or directories given");
    else if (c == QLatin1String("cat") && o.paths.size() != 1)
        parsed.error = QStringLiteral("cat takes exactly one path");
    else if (o.longListing && c != QLatin1String("list"))
        parsed.error = QStringLiteral("-l applies to list only");
    else if (!o.directory.isEmpty() && c != QLatin1String("extract"))
        parsed.error = QStringLiteral("-C applies to extract only");
    else if (o.noTimes && c != QLatin1String("extract"))
        parsed.error = QStringLiteral("-m applies to extract only");
    else if (o.sameOwner && c != QLatin1String("extract"))
        parsed.error = QStringLiteral("--same-owner applies to extract only");
    else if (o.noPermissions && c != QLatin1String("extract"))
        parsed.error = QStringLiteral("--no-permissions applies to extract only");
    else if (!o.excludes.isEmpty() && c != QLatin1String("extract") && c != QLatin1String("create"))
        parsed.error = QStringLiteral("--exclude applies to create and extract only");
    else if (o.stripComponents && c != QLatin1String("extract"))
        parsed.error = QStringLiteral("--strip-components applies to extract only");
    else if (o.level >= 0 && c != QLatin1String("create"))
        parsed.error = QStringLiteral("-0 ... -9 and --level apply to create only");
    else if (o.keepOldFiles && c != QLatin1String("extract"))
        parsed.error = QStringLiteral("-k applies to extract only");
    else if (o.verbose && o.quiet)
        parsed.error = QStringLiteral("-v and -q cannot be combined");
    else if (!o.format.isEmpty() && !Formats::byName(o.format).isValid())
        parsed.error = QStringLiteral("unknown format %1").arg(o.format);
    return parsed;
}

} // namespace

// Settles help, version and usage errors first, then hands the options to one command, whose
// return value becomes the exit status.
int main(int argc, char **argv)
{
    // arguments() below needs the application object to exist.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moxarc"));
    // MOXARC_VERSION has to be a string literal: QStringLiteral() needs one, and the version line
    // below is joined from adjacent literals.
    QCoreApplication::setApplicationVersion(QStringLiteral(MOXARC_VERSION));

    const Parsed parsed = parse(QCoreApplication::arguments());
    if (parsed.help) {
        fputs(qPrintable(usage()), stdout);
        return 0;
    }
    if (parsed.version) {
        fputs("moxarc " MOXARC_VERSION "\n", stdout);
        return 0;
    }
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);

    // Failures reach the user through the error messages; the library's own
    // diagnostics only on request.
    if (!parsed.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("mox.archive.warning=false"));

    const Options &o = parsed.options;
    if (o.command == QLatin1String("list"))
        return Commands::list(o);
    if (o.command == QLatin1String("extract"))
        return Commands::extract(o);
    if (o.command == QLatin1String("create"))
        return Commands::create(o);
    if (o.command == QLatin1String("cat"))
        return Commands::cat(o);
    // parse() lets five commands through, so what remains is test. A new command needs both its
    // name there and a branch here, or it would run test.
    return Commands::test(o);
}
