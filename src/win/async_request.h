#pragma once

#include <cstdint>

// One read in flight, shared by the thread that issued it and the worker that
// serves it. It starts with two references: the issuer releases its own when
// it no longer needs the request, the worker releases the other when it has
// finished with it; the release that brings the count to 0 deletes the
// request. The destination buffer belongs to the worker until the request has
// finished, also after a cancel.
class async_request {
public:
    // Asks the worker to stop the read early; the request then finishes as
    // failed. The read may still run to its end.
    virtual void cancel() = 0;
    // Drops one reference; the last one deletes the request.
    virtual void release() = 0;
    // True once the read has finished and succeeded; never blocks.
    virtual bool poll() = 0;
    // Blocks until the read has finished; answers what poll then answers.
    virtual bool wait() = 0;
    // Bytes delivered into the buffer so far.
    virtual std::uint64_t transferred() = 0;

protected:
    // Only release deletes a request.
    virtual ~async_request() = default;
};
