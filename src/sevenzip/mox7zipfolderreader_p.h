#ifndef MOX7ZIPFOLDERREADER_P_H
#define MOX7ZIPFOLDERREADER_P_H

#include "sevenzip/mox7zip_p.h"
#include "sevenzip/mox7zipcoder_p.h"

#include <QIODevice>
#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

// A folder as the reader needs it: its coders and where its packed streams lie.
struct Mox7ZipFolderLayout
{
    Mox7ZipPrivate::Folder folder;
    quint64 packOffset = 0;
    QList<quint64> packSizes;
    QList<quint32> packCRCs;
    QList<bool> packCRCsDefined;
};

// Decodes one folder front to back through its coder graph, checking the
// folder's CRC when its end is reached. The graph is pulled from the main
// output stream; every node holds fixed buffers and its coder's state, so
// the memory does not grow with the folder.
class Mox7ZipFolderReader
{
    Q_DECLARE_TR_FUNCTIONS(Mox7Zip)

public:
    // threads: the workers an LZMA2 coder may decode on (1: none; 0: all cores).
    Mox7ZipFolderReader(QIODevice *device, const Mox7ZipFolderLayout &layout, int threads = 1);
    ~Mox7ZipFolderReader();

    // Whether the folder can be decoded by this build, without decoding
    // anything: every coder the output depends on is known and set up
    // right, the layout is a tree and the packed streams lie in the device.
    static bool check(const Mox7ZipFolderLayout &layout, qint64 deviceSize, Mox7ZipFailure *error);

    // Decodes forward to \a pos of the folder's output; false on failure.
    bool skipTo(quint64 pos);
    // Up to max bytes; 0 at the folder's end; -1 on failure.
    qint64 read(char *data, qint64 max);
    quint64 position() const { return pos; }
    bool failed() const { return error.failed(); }
    const Mox7ZipFailure &failure() const { return error; }

private:
    bool build();
    Mox7ZipStreamPtr produce(int coder, int depth);
    qint64 fail(const Mox7ZipFailure &failure);

    QPointer<QIODevice> device;
    const Mox7ZipFolderLayout &layout;
    Mox7ZipStreamPtr output;
    quint64 size = 0;
    quint64 pos = 0;
    quint32 crc = 0;
    // The output node keeps the CRC itself (worked out on its threads).
    bool outputKeepsCrc = false;
    bool fullDictionaries = false;
    int threads = 1;
    Mox7ZipFailure error;
};

// What the entries of an open archive share: the folders and the readers
// decoding them. A reader is kept per folder where the last read stopped,
// so that files read in archive order decode their folder once; a read
// further back starts the folder again. Outlives the archive when a device
// on a member does: reads then fail.
class Mox7ZipSource
{
    Q_DECLARE_TR_FUNCTIONS(Mox7Zip)

public:
    Mox7ZipSource(Mox7Zip *archive, QIODevice *device) : archive(archive), device(device) {}
    ~Mox7ZipSource();

    int addFolder(const Mox7ZipFolderLayout &layout);
    // A reader of folder at pos, or null with the reason in \a error.
    Mox7ZipFolderReader *reader(int folder, quint64 pos, Mox7ZipFailure *error);
    // A read of the member at path failed: the archive says so.
    void reportFailure(const QString &path, const Mox7ZipFailure &failure);
    // The archive closes: later reads fail, none reports to it.
    void detach();

private:
    struct Live
    {
        int folder;
        std::unique_ptr<Mox7ZipFolderReader> reader;
    };

    Mox7Zip *archive;
    QPointer<QIODevice> device;
    // Stable addresses: the readers refer to their layout.
    std::vector<std::unique_ptr<Mox7ZipFolderLayout>> folders;
    // Most recently used first; a few folders are read at a time at most.
    std::vector<Live> live;
};

#endif
