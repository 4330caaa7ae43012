// MIDI learn: incoming messages become captured MIDI actions announced to the front end.

#include "actions/qxa_midi_capture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/qx_gui_callbacks.h"
#include "midi/MidiManager.h"
#include "model/TrVariables.h"

using Vesk::VLockHolder;

namespace Tr {

namespace {

std::atomic<MIDICapture*> g_midiCapture{nullptr};
// Handles count up for the whole run, across captures: an address freed by a removal and reused
// by a newer captured action would otherwise let an old handle name the newer action.
std::atomic<uint64_t> g_midiCaptureLastHandle{0};
std::mutex g_midiCaptureMakeMutex;
std::atomic<MIDICapture::RecordSource*> g_midiCaptureRecordSource{nullptr};

}  // namespace

MIDICapture::RecordSource::~RecordSource() = default;

MIDICapture::MIDICapture()
    : m_captured(InitialCapacity),
      m_handles(InitialCapacity),
      m_pp(getVariableIndex("pp")),
      m_qq(getVariableIndex("qq")),
      m_rr(getVariableIndex("rr"))
{
    // Private parameters: nothing is logged and no project's ports filter the templates.
    m_params.logLines.store(0);
    m_params.logIncoming.store(0);
    m_params.logOutgoing.store(0);
    m_params.logRules.store(0);
    ClearIncomingActionParams(m_record);
    m_record.key.invalidate();
    m_record.type = ttMidi;
    m_record.globalParams = &m_params;
    m_record.value1 = -1;
    ClearLocalVars(m_record.locals);

    for (int kind = 1; kind <= TTransMidiAction::stLast; ++kind) {
        if (kind == TTransMidiAction::stSystemExclusive)
            continue;
        auto* action = new TTransMidiAction(1);
        // Any channel and values, each stored into its variable; RPN and NRPN templates take
        // their parameter number from the message.
        action->setSimpleMIDI(static_cast<TTransMidiAction::SimpleType>(kind), 0, 0, 0, 0, 0, 0x7F, m_pp, m_qq,
                              m_rr);
        m_templates.add(action);
    }
    m_buffer = static_cast<unsigned char*>(std::malloc(128));
    m_bufferCapacity = m_buffer ? 128 : 0;
}

MIDICapture::~MIDICapture()
{
    // Leave the manager's list first: after the remove returns no MIDI thread is in, or will
    // enter, onMIDIMessage of this object.
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->removeGlobalInputListener(this);
    MIDICapture* self = this;
    g_midiCapture.compare_exchange_strong(self, nullptr);
    std::free(m_buffer);
}

MIDICapture* MIDICapture::get(int create)
{
    MIDICapture* capture = g_midiCapture.load();
    if (capture || !create)
        return capture;
    std::lock_guard<std::mutex> hold(g_midiCaptureMakeMutex);
    capture = g_midiCapture.load();
    if (!capture) {
        capture = new MIDICapture();
        g_midiCapture.store(capture);
    }
    return capture;
}

void MIDICapture::setRecordSource(RecordSource* source)
{
    g_midiCaptureRecordSource.store(source);
}

void MIDICapture::start()
{
    MidiManager::instance()->addGlobalInputListener(this);
}

void MIDICapture::stop()
{
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->removeGlobalInputListener(this);
}

int MIDICapture::isStarted() const
{
    return MidiManager::IsInstanceAllocated() &&
           MidiManager::instance()->hasGlobalInputListener(const_cast<MIDICapture*>(this));
}

void MIDICapture::close()
{
    stop();
    VLockHolder hold(m_lock);
    for (int i = 0; i < m_captured.getCount(); ++i)
        m_captured.setItem(i, nullptr);
    // Emptied without giving the storage back: the next capture starts at the same capacity.
    const int count = m_captured.getCount();
    m_captured.remove(0, count);
    m_handles.clear();
    m_removals = 0;
}

int MIDICapture::setRaw(int flag)
{
    m_raw.store(flag & 0xFF);
    return flag & 0xFF;
}

int MIDICapture::setIgnoreTimingClock(int ignore)
{
    m_ignoreTimingClock.store(ignore ? 1 : 0);
    return ignore ? 1 : 0;
}

int MIDICapture::setIgnoreActiveSensing(int ignore)
{
    m_ignoreActiveSensing.store(ignore ? 1 : 0);
    return ignore ? 1 : 0;
}

// Hot path: runs for every incoming message while the capture is started.
void MIDICapture::onMIDIMessage(MIDIAlias*, MIDIMessage& message, int&)
{
    RecordSource* source = g_midiCaptureRecordSource.load();
    TGUICallbacks* queue = source ? source->captureRecordQueue() : nullptr;
    if (!queue || !message.data || message.length <= 0)
        return;
    const unsigned char first = message.data[0];
    if ((first == 0xFE && m_ignoreActiveSensing.load()) || (first == 0xF8 && m_ignoreTimingClock.load()))
        return;

    VLockHolder hold(m_lock);
    if (!m_raw.load()) {
        m_record.data = message.data;
        m_record.length = message.length;
        m_record.realtime = (first == 0xF8 || first == 0xFE) ? 1 : 0;
        int matched = 0;
        for (int i = 0; i < m_templates.getCount(); ++i) {
            TTransMidiAction* templ = m_templates[i];
            if (!templ->matches(m_record))
                continue;
            matched = 1;
            auto* action = new TTransMidiAction(1);
            action->setSimpleMIDI(static_cast<TTransMidiAction::SimpleType>(templ->getSimpleType()),
                                  m_record.locals[m_pp], m_record.locals[m_qq], m_record.locals[m_rr],
                                  static_cast<uint8_t>(templ->getSimpleParamMSB()),
                                  static_cast<uint8_t>(templ->getSimpleParamLSB()), 0, -1, -1, -1);
            enqueueLocked(action, 1, 1, queue);
        }
        m_record.data = nullptr;
        m_record.length = 0;
        if (matched)
            return;
    }

    const int length = ShortMidiMessageLength(first);
    if (length != 0) {
        // A single-byte real-time message may arrive in the middle of a System Exclusive and
        // does not end it.
        if (length != 1)
            enqueueReceiveBuffer(queue);
        auto* action = new TTransMidiAction(1);
        TranslatorLoadParams silent;
        action->setRawMIDI(message.data, message.length, silent);
        enqueueLocked(action, 1, 1, queue);
        return;
    }
    if (first == 0xF0)
        enqueueReceiveBuffer(queue);
    appendToBuffer(message.data, message.length);
    if (message.data[message.length - 1] == 0xF7)
        enqueueReceiveBuffer(queue);
}

void MIDICapture::appendToBuffer(const unsigned char* data, int length)
{
    if (m_bufferUsed + length > m_bufferCapacity) {
        const int capacity = m_bufferUsed + (length > BufferStep ? length : BufferStep);
        auto* grown = static_cast<unsigned char*>(std::realloc(m_buffer, static_cast<size_t>(capacity)));
        if (!grown)
            return;  // the bytes are dropped; what was collected stays
        m_buffer = grown;
        m_bufferCapacity = capacity;
    }
    std::memcpy(m_buffer + m_bufferUsed, data, static_cast<size_t>(length));
    m_bufferUsed += length;
}

void MIDICapture::enqueueReceiveBuffer(TGUICallbacks* queue)
{
    if (m_bufferUsed <= 0)
        return;
    auto* action = new TTransMidiAction(1);
    TranslatorLoadParams silent;
    action->setRawMIDI(m_buffer, m_bufferUsed, silent);
    m_bufferUsed = 0;
    enqueueLocked(action, 1, 1, queue);
}

void MIDICapture::enqueueLocked(TTransMidiAction* action, int flagA, int flagB, TGUICallbacks* queue)
{
    m_captured.add(action);
    const uint64_t handle = g_midiCaptureLastHandle.fetch_add(1) + 1;
    m_handles.add(handle);
    queue->enqueue(RecordType, 0, static_cast<int>(static_cast<uint32_t>(handle >> 32)),
                   static_cast<int>(static_cast<uint32_t>(handle)), (flagA != 0) + 2 * (flagB != 0),
                   action->getDisplayText());
    if (m_removals > CompactAfterRemovals)
        compactLocked();
}

void MIDICapture::compactLocked()
{
    const int count = m_captured.getCount();
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        TTransMidiAction* action = m_captured[i];
        if (action) {
            m_handles[kept] = m_handles[i];
            m_captured[kept++] = action;
        }
    }
    // The tail now repeats moved entries: null them so that removing the slots deletes nothing.
    for (int i = kept; i < count; ++i)
        m_captured[i] = nullptr;
    m_captured.remove(kept, count - kept);
    m_handles.remove(kept, count - kept);
    if (m_captured.getCapacity() > kept + ShrinkSlack) {
        m_captured.setCapacity(kept + ShrinkKeep, 1);
        m_handles.setCapacity(kept + ShrinkKeep, 1);
    }
    m_removals = 0;
}

int MIDICapture::indexOfLocked(uint64_t handle) const
{
    if (handle == 0)
        return -1;
    for (int i = 0; i < m_captured.getCount(); ++i) {
        if (m_captured[i] && m_handles[i] == handle)
            return i;
    }
    return -1;
}

int MIDICapture::removeCaptured(uint64_t handle)
{
    VLockHolder hold(m_lock);
    const int index = indexOfLocked(handle);
    if (index < 0)
        return 0;
    m_captured.setItem(index, nullptr);
    ++m_removals;
    return 1;
}

void MIDICapture::copyLearned(TTransMidiAction& from, TTransMidiAction& target, TranslatorLoadParams& sink)
{
    if (from.getType() == 1) {
        target.setSimpleMIDI(static_cast<TTransMidiAction::SimpleType>(from.getSimpleType()), from.getSimpleChannel(),
                             from.getSimpleValue1(), from.getSimpleValue2(),
                             static_cast<uint8_t>(from.getSimpleParamMSB()),
                             static_cast<uint8_t>(from.getSimpleParamLSB()), from.getSimpleFlags(), -1, -1, -1);
    } else {
        target.setRawMIDI(from.getRawMIDIString(), sink);
    }
}

int MIDICapture::applyCaptured(uint64_t handle, TTransMidiAction& target, TranslatorLoadParams& sink)
{
    VLockHolder hold(m_lock);
    const int index = indexOfLocked(handle);
    if (index < 0)
        return 0;
    copyLearned(*m_captured[index], target, sink);
    return 1;
}

uint64_t MIDICapture::handleOf(const TTransMidiAction* action)
{
    VLockHolder hold(m_lock);
    for (int i = 0; action && i < m_captured.getCount(); ++i) {
        if (m_captured[i] == action)
            return m_handles[i];
    }
    return 0;
}

TTransMidiAction* MIDICapture::findCapturedForTesting(uint64_t handle)
{
    VLockHolder hold(m_lock);
    const int index = indexOfLocked(handle);
    return index < 0 ? nullptr : m_captured[index];
}

int MIDICapture::getCapturedCount()
{
    VLockHolder hold(m_lock);
    int live = 0;
    for (int i = 0; i < m_captured.getCount(); ++i)
        live += m_captured[i] != nullptr;
    return live;
}

int MIDICapture::getSlotCount()
{
    VLockHolder hold(m_lock);
    return m_captured.getCount();
}

int MIDICapture::getSlotCapacity()
{
    VLockHolder hold(m_lock);
    return m_captured.getCapacity();
}

}  // namespace Tr
