/*
 * Runs a background thread that probes the database at a fixed interval and turns the outcome into
 * a health answer. Health and its detached thread share one Shared object through a shared_ptr,
 * and the fields after its mutex are read and written under that mutex. run() opens a connection
 * through the supplied Connect, runs a one-row query, counts a read-only database as a failure and
 * records the result, logging only changes of state. status() turns that record into up, read-only
 * or down plus the draining flag, and answer() renders it as an HTTP 200 or 503 JSON body.
 */
#include "ops/health.h"

#include "ops/calllog.h"
#include "rpc/diagnostics.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace fiscal::ops {

using Clock = std::chrono::steady_clock;

struct Health::Shared {
    Connect connect;
    std::chrono::milliseconds interval;

    mutable std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool exited = false;
    bool draining = false;
    bool lastProbeOk = true;
    bool lastReadOnly = false;
    // lastProbeOk true and lastSuccess set to now make status() report the database up until the
    // first probe fails or five intervals pass.
    Clock::time_point lastSuccess = Clock::now();

    // The probe thread; owns the connection.
    void run()
    {
        std::unique_ptr<storage::Connection> conn;
        for (;;) {
            {
                // Stop is checked before each probe, so a stop set during the wait below ends the
                // loop without another probe.
                std::unique_lock lock(mutex);
                if (stop)
                    break;
            }
            std::string problem;
            bool readOnly = false;
            try {
                // A SQLite file removed or replaced meanwhile: the probe opens it anew, and
                // finds it gone.
                if (conn && conn->lostWhileIdle())
                    conn.reset();
                if (!conn)
                    conn = connect();
                conn->prepare("SELECT 1 FROM PARAMGERAL LIMIT 1")->step();
                // Reads alone would pass on a standby, where every save fails.
                readOnly = conn->readOnly();
                if (readOnly) {
                    problem = "it takes no writes (a standby, or read-only)";
                    conn.reset();
                }
            } catch (const std::exception &e) {
                problem = e.what();
                conn.reset();   // reopened on the next round
            }
            std::unique_lock lock(mutex);
            const bool ok = problem.empty();
            // Only transitions are diagnosed, so a database that is down for hours is logged once;
            // a change between down and read-only logs again.
            if (ok != lastProbeOk || readOnly != lastReadOnly) {
                if (ok)
                    rpc::diagnose(rpc::Severity::Notice, "the database answers again");
                else
                    rpc::diagnose(rpc::Severity::Error, (readOnly ? "the database answers but " : "the database does not answer: ") + problem);
            }
            lastProbeOk = ok;
            lastReadOnly = readOnly;
            if (ok)
                lastSuccess = Clock::now();
            // The wait releases the mutex and wakes early once stop is set, so shutdown need not
            // sit out the interval.
            cv.wait_for(lock, interval, [this] { return stop; });
        }
        // exited is what the destructor waits on.
        std::lock_guard lock(mutex);
        exited = true;
        cv.notify_all();
    }
};

Health::Health(Connect connect, std::chrono::milliseconds interval)
    : m(std::make_shared<Shared>())
{
    m->connect = std::move(connect);
    m->interval = interval;
    // The thread holds the state, so a probe stuck in the database may outlive this object.
    std::thread([shared = m] { shared->run(); }).detach();
}

Health::~Health()
{
    std::unique_lock lock(m->mutex);
    m->stop = true;
    m->cv.notify_all();
    // Waits at most two seconds for the thread to finish; if a probe is still stuck, the
    // destructor returns anyway.
    m->cv.wait_for(lock, std::chrono::seconds(2), [this] { return m->exited; });
}

void Health::setDraining()
{
    std::lock_guard lock(m->mutex);
    m->draining = true;
}

Health::Status Health::status() const
{
    std::lock_guard lock(m->mutex);
    Status s;
    s.draining = m->draining;
    // Up needs both the last probe passing and a success within five intervals: with a 10 s
    // interval, a probe that hangs for over 50 s turns the status down even though lastProbeOk is
    // still true.
    s.databaseUp = m->lastProbeOk && Clock::now() - m->lastSuccess <= 5 * m->interval;
    // Read-only is reported only when the last probe failed for that reason, so it is never set
    // together with databaseUp.
    s.databaseReadOnly = !m->lastProbeOk && m->lastReadOnly;
    return s;
}

rpc::PlainAnswer Health::answer() const
{
    const Status s = status();
    rpc::PlainAnswer a;
    a.status = s.healthy() ? 200 : 503;
    a.contentType = "application/json";
    a.body = std::string("{\"status\":\"") + (s.healthy() ? "ok" : "unavailable")
             + "\",\"database\":\"" + (s.databaseUp ? "ok" : s.databaseReadOnly ? "read-only" : "down")
             + "\",\"draining\":" + (s.draining ? "true" : "false") + "}\n";
    return a;
}

} // namespace fiscal::ops
