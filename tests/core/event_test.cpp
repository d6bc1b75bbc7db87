/*
 * Checks the order and time at which queued events fire, and what handlers may do to the queue
 * while it is running. Tests queue pool nodes through the fixture, move time_base forward by hand
 * and call run_due_events, which hands each due node to a recorder. Time, queue, pool and the
 * running slice are globals, so the fixture sets them up before a test and restores them
 * afterwards. Its TearDown also compares the pool's free count, so a leaked or doubly freed node
 * fails whichever test caused it.
 */
#include "core/event.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Records the kinds it receives and runs an optional action per event.
struct recorder : event_target {
    state_tag tag() const override { return make_state_tag('R', 'E', 'C', 0); }
    void on_event(event_node& n) override
    {
        // Kind and due time are copied before the action runs, because the action may change the
        // node or return it to the pool.
        fired.push_back(n.kind);
        fired_at.push_back(n.due);
        if (action)
            action(n);
    }
    std::vector<uint32_t> fired;
    std::vector<uint64_t> fired_at;
    std::function<void(event_node&)> action;
};

struct events : testing::Test {
    void SetUp() override
    {
        // Starting at 1000 rather than 0 leaves room for due times in the past, such as 999.
        time_base = 1000;
        r3000_slice = nullptr;
        free_before = the_event_pool.free_count;
    }
    void TearDown() override
    {
        while (event_node* n = iop_event_queue.head) {
            event_queue_remove(n, iop_event_queue);
            event_pool_free(n);
        }
        EXPECT_EQ(the_event_pool.free_count, free_before) << "nodes leaked or freed twice";
        r3000_slice = nullptr;
        time_base = 0;
        // The queue is global, so windows left on would shift the events of later tests.
        iop_event_queue.windows_enabled = false;
    }
    // The returned pointer is good until the node fires or is freed; after firing, the node goes
    // back to the pool unless its handler queued it again.
    event_node* schedule(uint64_t due, uint32_t kind)
    {
        event_node* n = event_pool_alloc();
        n->target = &rec;
        n->kind = kind;
        n->due = due;
        add_event(n);
        return n;
    }
    recorder rec;
    uint32_t free_before = 0;
};

} // namespace

TEST_F(events, equal_due_times_fire_in_insertion_order_also_when_added_while_firing)
{
    schedule(1010, 1);
    schedule(1010, 2);
    schedule(1005, 0);
    // Kind 3 is added while kind 1 fires, with kind 2 still waiting at the same time. It must go
    // behind kind 2, yet fire in the same run.
    rec.action = [&](event_node& n) {
        if (n.kind == 1)
            schedule(1010, 3);
    };
    time_base = 1010;
    run_due_events();
    EXPECT_EQ(rec.fired, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(iop_event_queue.head, nullptr);
}

TEST_F(events, an_event_in_the_past_moves_to_now_plus_100)
{
    testing::internal::CaptureStdout();
    // 999 is before the current 1000, so it becomes 1000 + 100. An event due exactly now is not in
    // the past and keeps its time, which puts it first.
    event_node* past = schedule(999, 1);
    event_node* now = schedule(1000, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tried to add event in past..\n");
    EXPECT_EQ(past->due, 1100u);
    EXPECT_EQ(now->due, 1000u);
    time_base = 1100;
    run_due_events();
    EXPECT_EQ(rec.fired, (std::vector<uint32_t>{2, 1}));
}

TEST_F(events, reschedule_and_remove)
{
    event_node* a = schedule(1050, 1);
    schedule(1020, 2);
    event_node* c = schedule(1030, 3);
    reschedule_event(a, 1010);
    EXPECT_EQ(iop_event_queue.head, a);
    // Removing clears the owner but does not free the node, so the caller returns it to the pool.
    event_queue_remove(c, iop_event_queue);
    EXPECT_EQ(c->owner, nullptr);
    event_pool_free(c);
    time_base = 2000;
    run_due_events();
    EXPECT_EQ(rec.fired, (std::vector<uint32_t>{1, 2}));
}

TEST_F(events, handlers_may_requeue_cancel_or_move_nodes_into_the_past)
{
    // kind 1 re-adds itself once, kind 2 cancels and returns itself, kind 3
    // moves kind 4 before the node being fired.
    event_node* four = nullptr;
    int requeued = 0;
    rec.action = [&](event_node& n) {
        // The counter is 0 just for the first firing, so the node is queued again once. Its new
        // time equals time_base, so it fires again in this run, last.
        if (n.kind == 1 && !requeued++) {
            n.due = 1100;
            add_event(&n);
        } else if (n.kind == 2) {
            // The handler has freed its own node here, so the run must not free it a second time;
            // the count in TearDown would show it.
            event_queue_remove(&n, iop_event_queue);
            event_pool_free(&n);
        } else if (n.kind == 3) {
            // Unlike adding, rescheduling keeps a time in the past: 900 puts kind 4 ahead of the
            // requeued kind 1. Moved to 1200 it would not have fired at all.
            reschedule_event(four, 900);
        }
    };
    schedule(1010, 1);
    schedule(1020, 2);
    schedule(1030, 3);
    four = schedule(1500, 4);
    time_base = 1100;
    run_due_events();
    EXPECT_EQ(rec.fired, (std::vector<uint32_t>{1, 2, 3, 4, 1}));
    EXPECT_EQ(iop_event_queue.head, nullptr);
}

TEST_F(events, pool_grows_by_256_nodes)
{
    std::vector<event_node*> taken;
    // With the pool drained, the next allocation has to add a block: 256 new nodes less the one
    // taken leaves 255.
    while (the_event_pool.free_count)
        taken.push_back(event_pool_alloc());
    uint32_t blocks = 0;
    for (auto* b = the_event_pool.blocks; b; b = b->next)
        blocks++;
    taken.push_back(event_pool_alloc());
    EXPECT_EQ(the_event_pool.free_count, 255u);
    uint32_t after = 0;
    for (auto* b = the_event_pool.blocks; b; b = b->next)
        after++;
    EXPECT_EQ(after, blocks + 1);
    for (auto* n : taken)
        event_pool_free(n);
    // The pool is now larger for good, so the count that TearDown expects is taken anew.
    free_before = the_event_pool.free_count;
}

TEST_F(events, an_earlier_event_clamps_the_running_slice)
{
    // 100 cycles into a slice of 1000 cycles.
    slice_counters s{0, 16000, 16000 - 1600, 0};
    r3000_slice = &s;
    EXPECT_EQ(current_cycle(), 1100u);
    // A cycle is 16 ticks. At cycle 1100 the slice has 900 cycles left; an event at 1500 cuts that
    // to 400 and defers the other 500. The current cycle must not change, so deferred ticks do not
    // count as run.
    schedule(1500, 1);
    EXPECT_EQ(s.ticks_left, 400 * 16);
    EXPECT_EQ(s.ticks_deferred, 500u * 16);
    EXPECT_EQ(current_cycle(), 1100u);
    // 1800 is after the slice's new end at 1500, so nothing is cut.
    schedule(1800, 2);
    EXPECT_EQ(s.ticks_left, 400 * 16);
}

TEST_F(events, windows_keep_events_apart)
{
    iop_event_queue.windows_enabled = true;
    iop_event_queue.window_before = iop_event_queue.window_after = 4308;
    event_node* a = schedule(10000, 1);
    event_node* c = schedule(16000, 3);
    event_node* d = schedule(30000, 4);
    // 1000 after a: moved to 4308 after it, the later events by the same 3308.
    event_node* b = schedule(11000, 2);
    EXPECT_EQ(a->due, 10000u);
    EXPECT_EQ(b->due, 14308u);
    EXPECT_EQ(c->due, 19308u);
    EXPECT_EQ(d->due, 33308u);
    // 500 before c: the block from c on moves so that c is 4308 after it.
    event_node* e = schedule(18808, 5);
    // The node before it, b at 14308, is 4500 away, more than the 4308 needed, so the new event
    // keeps its time and just the later ones move, by 3808.
    EXPECT_EQ(e->due, 18808u);
    EXPECT_EQ(c->due, 18808u + 4308u);
    EXPECT_EQ(d->due, 33308u + 3808u);
}
