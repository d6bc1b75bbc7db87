#pragma once

// The requests waiting for a stream's worker, first in first out, linked
// through each request's `next`. The stream guards it with its queue lock.
template <class request> class request_queue {
public:
    bool empty() const { return !head; }

    void push(request* r)
    {
        if (tail)
            tail->next = r;
        else
            head = r;
        tail = r;
    }

    // The oldest request, taken off the queue; null when it is empty.
    request* pop()
    {
        request* r = head;
        if (r) {
            head = r->next;
            if (!head)
                tail = nullptr;
        }
        return r;
    }

private:
    request* head = nullptr;
    request* tail = nullptr;
};
