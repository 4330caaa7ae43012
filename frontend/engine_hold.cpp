#include "frontend/engine_hold.h"

#include <condition_variable>
#include <mutex>

#include "engine/QXMaster.h"

namespace Tr {

namespace {

// Counts the holds inside and bars new ones once the master they would find announced its
// closing (told apart by QXMastersMade, so a later master is held again).
class FrontEndEngineGate : public QXMasterListener {
public:
    bool enter() {
        const unsigned made = QXMastersMade();
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_closedMade != 0 && m_closedMade == made)
            return false;
        ++m_inside;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (--m_inside == 0)
            m_idle.notify_all();
    }
    void QXMaster_closing() override {
        const unsigned made = QXMastersMade();
        std::unique_lock<std::mutex> hold(m_mutex);
        m_closedMade = made;
        m_idle.wait(hold, [this] { return m_inside == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_inside = 0;           // under m_mutex
    unsigned m_closedMade = 0;  // QXMastersMade() when a master last announced its closing
};

// Listed with the master on first use; never destroyed: the master's listener list outlives the
// library's static objects. A master that closes before any hold was taken has nobody to wait
// for.
FrontEndEngineGate& frontEndEngineGate() {
    static FrontEndEngineGate* gate = [] {
        auto* made = new FrontEndEngineGate;
        TQXMaster::AddListener(made);
        return made;
    }();
    return *gate;
}

}  // namespace

FrontEndEngineHold::FrontEndEngineHold() : m_entered(frontEndEngineGate().enter()) {
    TQXMaster* master = m_entered ? findQXMaster() : nullptr;
    m_engine = master ? master->getEngine() : nullptr;
}

void FrontEndEngineHold::prepare() {
    frontEndEngineGate();
}

FrontEndEngineHold::~FrontEndEngineHold() {
    if (m_entered)
        frontEndEngineGate().leave();
}

}  // namespace Tr
