#ifndef MOXXZDECODERMEMORY_P_H
#define MOXXZDECODERMEMORY_P_H

#include <QtGlobal>

class MoxCompressionDevice;

// What the threaded .xz decoder of a device reading with threads was
// allowed and what it used: its memory limit (0 before it started, and for
// other devices) and the most memory liblzma reported in use.
struct MoxXzDecoderMemory
{
    quint64 limit = 0;
    quint64 peak = 0;
};

MoxXzDecoderMemory moxXzDecoderMemory(MoxCompressionDevice *dev);

#endif
