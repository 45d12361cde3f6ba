#ifndef MOXARC_COMMANDS_H
#define MOXARC_COMMANDS_H

#include <QString>
#include <QStringList>

// What the command line asked for.
struct Options
{
    QString command;
    QString archive;
    QStringList paths;
    QString directory;
    QString format;
    bool longListing = false;
    // extract: leave the modification times at the time of extraction.
    bool noTimes = false;
    // extract: give files the owners the archive records (as root).
    bool sameOwner = false;
    // create: the archive's thread count; 0 for one per core.
    int threads = 0;
    // create: the compression level 0..9 (-0 ... -9, --level); -1 for the
    // format's default.
    int level = -1;
    // extract: give files the permissions of new files, not the recorded ones.
    bool noPermissions = false;
    // create and extract: shell patterns of paths left out (--exclude).
    QStringList excludes;
    // extract: leading path components dropped (--strip-components).
    int stripComponents = 0;
    // extract: files already on disk are kept (-k).
    bool keepOldFiles = false;
    // -v: each path as it is added or extracted.
    bool verbose = false;
    // -q: no warnings.
    bool quiet = false;
    // The archive goes to standard output: -v lists on standard error.
    bool dataOnStandardOutput = false;
};

// The commands return the process exit status: 0 on success, 1 when
// anything failed (each failure reported on standard error as one line).
namespace Commands {

int list(const Options &options);
int extract(const Options &options);
int create(const Options &options);
int cat(const Options &options);
int test(const Options &options);

// Prints "moxarc: " and message as one line on standard error.
void error(const QString &message);

} // namespace Commands

#endif
