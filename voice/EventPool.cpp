#include "voice/EventPool.h"

#include <atomic>
#include <new>

namespace EventPool {
namespace {
struct Block {
    TimelineEvent Nodes[kBlockNodes];
    // While a node is free: the index + 1 of the free node after it, 0 for
    // none. Kept apart from the node's Next, which its timeline writes freely
    // while it holds the node, so that a Take that lost a race may still read
    // it safely.
    std::atomic<uint32_t> Link[kBlockNodes];
};

std::atomic<Block*> g_blocks[kMaxBlocks]; // slot b holds nodes b*64 .. b*64+63
std::atomic<uint32_t> g_blockCount{0};
// The free list: its front node's index + 1 in the low half (0: empty, as at
// library load), the number of Takes so far in the high half. The count makes
// a Take that read a stale front fail its exchange even when the same node is
// back at the front by then.
std::atomic<uint64_t> g_front{0};
constexpr uint64_t kFrontIndex = 0xFFFFFFFFu;
constexpr uint64_t kTakeCount = uint64_t(1) << 32;
std::atomic<uint32_t> g_capacity{0}; // nodes in all blocks
std::atomic<uint32_t> g_reserved{0}; // nodes the living timelines may hold

Block* BlockOf(uint32_t index) { return g_blocks[index / kBlockNodes].load(std::memory_order_acquire); }
TimelineEvent* NodeAt(uint32_t index) { return &BlockOf(index)->Nodes[index % kBlockNodes]; }
std::atomic<uint32_t>& LinkAt(uint32_t index) { return BlockOf(index)->Link[index % kBlockNodes]; }

// Puts the chain first..last (already linked among themselves) at the front.
void PushChain(uint32_t first, TimelineEvent* last, std::atomic<uint32_t>& lastLink) {
    uint64_t front = g_front.load(std::memory_order_acquire);
    do {
        const uint32_t next = uint32_t(front & kFrontIndex);
        last->Next = next ? NodeAt(next - 1) : nullptr;
        lastLink.store(next, std::memory_order_relaxed);
    } while (!g_front.compare_exchange_weak(front, (front & ~kFrontIndex) | (first + 1), std::memory_order_release,
                                            std::memory_order_acquire));
}

// One block more, chained in address order in front of whatever is free (in
// a single thread: nothing, or what Reserve found spare). Blocks stay until
// the library unloads (Teardown).
bool Grow() {
    Block* block = new (std::nothrow) Block;
    if (!block) return false;
    uint32_t slot = g_blockCount.load(std::memory_order_relaxed);
    do {
        if (slot >= kMaxBlocks) {
            delete block;
            return false;
        }
    } while (!g_blockCount.compare_exchange_weak(slot, slot + 1, std::memory_order_relaxed));
    const uint32_t first = slot * kBlockNodes;
    for (int i = 0; i < kBlockNodes; ++i) {
        block->Nodes[i].PoolSlot = first + uint32_t(i);
        if (i + 1 < kBlockNodes) {
            block->Nodes[i].Next = &block->Nodes[i + 1];
            block->Link[i].store(first + uint32_t(i) + 2, std::memory_order_relaxed);
        }
    }
    g_blocks[slot].store(block, std::memory_order_release);
    PushChain(first, &block->Nodes[kBlockNodes - 1], block->Link[kBlockNodes - 1]);
    g_capacity.fetch_add(kBlockNodes, std::memory_order_relaxed);
    return true;
}
// When the library unloads (or the process ends, for a library never
// unloaded), the blocks go back to the allocator, so that loading and
// unloading the library in a loop does not grow the process. Not while a
// timeline still holds a reservation: a machine the host never destroyed
// gives its node back from its destructor, which may run later.
struct Teardown {
    ~Teardown() {
        if (g_reserved.load(std::memory_order_acquire) != 0) return;
        const uint32_t blocks = g_blockCount.exchange(0, std::memory_order_acq_rel);
        for (uint32_t b = 0; b < blocks && b < kMaxBlocks; ++b) delete g_blocks[b].exchange(nullptr);
        g_front.store(0, std::memory_order_release);
        g_capacity.store(0, std::memory_order_relaxed);
    }
} g_teardown;
} // namespace

TimelineEvent* Take() {
    for (;;) {
        uint64_t front = g_front.load(std::memory_order_acquire);
        while (front & kFrontIndex) {
            const uint32_t index = uint32_t(front & kFrontIndex) - 1;
            const uint32_t next = LinkAt(index).load(std::memory_order_relaxed);
            const uint64_t taken = (front & ~kFrontIndex) + kTakeCount + next;
            if (g_front.compare_exchange_weak(front, taken, std::memory_order_acquire, std::memory_order_acquire))
                return NodeAt(index);
        }
        if (!Grow()) return nullptr;
    }
}

void Give(TimelineEvent* node) { PushChain(node->PoolSlot, node, LinkAt(node->PoolSlot)); }

bool Reserve() {
    const uint32_t needed = g_reserved.fetch_add(1, std::memory_order_relaxed) + 1;
    while (g_capacity.load(std::memory_order_relaxed) < needed)
        if (!Grow()) return false; // Take tries again when it runs dry
    return true;
}

void Unreserve() { g_reserved.fetch_sub(1, std::memory_order_relaxed); }

const TimelineEvent* FreeListFront() {
    const uint32_t front = uint32_t(g_front.load(std::memory_order_acquire) & kFrontIndex);
    return front ? NodeAt(front - 1) : nullptr;
}

size_t BlockCount() { return g_blockCount.load(std::memory_order_relaxed); }

} // namespace EventPool

FixedEventPool::FixedEventPool() : FreeList(&Nodes[0]) {
    for (int i = 0; i < kNodes - 1; ++i) Nodes[i].Next = &Nodes[i + 1];
    Nodes[kNodes - 1].Next = nullptr;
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
