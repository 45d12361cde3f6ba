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
