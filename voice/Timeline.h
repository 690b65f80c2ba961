// A voice's list of pending events, each due some samples ahead, and the
// callback that renders the samples between them. Run cuts its count into
// spans at every due event and fires the event at its exact sample position.
#pragma once

#include <cstdint>

// Callbacks are plain functions given the timeline's client: no virtual call.
using EventHandler = void (*)(void* client);
using SpanRendererFn = void (*)(void* client, int32_t count);

struct FixedEventPool;

struct TimelineEvent {
    TimelineEvent* Next;     // next later event; while free, the next free node
    TimelineEvent* Previous; // next earlier event, null for the head
    int32_t Delay;           // samples still to render before it is due (kept current for the head)
    uint32_t PoolSlot;       // the node's index in the process-wide pool; set there, read only there
    EventHandler Handler;
};

// Used only inside the machine's ApplyValues and Render, on the thread the host
// calls them on; one thread at a time per timeline, while other timelines run
// on other threads. Nodes come from the process-wide EventPool, or from Pool.
struct Timeline {
    void* Client = nullptr;                // not owned; passed to every callback
    SpanRendererFn SpanRenderer = nullptr; // renders a span of at least 1 sample
    TimelineEvent* Head = nullptr;
    FixedEventPool* Pool = nullptr; // null: the process-wide pool; not owned
    // Set by a client whose handlers, fired by Run, schedule their successor
    // before anything else (a voice's control update): Run then keeps the
    // fired node for that Schedule instead of sending it through the pool,
    // which gives the same node and leaves the pool as it would be, without
    // the pool's two atomic exchanges.
    bool HandlersRescheduleFirst = false;
    // Whether the pool could set the timeline's node aside when it was built.
    bool NodeReserved = false;

    // Reserve (and give back) the one node the timeline holds when it is used
    // as this system uses it, so that scheduling it never has to allocate.
    Timeline();
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Due `delay` samples after the point the next Run starts at (inside a
    // handler: after the handler's own position). Equal delays keep their
    // scheduling order.
    void Schedule(int32_t delay, EventHandler handler);
    // Renders exactly `count` samples, firing every event due within them. A
    // count of 0 or less does nothing.
    void Run(int32_t count);
    // Drops every pending event without calling it.
    void Clear();
    // Run, inline, for a list that holds at most one event, one that fires
    // `handler`, which schedules itself `period` (>= 1) samples on before
    // anything else (a voice's control update, with HandlersRescheduleFirst):
    // `fire()` does the handler's work after that Schedule and touches no
    // timeline, `span(count)` renders a span. The spans, the firings, the
    // node and the pool come out as Run's, without the Schedule and the two
    // calls through pointers per event. For any other list it does nothing
    // and returns false: the caller then uses Run.
    template <class Fire, class Span>
    bool RunPeriodic(int32_t count, EventHandler handler, int32_t period, Fire&& fire, Span&& span);

private:
    TimelineEvent* Fired = nullptr; // kept by Run for its handler's Schedule
    TimelineEvent* Unlink();        // the head, out of the list
    void GiveBack(TimelineEvent* node);
    void PopHead();
};

// Run would unlink the event and keep it in Fired, and the handler's
// Schedule would take it straight back as the head, with the same handler
// and a delay of `period`: that is all that changes of the list.
template <class Fire, class Span>
inline bool Timeline::RunPeriodic(int32_t count, EventHandler handler, int32_t period, Fire&& fire, Span&& span) {
    TimelineEvent* event = Head;
    if (event && (event->Next || event->Handler != handler || !HandlersRescheduleFirst)) return false;
    if (count <= 0) return true;
    if (!event) {
        span(count);
        return true;
    }
    int32_t due = event->Delay;
    while (due < count) {
        if (due > 0) {
            count -= due;
            span(due);
        }
        event->Delay = period;
        fire();
        due = period;
    }
    event->Delay = due - count; // due exactly at the end: it fires first thing in the next Run
    span(count);
    return true;
}
