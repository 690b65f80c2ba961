#include "voice/Timeline.h"

#include "voice/EventPool.h"

Timeline::Timeline() : NodeReserved(EventPool::Reserve()) {}

Timeline::~Timeline() {
    Clear();
    EventPool::Unreserve();
}

// Only one event is ever pending in this system, so the stored delays of
// events behind the head are absolute as stored: Run lowers the head's alone,
// and Schedule compares a new delay with the stored ones as they stand.
void Timeline::Schedule(int32_t delay, EventHandler handler) {
    TimelineEvent* node = Fired;
    if (node)
        Fired = nullptr;
    else
        node = Pool ? Pool->Take() : EventPool::Take();
    if (!node) return; // out of memory: the event is lost rather than the process
    node->Handler = handler;
    node->Delay = delay;
    if (!Head) {
        node->Next = nullptr;
        node->Previous = nullptr;
        Head = node;
        return;
    }
    TimelineEvent* at = Head;
    TimelineEvent* last = nullptr;
    while (at && delay >= at->Delay) {
        last = at;
        at = at->Next;
    }
    if (at) {
        node->Next = at;
        node->Previous = at->Previous;
        if (at->Previous)
            at->Previous->Next = node;
        else
            Head = node;
        at->Previous = node;
    } else {
        node->Previous = last;
        node->Next = nullptr;
        last->Next = node;
    }
}

void Timeline::Run(int32_t count) {
    while (count > 0) {
        if (!Head) {
            SpanRenderer(Client, count);
            return;
        }
        int32_t d = Head->Delay;
        if (d >= count) {
            // Due exactly at the end: it fires first thing in the next Run.
            Head->Delay = d - count;
            SpanRenderer(Client, count);
            return;
        }
        if (d > 0) {
            count -= d;
            SpanRenderer(Client, d);
        }
        // Out of the list before the handler runs, and back in the pool (or,
        // for handlers that reschedule first, kept for that Schedule), so
        // the handler's own reschedule takes this very node.
        EventHandler handler = Head->Handler;
        if (!HandlersRescheduleFirst) {
            PopHead();
            handler(Client);
            continue;
        }
        Fired = Unlink();
        handler(Client);
        if (Fired) { // it did not reschedule after all
            GiveBack(Fired);
            Fired = nullptr;
        }
    }
}

// A node Run kept goes back first, as it would have gone before the handler.
void Timeline::Clear() {
    if (Fired) {
        GiveBack(Fired);
        Fired = nullptr;
    }
    while (Head) PopHead();
}

TimelineEvent* Timeline::Unlink() {
    TimelineEvent* h = Head;
    if (h->Next) h->Next->Previous = nullptr;
    Head = h->Next;
    return h;
}

void Timeline::GiveBack(TimelineEvent* node) {
    if (Pool)
        Pool->Give(node);
    else
        EventPool::Give(node);
}

void Timeline::PopHead() { GiveBack(Unlink()); }
