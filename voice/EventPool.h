// The process-wide pool of timeline nodes, shared by every voice of every
// machine. It grows 64 nodes at a time and never shrinks while the library is
// loaded; unloading it gives the blocks back. Machines may render on several threads at once: taking and giving
// back are lock-free, and every timeline reserves its node when it is built,
// so that once machines exist, scheduling never allocates.
#pragma once

#include "voice/Timeline.h"

#include <cstddef>
#include <cstdint>

namespace EventPool {

constexpr int kBlockNodes = 64;
static_assert(kBlockNodes >= 16, "one block covers a machine's sixteen voices");
// Nodes are named by index in the lock-free list; this bounds the blocks.
constexpr uint32_t kMaxBlocks = 4096;
static_assert(uint64_t(kMaxBlocks) * kBlockNodes < (uint64_t(1) << 32), "a node index fits 32 bits");

// The front free node, growing the pool by one block first when none is free;
// null only when that block cannot be allocated. Any thread, lock-free; called
// from ApplyValues and Render through the timelines. It allocates only when
// more nodes are pending than timelines reserved (never, for machines).
TimelineEvent* Take();
// Puts a node that Take gave back at the front of the free list (last in,
// first out). Any thread, lock-free.
void Give(TimelineEvent* node);

// One node more (Reserve) or less (Unreserve) that some timeline may hold:
// called by every timeline's constructor and destructor, so on the thread that
// creates or destroys a machine. Reserve grows the pool until it covers all
// reservations, so that Take on the audio path finds a free node; false when
// the pool could not grow that far (out of memory, or kMaxBlocks reached):
// the reservation still counts, and Unreserve gives it back.
bool Reserve();
void Unreserve();

// For tests: the front free node, and the number of blocks obtained so far.
// Exact only while no other thread takes or gives.
const TimelineEvent* FreeListFront();
size_t BlockCount();

} // namespace EventPool

// A pool of one owner's own, for a machine whose timelines should not share
// nodes with other machines (an LV2 instance): its nodes live inside the
// owner, so taking one never allocates, and no other machine touches them. A
// machine needs one node per sounding voice. Same order of reuse as the
// process-wide pool. Used by one thread at a time.
struct FixedEventPool {
    static constexpr int kNodes = 32; // a machine's sixteen voices hold one each
    TimelineEvent Nodes[kNodes];
    TimelineEvent* FreeList;

    FixedEventPool();
    FixedEventPool(const FixedEventPool&) = delete;
    FixedEventPool& operator=(const FixedEventPool&) = delete;
    TimelineEvent* Take(); // null once every node is taken
    void Give(TimelineEvent* node);
};
