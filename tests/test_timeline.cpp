// The timeline's span and fire sequences, and the process-wide node pool.
#include "voice/EventPool.h"
#include "voice/Timeline.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Records every span and every firing as text: "S128", "F".
struct Recorder {
    Timeline tl;
    std::vector<std::string> log;
    int32_t reschedule = -1; // delay the handler reschedules itself with; -1: none
    Recorder() {
        tl.Client = this;
        tl.SpanRenderer = [](void* c, int32_t n) { static_cast<Recorder*>(c)->log.push_back("S" + std::to_string(n)); };
    }
    static void Fire(void* c) {
        auto* r = static_cast<Recorder*>(c);
        r->log.push_back("F");
        if (r->reschedule >= 0) r->tl.Schedule(r->reschedule, Fire);
    }
    std::vector<std::string> Take() { return std::move(log); }
};

using Log = std::vector<std::string>;

size_t FreeNodes() {
    size_t n = 0;
    for (const TimelineEvent* e = EventPool::FreeListFront(); e; e = e->Next) ++n;
    return n;
}

} // namespace

TEST(Timeline, EmptyRunsOneSpan) {
    Recorder r;
    r.tl.Run(300);
    EXPECT_EQ(r.Take(), (Log{"S300"}));
    r.tl.Run(0);
    r.tl.Run(-5);
    EXPECT_EQ(r.Take(), (Log{})) << "a count of 0 or less does nothing";
}

TEST(Timeline, SpanAndFireSequences) {
    struct Case {
        const char* name;
        int32_t firstDelay;
        std::vector<int32_t> runs;
        Log expect;
        int32_t leftDelay;
    };
    const Case cases[] = {
        {"delay 0, run 256", 0, {256}, {"F", "S128", "F", "S128"}, 0},
        {"delay 100, run 300 then 100", 100, {300, 100}, {"S100", "F", "S128", "F", "S72", "S56", "F", "S44"}, 84},
        {"delay equal to count fires in the next run", 128, {128, 10}, {"S128", "F", "S10"}, 118},
        {"negative delay fires first", -7, {50}, {"F", "S50"}, 78},
        {"cut into ones", 2, {1, 1, 1, 1}, {"S1", "S1", "F", "S1", "S1"}, 126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.reschedule = 128;
        r.tl.Schedule(c.firstDelay, Recorder::Fire);
        for (int32_t n : c.runs) r.tl.Run(n);
        EXPECT_EQ(r.Take(), c.expect);
        ASSERT_NE(r.tl.Head, nullptr);
        EXPECT_EQ(r.tl.Head->Delay, c.leftDelay);
        EXPECT_EQ(r.tl.Head->Next, nullptr);
    }
    // Control-block spacing holds however the counts are cut: 300 then 100
    // fire at samples 100, 228 and 356.
}

TEST(Timeline, ScheduleOrderAndLinks) {
    Recorder r;
    EventHandler a = [](void* c) { static_cast<Recorder*>(c)->log.push_back("a"); };
    EventHandler b = [](void* c) { static_cast<Recorder*>(c)->log.push_back("b"); };
    EventHandler h = [](void* c) { static_cast<Recorder*>(c)->log.push_back("h"); };
    r.tl.Schedule(10, a);
    r.tl.Schedule(10, b); // same delay: after the pending one
    r.tl.Schedule(5, h);  // smaller: becomes the head
    TimelineEvent* e0 = r.tl.Head;
    ASSERT_NE(e0, nullptr);
    EXPECT_EQ(e0->Handler, h);
    EXPECT_EQ(e0->Previous, nullptr);
    ASSERT_NE(e0->Next, nullptr);
    EXPECT_EQ(e0->Next->Handler, a);
    EXPECT_EQ(e0->Next->Previous, e0);
    ASSERT_NE(e0->Next->Next, nullptr);
    EXPECT_EQ(e0->Next->Next->Handler, b);
    EXPECT_EQ(e0->Next->Next->Previous, e0->Next);
    EXPECT_EQ(e0->Next->Next->Next, nullptr);
    // Only the head's delay is lowered: after 5 samples h fires; a's stored 10
    // then counts from there, and b's stored 10 from a's firing.
    r.tl.Run(20);
    EXPECT_EQ(r.Take(), (Log{"S5", "h", "S10", "a", "S5"}));
    ASSERT_NE(r.tl.Head, nullptr);
    EXPECT_EQ(r.tl.Head->Handler, b);
    EXPECT_EQ(r.tl.Head->Delay, 5);
}

TEST(EventPool, LastInFirstOutReuse) {
    Recorder r;
    r.reschedule = 128;
    r.tl.Schedule(0, Recorder::Fire);
    TimelineEvent* node = r.tl.Head;
    r.tl.Run(1000);
    EXPECT_EQ(r.tl.Head, node) << "a handler's reschedule takes the node it just gave back";

    // Clear calls no handler; the last pending node is at the front of the pool.
    Recorder q;
    q.tl.Schedule(1, Recorder::Fire);
    q.tl.Schedule(2, Recorder::Fire);
    TimelineEvent* last = q.tl.Head->Next;
    q.tl.Clear();
    EXPECT_EQ(q.tl.Head, nullptr);
    EXPECT_EQ(q.Take(), (Log{}));
    EXPECT_EQ(EventPool::FreeListFront(), last);
    r.tl.Clear();
    EXPECT_EQ(EventPool::FreeListFront(), node);
    Recorder s;
    s.tl.Schedule(3, Recorder::Fire);
    EXPECT_EQ(s.tl.Head, node);
}

// A client whose handlers reschedule first thing lets Run keep the fired
// node: the same firings, the same node pending and the same pool afterwards,
// and a handler that does not reschedule still gives its node back.
TEST(Timeline, KeepingTheFiredNodeLeavesThePoolAsItWas) {
    for (bool keep : {false, true}) {
        for (int32_t reschedule : {128, -1}) {
            SCOPED_TRACE(std::string(keep ? "kept" : "through the pool") + ", reschedule " +
                         std::to_string(reschedule));
            Recorder r;
            r.tl.HandlersRescheduleFirst = keep;
            r.reschedule = reschedule;
            r.tl.Schedule(0, Recorder::Fire);
            TimelineEvent* node = r.tl.Head;
            const TimelineEvent* front = EventPool::FreeListFront();
            const size_t free = FreeNodes();
            r.tl.Run(300);
            if (reschedule >= 0) {
                EXPECT_EQ(r.Take(), (Log{"F", "S128", "F", "S128", "F", "S44"}));
                EXPECT_EQ(r.tl.Head, node);
                EXPECT_EQ(EventPool::FreeListFront(), front);
                EXPECT_EQ(FreeNodes(), free);
            } else {
                EXPECT_EQ(r.Take(), (Log{"F", "S300"}));
                EXPECT_EQ(r.tl.Head, nullptr);
                EXPECT_EQ(EventPool::FreeListFront(), node);
                EXPECT_EQ(FreeNodes(), free + 1);
            }
            r.tl.Clear();
        }
    }
}

// RunPeriodic, on a list of one self-rescheduling event (or none), against
// Run on the same list: the same spans and firings, the same node pending
// with the same delay and links, the pool untouched. Any other list is left
// to Run: nothing is rendered, fired or changed.
TEST(Timeline, RunPeriodicIsRunForOneSelfReschedulingEvent) {
    constexpr int32_t kNothing = INT32_MIN; // no event scheduled
    struct Case {
        const char* name;
        int32_t firstDelay;
        std::vector<int32_t> runs;
    };
    const Case cases[] = {
        {"nothing pending", kNothing, {300, 1}},
        {"delay 0, run 256", 0, {256}},
        {"delay 100, run 300 then 100", 100, {300, 100}},
        {"due at the end fires in the next run", 128, {128, 10}},
        {"negative delay fires first", -7, {50}},
        {"cut into ones", 2, {1, 1, 1, 1}},
        {"due after one sample", 1, {10}},
        {"counts of 0 or less", 5, {0, -3, 5, 0, 1}},
        {"many blocks", 3, {4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder run, periodic;
        for (Recorder* r : {&run, &periodic}) {
            r->tl.HandlersRescheduleFirst = true;
            r->reschedule = 128;
            if (c.firstDelay != kNothing) r->tl.Schedule(c.firstDelay, Recorder::Fire);
        }
        TimelineEvent* node = periodic.tl.Head;
        const TimelineEvent* front = EventPool::FreeListFront();
        const size_t free = FreeNodes();
        for (int32_t n : c.runs) {
            run.tl.Run(n);
            const bool ran = periodic.tl.RunPeriodic(
                n, Recorder::Fire, 128, [&] { periodic.log.push_back("F"); },
                [&](int32_t count) { periodic.log.push_back("S" + std::to_string(count)); });
            EXPECT_TRUE(ran);
        }
        EXPECT_EQ(periodic.Take(), run.Take());
        EXPECT_EQ(periodic.tl.Head, node);
        if (node) {
            ASSERT_NE(run.tl.Head, nullptr);
            EXPECT_EQ(node->Delay, run.tl.Head->Delay);
            EXPECT_EQ(node->Handler, EventHandler(Recorder::Fire));
            EXPECT_EQ(node->Next, nullptr);
            EXPECT_EQ(node->Previous, nullptr);
        }
        EXPECT_EQ(EventPool::FreeListFront(), front);
        EXPECT_EQ(FreeNodes(), free);
    }

    EventHandler other = [](void* c) { static_cast<Recorder*>(c)->log.push_back("o"); };
    struct Refused {
        const char* name;
        bool keep;
        std::vector<std::pair<int32_t, EventHandler>> events;
    };
    const Refused refused[] = {
        {"two events", true, {{5, Recorder::Fire}, {9, Recorder::Fire}}},
        {"another handler", true, {{5, other}}},
        {"fired nodes go through the pool", false, {{5, Recorder::Fire}}},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.tl.HandlersRescheduleFirst = c.keep;
        for (const auto& [delay, handler] : c.events) r.tl.Schedule(delay, handler);
        TimelineEvent* head = r.tl.Head;
        const int32_t delay = head->Delay;
        EXPECT_FALSE(r.tl.RunPeriodic(
            300, Recorder::Fire, 128, [&] { r.log.push_back("F"); }, [&](int32_t) { r.log.push_back("S"); }));
        EXPECT_EQ(r.Take(), (Log{}));
        EXPECT_EQ(r.tl.Head, head);
        EXPECT_EQ(head->Delay, delay);
        r.tl.Clear();
    }
}

TEST(EventPool, GrowsSixtyFourNodesAtATime) {
    Recorder r; // built first: building a timeline may grow the pool by its reserved node
    size_t blocks = EventPool::BlockCount();
    size_t free = FreeNodes();
    for (size_t i = 0; i < free; ++i) r.tl.Schedule(int32_t(i), Recorder::Fire);
    EXPECT_EQ(EventPool::BlockCount(), blocks) << "free nodes are used first";
    r.tl.Schedule(1000, Recorder::Fire);
    EXPECT_EQ(EventPool::BlockCount(), blocks + 1);
    EXPECT_EQ(FreeNodes(), 63u);
    // The grown block is chained in address order.
    const TimelineEvent* f = EventPool::FreeListFront();
    EXPECT_EQ(f->Next, f + 1);
    for (int i = 0; i < 63; ++i) r.tl.Schedule(1000, Recorder::Fire);
    EXPECT_EQ(EventPool::BlockCount(), blocks + 1);
    r.tl.Schedule(1000, Recorder::Fire); // the 65th node of the new supply
    EXPECT_EQ(EventPool::BlockCount(), blocks + 2);
    r.tl.Clear();
    EXPECT_EQ(FreeNodes(), free + 128) << "nothing is given back to the allocator";
}

TEST(Timeline, DestructionClears) {
    size_t free = FreeNodes();
    {
        Recorder r;
        r.tl.Schedule(5, Recorder::Fire);
    }
    EXPECT_GE(FreeNodes(), free);
    EXPECT_LE(FreeNodes(), free + 64);
    size_t after = FreeNodes();
    {
        Recorder r;
        r.tl.Schedule(5, Recorder::Fire);
        EXPECT_EQ(FreeNodes(), after - 1);
    }
    EXPECT_EQ(FreeNodes(), after);
}
