// The serial-port action at run time: matching the chunks a port's reader delivers against the
// pattern (with the input ring that joins chunks), sending the pattern or the expanded ASCII
// text, and the log texts of both.
#include <algorithm>
#include <memory>

#include "actions/qxa_serial.h"
#include "base/vstringlist.h"
#include "model/TrParams.h"

using Vesk::VString;

namespace Tr {

namespace {

// Patterns up to this size are sent from the stack; longer ones from a block of the call.
constexpr int SpaStackBytes = 512;

// Log texts show at most this many bytes.
constexpr int SpaLogBytes = 20;

}  // namespace

// ---- Matching ----

// Under m_lock.
int SerialPortAction::matchesAtCurrentInputBuffer(TIncomingActionParams&)
{
    const int count = m_pattern.getCount();
    const int* pattern = m_pattern.getData();
    for (int i = 0; i < count; ++i) {
        if ((pattern[i] & VariableBit) == 0 && pattern[i] != peekInput(i))
            return 0;
    }
    return 1;
}

// On the reader thread of the port that delivered the bytes. Allocates only when the ring
// grows or a log line is written.
int SerialPortAction::matches(TIncomingActionParams& params)
{
    Device* alias = m_alias.load();
    Device* source = static_cast<Device*>(params.source);
    if (alias == nullptr || source == nullptr || !(alias == source || alias->isAssignedTo(source)))
        return 0;

    TGlobalTranslateParams* globals = params.globalParams;
    const bool logging = globals && globals->logIncoming.load(std::memory_order_relaxed);
    VString line;
    VString variables;
    {
        Vesk::VLockHolder hold(m_lock);
        const int count = m_pattern.getCount();
        if (count == 0)
            return 0;
        if (!params.repeated && params.data && params.length > 0) {
            if (m_input.getFreeSpace() < params.length) {
                const int wanted = std::min(params.length + m_input.getCount(), MaxInputBufferSize - 32) + 32;
                // Never smaller: a pattern longer than the limit keeps a ring that can hold it.
                if (wanted > m_input.getSize())
                    m_input.setSize(wanted, 1);
            }
            m_input.write(params.data, params.length);
        }
        while (m_input.getCount() >= count && !matchesAtCurrentInputBuffer(params))
            m_input.skip(1);
        if (m_input.getCount() < count)
            return 0;

        if (logging)
            line = getIncomingLogMessage(source);
        const int* pattern = m_pattern.getData();
        TGlobalVariables* globalVariables = globals ? &globals->globals : nullptr;
        for (int i = 0; i < count; ++i) {
            if ((pattern[i] & VariableBit) == 0)
                continue;
            const int index = pattern[i] & 0xFFFFFF;
            const unsigned char byte = peekInput(i);
            SetVariable(index, byte, &params.locals, globalVariables);
            if (logging)
                variables += " " + getVariableNameFromIndex(index) + "=0x" + VString::toHex(byte);
        }
        m_input.skip(count);
        // More in this chunk: the engine runs the translator again on the same event.
        if (m_input.getCount() >= count)
            params.retrigger = 1;
    }
    if (logging) {
        if (variables.isNotEmpty())
            line += ", " + variables;
        globals->LogIn(line, params, 0);
    }
    return 1;
}

// ---- Sending ----

int SerialPortAction::writeToPort(const unsigned char* bytes, int count)
{
    SerialPort* port = SerialPort::cast(liveAlias());
    if (port == nullptr || count <= 0)
        return 0;
    return port->write(bytes, count);
}

int SerialPortAction::execute(_TOutgoingActionParams& params)
{
    const bool logging = params.globalParams && params.globalParams->logOutgoing.load(std::memory_order_relaxed);
    if (getType() == Numbers || getType() == Hexdump)
        return executeBytes(params, logging);
    return executeText(params, logging);
}

// The bytes are built in a buffer of this call: another thread may send the same action at
// the same time with other variable values, and a recompilation may replace the template.
int SerialPortAction::executeBytes(_TOutgoingActionParams& params, int logging)
{
    unsigned char onStack[SpaStackBytes];
    std::unique_ptr<unsigned char[]> onHeap;
    unsigned char* bytes = onStack;
    int count;
    {
        Vesk::VLockHolder hold(m_lock);
        count = m_pattern.getCount();
        if (count == 0)
            return 0;
        if (count > SpaStackBytes) {
            onHeap.reset(new unsigned char[count]);
            bytes = onHeap.get();
        }
        std::copy(m_template.getData(), m_template.getData() + count, bytes);
        const TGlobalVariables* globals = params.globalParams ? &params.globalParams->globals : nullptr;
        const int* pattern = m_pattern.getData();
        for (int i = 0; i < count; ++i) {
            if (pattern[i] & VariableBit)
                bytes[i] = static_cast<unsigned char>(GetVariable(pattern[i] & 0xFFFFFF, params.locals, globals));
        }
    }
    const bool sent = writeToPort(bytes, count) == count;
    if (logging) {
        VString text = getOutgoingLogMessage(bytes, count);
        if (!sent)
            text = "ERROR: cannot write: " + text;
        params.globalParams->LogOut(text, ttSerialPort, params, 0);
    }
    return sent ? 1 : 0;
}

int SerialPortAction::executeText(_TOutgoingActionParams& params, int logging)
{
    static const TLocalVariables noLocals = {};
    static const TGlobalVariables noGlobals = {};
    const VString data = getDataString();
    Vesk::VStringList problems;
    const VString expanded = FormatVariables(data, params.locals ? *params.locals : noLocals,
                                             params.globalParams ? params.globalParams->globals : noGlobals,
                                             &problems);
    if (problems.getCount() > 0) {
        if (logging) {
            params.globalParams->LogOut("Error parsing text '" + data + "':", ttSerialPort, params, 0);
            for (int i = 0; i < problems.getCount(); ++i)
                params.globalParams->Log(" " + problems[i]);
        }
        return 0;
    }
    int written = 0;
    const int length = expanded.length();
    if (length > 0) {
        // Escapes only ever shorten the text.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
        const int count = expanded.unescapeToBinary(bytes.get(), length, 0);
        written = writeToPort(bytes.get(), count);
    }
    const bool sent = written > 0;
    if (logging) {
        const VString text = sent ? "wrote " + expanded + getOutgoingPortLog()
                                  : "Error: cannot write: '" + expanded + "'" + getOutgoingPortLog();
        params.globalParams->LogOut(text, ttSerialPort, params, 0);
    }
    return sent ? 1 : 0;
}

// ---- Log texts ----

VString SerialPortAction::getOutgoingPortLog()
{
    Device* alias = liveAlias();
    if (alias == nullptr)
        return VString(" NOT SENT: no port set");
    VString text;
    if (Device* port = alias->getRealDevice()) {
        const Device::State state = port->getState();
        if (state == Device::Open || state == Device::InputOpen || state == Device::OutputOpen)
            text = " to " + port->getName();
        else
            text = VString(" NOT SENT: port closed");
    } else {
        text = VString(" NOT SENT: not assigned");
    }
    return text + " [" + alias->getName() + "]";
}

VString SerialPortAction::getOutgoingLogMessage(const unsigned char* bytes, int count)
{
    VString text = count < 4 ? VString("Serial: ") : VString::format("Serial %d bytes: ", count);
    if (count <= SpaLogBytes)
        text += VString::toHexDump(bytes, count);
    else
        text += VString::toHexDump(bytes, SpaLogBytes - 1) + "..." + VString::toHex(bytes[count - 1]);
    return text + getOutgoingPortLog();
}

// Under m_lock (from matches): reads the ring, and does not release a destroyed alias, which
// would call the device model under the lock.
VString SerialPortAction::getIncomingLogMessage(Device* source)
{
    VString text("Serial Port: ");
    {
        Vesk::VLockHolder hold(m_lock);
        const int count = m_pattern.getCount();
        unsigned char shown[SpaLogBytes];
        const int n = std::min(std::min(count, SpaLogBytes), m_input.getCount());
        for (int i = 0; i < n; ++i)
            shown[i] = peekInput(i);
        text += VString::toHexDump(shown, n);
        if (count > SpaLogBytes)
            text += "...";
    }
    if (source)
        text += " from " + source->getName();
    Device* alias = m_alias.load();
    if (alias && !alias->isDestroyed())
        text += " [" + alias->getName() + "]";
    return text;
}

}  // namespace Tr
