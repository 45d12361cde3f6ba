#ifndef MOXCOMPRESSIONINTERRUPT_P_H
#define MOXCOMPRESSIONINTERRUPT_P_H

#include <functional>

class MoxCompressionDevice;

// Before open(): a write to dev that a multi-threaded encoder holds while
// its threads are busy (xz) gives up once check returns true, and the
// stream fails; check is asked about every 100 ms of such a wait. For a
// writer whose caller may cancel, such as an archive with a progress
// observer. Other codecs never hold a write that long.
void moxSetWriteInterrupt(MoxCompressionDevice *dev, std::function<bool()> check);

#endif
