#include "voice/EventPool.h"

#include <new>

namespace EventPool {
namespace {
TimelineEvent* g_freeList = nullptr; // empty at library load
size_t g_blocks = 0;

// Only when the free list is empty, so nothing is lost by overwriting it.
// The blocks are never given back.
void Grow() {
    TimelineEvent* block = new (std::nothrow) TimelineEvent[kBlockNodes];
    if (!block) return;
    for (int i = 0; i < kBlockNodes - 1; ++i) block[i].Next = &block[i + 1];
    block[kBlockNodes - 1].Next = nullptr;
    g_freeList = block;
    ++g_blocks;
}
} // namespace

TimelineEvent* Take() {
    if (!g_freeList) Grow();
    TimelineEvent* node = g_freeList;
    if (node) g_freeList = node->Next;
    return node;
}

void Give(TimelineEvent* node) {
    node->Next = g_freeList;
    g_freeList = node;
}

const TimelineEvent* FreeListFront() { return g_freeList; }
size_t BlockCount() { return g_blocks; }

} // namespace EventPool

FixedEventPool::FixedEventPool() : FreeList(&Nodes[0]) {
    for (int i = 0; i < EventPool::kBlockNodes - 1; ++i) Nodes[i].Next = &Nodes[i + 1];
    Nodes[EventPool::kBlockNodes - 1].Next = nullptr;
}

TimelineEvent* FixedEventPool::Take() {
    TimelineEvent* node = FreeList;
    if (node) FreeList = node->Next;
    return node;
}

void FixedEventPool::Give(TimelineEvent* node) {
    node->Next = FreeList;
    FreeList = node;
}
