/*
 * Logs the hooks the base class calls as strings, in order, so a test can compare the whole
 * sequence with an expected list. Flags set beforehand make opening, preparing or closing fail,
 * and the call is logged even then. For reading, openArchive turns `members` into entries whose
 * offsets and sizes refer to the device's own bytes. For writing, contents pass through the base
 * class and only their sizes are logged.
 */
#ifndef TESTFORMAT_H
#define TESTFORMAT_H

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QStringList>

// A minimal format for exercising the archive frame: it records every call
// of the contract, builds a tree from `members` when opened for reading, and
// writes file contents straight to the device.
class TestFormat : public MoxArchive
{
public:
    struct Member
    {
        QString path;
        qint64 pos = 0;
        qint64 size = 0;
        bool directory = false;
    };

    explicit TestFormat(const QString &fileName) : MoxArchive(fileName) {}
    explicit TestFormat(QIODevice *dev) : MoxArchive(dev) {}
    ~TestFormat() override
    {
        // After this body the object is no longer a TestFormat, so a later close could not reach
        // closeArchive below.
        if (isOpen())
            close();
    }

    QStringList calls;
    QList<Member> members;
    bool failOpen = false;
    bool failPrepare = false;
    bool failClose = false;
    // Permissions from the latest directory, link or file hook; each call overwrites the last.
    mode_t lastPerm = 0;

    using MoxArchive::findOrCreate;
    using MoxArchive::rootDir;
    using MoxArchive::setDevice;
    using MoxArchive::setErrorString;

protected:
    bool openArchive(QIODevice::OpenMode mode) override
    {
        // The mode is logged as a number: ReadOnly gives "openArchive:1" and WriteOnly
        // "openArchive:2".
        calls << QStringLiteral("openArchive:%1").arg(int(mode));
        if (failOpen) {
            setErrorString(QStringLiteral("open failed"));
            return false;
        }
        // Tests the bit, so ReadWrite builds the tree as well.
        if (!(mode & QIODevice::ReadOnly))
            return true;
        for (const Member &m : std::as_const(members)) {
            // "docs/a.txt" has its slash at 4: the parent is "docs" and the name starts at 5. For
            // "a.txt" the index is -1, so the name starts at 0.
            const int slash = m.path.lastIndexOf(QLatin1Char('/'));
            MoxArchiveDirectory *parent = findOrCreate(slash < 0 ? QString() : m.path.left(slash));
            if (!parent)
                continue;
            const QString name = m.path.mid(slash + 1);
            if (m.directory)
                parent->addEntry(new MoxArchiveDirectory(this, name, 040755, QDateTime(),
                                                         QString(), QString(), QString()));
            else
                parent->addEntry(new MoxArchiveFile(this, name, 0100644, QDateTime(), QString(),
                                                    QString(), QString(), m.pos, m.size));
        }
        return true;
    }
    bool closeArchive() override
    {
        calls << QStringLiteral("closeArchive");
        // Unlike a failed open, a failed close sets no error string here.
        return !failClose;
    }
    bool doWriteDir(const QString &name, const QString &, const QString &, mode_t perm,
                    const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        calls << QStringLiteral("doWriteDir:") + name;
        lastPerm = perm;
        return true;
    }
    bool doWriteSymLink(const QString &name, const QString &target, const QString &,
                        const QString &, mode_t perm, const QDateTime &, const QDateTime &,
                        const QDateTime &) override
    {
        // The two-argument arg() fills both places in one pass, so a percent sign in the name is
        // not taken for a placeholder.
        calls << QStringLiteral("doWriteSymLink:%1->%2").arg(name, target);
        lastPerm = perm;
        return true;
    }
    bool doPrepareWriting(const QString &name, const QString &, const QString &, qint64 size,
                          mode_t perm, const QDateTime &, const QDateTime &,
                          const QDateTime &) override
    {
        calls << QStringLiteral("doPrepareWriting:%1:%2").arg(name).arg(size);
        lastPerm = perm;
        return !failPrepare;
    }
    bool doWriteData(const char *data, qint64 size) override
    {
        calls << QStringLiteral("doWriteData:%1").arg(size);
        return MoxArchive::doWriteData(data, size);
    }
    bool doFinishWriting(qint64 size) override
    {
        // The size is only logged, not compared with the one given to doPrepareWriting.
        calls << QStringLiteral("doFinishWriting:%1").arg(size);
        return true;
    }
};

#endif
