// MoxCompressionDevice reading one compression type (MOX_FUZZ_COMPRESSION)
// from memory: the whole stream, then rewinds and seeks, then a second
// opening of the same device with two threads (for xz: the block scan and
// the threaded decoder).
#include "fuzzharness.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    QByteArray bytes = MoxFuzz::wrap(data, size);
    QBuffer buffer(&bytes);
    MoxCompressionDevice device(&buffer, false, MoxCompressionDevice::MOX_FUZZ_COMPRESSION);
    if (!device.open(QIODevice::ReadOnly))
        return 0;
    MoxFuzz::exerciseDevice(&device, -1);
    (void)device.error();
    device.close();
    device.setThreadCount(2);
    if (device.open(QIODevice::ReadOnly)) {
        char chunk[256];
        while (device.read(chunk, sizeof chunk) > 0) {
        }
        device.close();
    }
    return 0;
}
