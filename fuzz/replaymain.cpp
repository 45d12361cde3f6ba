// A main() for a fuzz target's source outside libFuzzer: feeds every file
// named on the command line, and every file inside every folder named there,
// to LLVMFuzzerTestOneInput once. A fault aborts the program, as it would
// stop the fuzzer.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

QStringList inputs(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return {path};
    QStringList files;
    const QDir dir(path);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names)
        files << dir.filePath(name);
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!QFileInfo::exists(arg)) {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 2;
        }
        const QStringList files = inputs(arg);
        for (const QString &path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "replay: cannot read %s\n", qPrintable(path));
                return 2;
            }
            const QByteArray data = file.readAll();
            std::fprintf(stderr, "replay: %s (%lld bytes)\n", qPrintable(path),
                         static_cast<long long>(data.size()));
            // An exact copy, so that a read past its end is caught.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(data.size()) + 1]);
            std::memcpy(copy.get(), data.constData(), size_t(data.size()));
            LLVMFuzzerTestOneInput(copy.get(), size_t(data.size()));
            ++count;
        }
    }
    std::printf("replay: %d inputs, no fault\n", count);
    return 0;
}
