// The front end's event queue on its test bench: a fresh master (the queue's sources hang off
// it) registered as the process's master, a queue made after it, and the records taken out of
// the queue's ring as plain values. The timers' clock is frozen (MasterFixture), so the
// activity monitor ticks only when a test moves the clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/TrEngine.h"
#include "engine/qx_event_queue.h"
#include "tests/engine/master_fixture.h"

namespace qxtest {

struct QueueRecord {
    int type, i1, i2, i3, i4, i5;
    std::string text;
    bool operator==(const QueueRecord& o) const
    {
        return type == o.type && i1 == o.i1 && i2 == o.i2 && i3 == o.i3 && i4 == o.i4 && i5 == o.i5 &&
               text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const QueueRecord& r)
{
    return out << "{" << r.type << ": " << r.i1 << " " << r.i2 << " " << r.i3 << " " << r.i4 << " " << r.i5
               << " \"" << r.text << "\"}";
}

// Takes every record out, oldest first (the one reader of the ring).
inline std::vector<QueueRecord> drainRecords(Tr::TGUICallbacks& callbacks)
{
    std::vector<QueueRecord> all;
    while (Tr::TCallbackMessage* m = callbacks.readMessage()) {
        all.push_back({m->type, m->i1, m->i2, m->i3, m->i4, m->i5, m->getText()});
        callbacks.readDone();
    }
    return all;
}

// Only the records of one type.
inline std::vector<QueueRecord> ofType(const std::vector<QueueRecord>& records, int type)
{
    std::vector<QueueRecord> out;
    for (const QueueRecord& r : records)
        if (r.type == type)
            out.push_back(r);
    return out;
}

class EventQueueFixture : public MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        queue = std::make_unique<Tr::TQVEventQueue>();
    }
    void TearDown() override
    {
        if (queue) {
            queue->Close();
            queue.reset();
        }
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }

    std::vector<QueueRecord> records() { return drainRecords(queue->getCallbacks()); }
    Tr::TTransEngine* engine() { return master->getEngine(); }
    Tr::TGlobalTranslateParams* params() { return engine()->GetGlobalParams(); }

    std::unique_ptr<Tr::TQVEventQueue> queue;
};

}  // namespace qxtest
