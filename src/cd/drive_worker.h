#pragma once

#include "cd/event_request.h"
#include "win/request_queue.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// A drive's own thread: serves its read requests one after the other, in the
// order they were queued. Destruction waits for the request being served;
// requests still queued then finish as failed.
class drive_worker {
public:
    drive_worker();
    ~drive_worker();
    drive_worker(const drive_worker&) = delete;
    drive_worker& operator=(const drive_worker&) = delete;

    // Takes a reference of the request for the worker and queues it.
    void queue(event_request* request);

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    request_queue<event_request> queue_;
    bool quit_ = false;
    std::thread thread_;
};
