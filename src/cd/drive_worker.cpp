#include "cd/drive_worker.h"

drive_worker::drive_worker() : thread_([this] { run(); }) {}

drive_worker::~drive_worker()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Nobody serves these any more: they end as failed, so that a reader
    // waiting for one does not wait forever.
    while (event_request* r = queue_.pop()) {
        r->finish(false);
        r->release();
    }
}

void drive_worker::queue(event_request* request)
{
    request->add_reference();
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push(request);
    }
    wake_.notify_one();
}

void drive_worker::run()
{
    for (;;) {
        event_request* r;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            r = queue_.pop();
        }
        r->issue();
        r->release();
    }
}
