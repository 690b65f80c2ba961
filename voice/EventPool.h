// The process-wide pool of timeline nodes, shared by every voice of every
// machine. It grows 64 nodes at a time and never shrinks, so once it holds a
// node per sounding voice, scheduling allocates nothing.
#pragma once

#include "voice/Timeline.h"

#include <cstddef>

namespace EventPool {

constexpr int kBlockNodes = 64;
static_assert(kBlockNodes >= 16, "one block covers a machine's sixteen voices");

// The front free node, growing the pool by one block first when none is free;
// null only when that block cannot be allocated. Not thread-safe: called from
// ApplyValues and Render, which the host does not run on two machines at once.
TimelineEvent* Take();
// Puts a node back at the front of the free list (last in, first out).
void Give(TimelineEvent* node);

// For tests: the front free node, and the number of blocks obtained so far.
const TimelineEvent* FreeListFront();
size_t BlockCount();

} // namespace EventPool

// A pool of one owner's own, for a machine that may render while others do on
// other threads (an LV2 instance): its nodes live inside the owner, so taking
// one never allocates, and no other machine touches them. A machine needs one
// node per sounding voice. Same order of reuse as the process-wide pool.
struct FixedEventPool {
    TimelineEvent Nodes[EventPool::kBlockNodes];
    TimelineEvent* FreeList;

    FixedEventPool();
    FixedEventPool(const FixedEventPool&) = delete;
    FixedEventPool& operator=(const FixedEventPool&) = delete;
    TimelineEvent* Take(); // null once every node is taken
    void Give(TimelineEvent* node);
};
