#ifndef MOXEXTRACTIONROOT_P_H
#define MOXEXTRACTIONROOT_P_H

#include <MoxArchive/moxarchive.h>

class MoxProgressTracker;

#include <QCoreApplication>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

#include <sys/types.h>

class MoxArchiveEntry;
class MoxArchiveFile;
class QIODevice;

// A directory that extraction must not leave. The root itself is reached by
// its path, symbolic links included; everything below it is reached one
// component at a time from an open parent directory without following any
// symbolic link, whether the archive made the link or it stood there before.
// So a link never carries a directory or a file's contents elsewhere. A file
// whose name is taken is written under a temporary name and renamed over the
// target, so that whatever stood there (a link, a file with other names) is
// replaced whole and never written into.
//
// The directories below the root are nodes of a tree the caller builds with
// child(); enter() makes one of them the current directory, moving from the
// one entered before through their common ancestor, so a walk of the archive
// costs one open per step however deep it goes.
//
// Every file and directory gets the permission bits its entry records,
// masked by the umask; the flags ask for times, owners and special bits
// besides. Attributes that cannot be applied are logged, not failed: the
// contents are there.
//
// Failures log a warning naming the path and leave a message on the archive.
class MoxExtractionRoot
{
    Q_DECLARE_TR_FUNCTIONS(MoxArchive)

public:
    static constexpr int rootNode = 0;

    MoxExtractionRoot(MoxArchive *archive, const QString &path,
                      MoxArchive::ExtractionFlags flags = MoxArchive::NoExtractionFlags);
    ~MoxExtractionRoot();

    // The absolute, cleaned path of the root.
    QString path() const { return rootPath; }

    // Opens the root and enters it, with createMissing creating it and its
    // parents first.
    bool open(bool createMissing);

    // The node for name (one or more components) below parent: "." stays,
    // ".." climbs. A name that climbs above the root gives the root, with
    // *escaped set, as does a component holding a NUL.
    int child(int parent, const QString &name, bool *escaped = nullptr);
    // The node of the directory name (one component) below parent, as
    // child() gives it; one climbing out of the root is put at the root
    // instead, with a warning.
    int subDirectory(int parent, const QString &name);
    // The local path of node, for messages.
    QString pathOf(int node) const;

    // Makes node the current directory; with create the missing directories
    // on the way are made.
    bool enter(int node, bool create);

    // Creates a symbolic link name -> target in the current directory; the
    // target is stored as given. False, with *error set to errno, when it
    // cannot be made (EEXIST: something stands there).
    bool createSymLink(const QString &name, const QString &target, int *error = nullptr);

    // Gives the link name in the current directory, made by createSymLink(),
    // the time and owner of entry as the flags ask, without following it.
    void applyLinkAttributes(const QString &name, const MoxArchiveEntry &entry);

    // Writes file's contents to name() in the current directory, with its
    // attributes; a FIFO entry is made as a FIFO, and a device or socket is
    // skipped with a warning.
    bool writeFile(const MoxArchiveFile &file);
    // Makes file's name() in the current directory a hard link to the file
    // targetName in the directory targetNode, replacing what stands there.
    // False, with nothing changed and no message, when the link cannot be
    // made: the caller writes the contents instead.
    bool linkFile(const MoxArchiveFile &file, int targetNode, const QString &targetName);

    // Lets the current directory, which entry describes, be filled whatever
    // its mode: the owner's bits are added until finishDirectory().
    void keepWritable();
    // Applies entry's attributes to the directory node, once its contents
    // are written.
    void finishDirectory(int node, const MoxArchiveEntry &entry);

    // Logs message as a warning and leaves it, with its kind, on the archive.
    void fail(MoxArchive::ArchiveError kind, const QString &message);
    // The archive's progress tracker; null for entries of no archive.
    MoxProgressTracker *progress() const;

    // True for a name that stays in its directory: not empty, ".", ".." and
    // without a slash.
    static bool isPlainName(const QString &name);

private:
    struct Node
    {
        int parent;
        int depth;
        QString name;
    };
    // A directory of the current path; fd is -1 where it was closed to stay
    // within the descriptor budget.
    struct Level
    {
        int node;
        int fd;
    };

    int openLevel(int parentFd, int node, bool create);
    bool reopen(int depth);
    void push(int node, int fd);
    void truncatePath(int depth);
    bool keepsOpen(int depth) const { return depth % stride == 0; }
    int currentFd() const { return openPath.back().fd; }
    int createNew(const QByteArray &name, mode_t mode);
    int createTemporary(QByteArray *name, mode_t mode);
    // Runs make(name) and, when something stands at name, make(temporary)
    // and renames the temporary over name; 0 or the errno of the failure.
    int placeReplacing(const QByteArray &name, const std::function<int(const QByteArray &)> &make);
    bool writeSpecial(const MoxArchiveFile &file);
    // The permission bits an entry's node gets: the recorded ones, special
    // bits only when asked, never more than the umask lets through.
    mode_t modeFor(const MoxArchiveEntry &entry) const;
    // The permission bits the entry records, or those of a new file or
    // directory with DefaultPermissions.
    mode_t recordedBits(const MoxArchiveEntry &entry) const;
    // The ids fchown() gets for entry: names the system knows first, the
    // recorded numbers otherwise; -1 where nothing is known.
    void ownerFor(const MoxArchiveEntry &entry, uid_t *uid, gid_t *gid);
    // Applies owner, mode and time to the open fd of something at path.
    void applyAttributes(int fd, const MoxArchiveEntry &entry, const QString &path, bool setMode);
    void warnAttribute(const char *what, const QString &path, int error);
    bool copyContents(int fd, const QString &name, QIODevice *dev, const MoxArchiveFile &file);

    MoxArchive *archive;
    QString rootPath;
    MoxArchive::ExtractionFlags flags;
    // The process's umask, -1 until modeFor() needs it.
    mutable int umaskBits = -1;
    // RestoreOwners was asked and the process may change owners.
    bool changeOwners = false;
    QHash<QString, qint64> userIds;
    QHash<QString, qint64> groupIds;
    std::vector<Node> nodes;
    // From the root (depth 0) to the current directory.
    std::vector<Level> openPath;
    // Levels whose depth is a multiple of stride stay open besides the
    // current one, so reaching a closed ancestor costs at most stride opens.
    int stride = 16;
};

#endif
