#ifndef MOXEXTRACTIONROOT_P_H
#define MOXEXTRACTIONROOT_P_H

#include <QString>

class MoxArchive;
class MoxArchiveFile;
class QIODevice;

// A directory that extraction must not leave. The root itself is reached by
// its path, symbolic links included; everything below it is reached one
// component at a time from the root's descriptor without following any
// symbolic link, whether the archive made the link or it stood there before.
// So a link never carries a directory or a file's contents elsewhere.
//
// Failures log a warning naming the path and leave a message on the archive.
class MoxExtractionRoot
{
public:
    // A descriptor of a directory below the root, closed with the object.
    class Directory
    {
    public:
        Directory() = default;
        Directory(int fd, const QString &path) : fd(fd), path(path) {}
        Directory(Directory &&other) noexcept;
        Directory &operator=(Directory &&other) noexcept;
        ~Directory();

        bool isValid() const { return fd >= 0; }

        int fd = -1;
        // The local path, for messages.
        QString path;

    private:
        Directory(const Directory &) = delete;
        Directory &operator=(const Directory &) = delete;
    };

    MoxExtractionRoot(MoxArchive *archive, const QString &path);

    // The absolute, cleaned path of the root.
    QString path() const { return rootPath; }

    // Opens the root, with createMissing creating it and its parents first.
    Directory openRoot(bool createMissing);

    // The path of absolutePath below the root ("" for the root itself) in
    // relative; false when it lies outside. Compared lexically, case-sensitively.
    bool relativePath(const QString &absolutePath, QString *relative) const;

    // Opens the directory at relativePath below root (as relativePath()
    // gives it), with create making the missing components.
    Directory openDirectory(const Directory &root, const QString &relativePath, bool create);

    // Creates a symbolic link name -> target in dir. Target is stored as given.
    bool createSymLink(const Directory &dir, const QString &name, const QString &target);

    // Writes file's contents to name() in dir; a symbolic link standing there
    // is replaced by the file.
    bool writeFile(const Directory &dir, const MoxArchiveFile &file);

    // True for a name that stays in its directory: not empty, ".", ".." and
    // without a slash.
    static bool isPlainName(const QString &name);

private:
    void fail(const QString &message);
    bool copyContents(int fd, const QString &filePath, QIODevice *dev, const MoxArchiveFile &file);

    MoxArchive *archive;
    QString rootPath;
};

#endif
