// OSC 1.0 message coding: packet layout, argument sizes and the editor's text form.
#include "actions/qx_osc_message.h"

#include <cstring>
#include <new>

#include "base/vstringlist.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

namespace {

// Length of the NUL-terminated text at data, looking at no more than max bytes; max when
// no NUL lies among them.
int oscBoundedTextLength(const unsigned char* data, int max)
{
    if (data == nullptr || max <= 0)
        return 0;
    const void* nul = std::memchr(data, 0, static_cast<size_t>(max));
    return nul ? static_cast<int>(static_cast<const unsigned char*>(nul) - data) : max;
}

// A string's NUL and its filling: the next multiple of 4 above the text's length.
int oscPaddedStringSize(int textLength)
{
    return (textLength + 4) & ~3;
}

void oscWriteBigEndian32(unsigned int value, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

unsigned int oscReadBigEndian32(const unsigned char* in)
{
    return static_cast<unsigned int>(in[0]) << 24 | static_cast<unsigned int>(in[1]) << 16 |
           static_cast<unsigned int>(in[2]) << 8 | static_cast<unsigned int>(in[3]);
}

unsigned int oscFloatBits(float value)
{
    unsigned int bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float oscFloatFromBits(unsigned int bits)
{
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool oscIsStringTag(char tag)
{
    return tag == 's' || tag == 'S';
}

}  // namespace

OSCMessage::OSCMessage() = default;

OSCMessage::OSCMessage(const unsigned char* packet, int length)
{
    if (packet == nullptr || length <= 0)
        return;
    // Every scan below stays inside the packet: a sender may leave out any NUL.
    const int addressLength = oscBoundedTextLength(packet, length);
    m_address = VString(reinterpret_cast<const char*>(packet), addressLength);
    if (addressLength == 0 || packet[0] != '/')
        return;
    const int tagStart = oscPaddedStringSize(addressLength);
    if (tagStart >= length || packet[tagStart] != ',')
        return;
    const int tagLength = oscBoundedTextLength(packet + tagStart + 1, length - tagStart - 1);
    m_typeTags = VString(reinterpret_cast<const char*>(packet + tagStart + 1), tagLength);
    // The comma counts as part of the tag string for its filling.
    const int dataStart = tagStart + oscPaddedStringSize(tagLength + 1);
    // A packet cut inside the tag string's filling has no argument bytes, not a negative count.
    if (dataStart < length) {
        m_data = packet + dataStart;
        m_length = length - dataStart;
    }
}

OSCMessage::OSCMessage(const OSCMessage& other)
    : m_address(other.m_address), m_typeTags(other.m_typeTags), m_data(other.m_data), m_length(other.m_length)
{
}

OSCMessage::OSCMessage(const VString& address, const VString& typeTags, const unsigned char* data, int length)
    : m_address(address), m_typeTags(typeTags)
{
    if (data != nullptr && length > 0) {
        m_data = data;
        m_length = length;
    }
}

OSCMessage::OSCMessage(const VString& address, const VString& text) : m_address(address), m_typeTags("s")
{
    auto* data = new unsigned char[static_cast<size_t>(text.length()) + 4];
    adoptData(data, writeString(text, data));
}

OSCMessage::OSCMessage(const VString& address, float value) : m_address(address), m_typeTags("f")
{
    auto* data = new unsigned char[4];
    oscWriteBigEndian32(oscFloatBits(value), data);
    adoptData(data, 4);
}

OSCMessage::~OSCMessage()
{
    freeOwnedData();
}

void OSCMessage::freeOwnedData()
{
    if (m_ownsData)
        delete[] m_data;
    m_data = nullptr;
    m_length = 0;
    m_ownsData = 0;
}

void OSCMessage::adoptData(unsigned char* data, int length)
{
    freeOwnedData();
    m_data = data;
    m_length = length;
    m_ownsData = 1;
}

void OSCMessage::removeParams()
{
    freeOwnedData();
    m_typeTags = VString();
}

int OSCMessage::isValid() const
{
    return m_address.startsWith('/') ? 1 : 0;
}

int OSCMessage::writeString(const VString& text, unsigned char* buffer)
{
    const int length = text.length();
    const int size = oscPaddedStringSize(length);
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(length));
    std::memset(buffer + length, 0, static_cast<size_t>(size - length));
    return size;
}

int OSCMessage::getMaxPacketSize() const
{
    return m_address.length() + m_typeTags.length() + m_length + 9;
}

int OSCMessage::writePacket(unsigned char* buffer, int capacity) const
{
    if (buffer == nullptr || m_address.length() + 4 >= capacity)
        return 0;
    int written = writeString(m_address, buffer);
    if (m_typeTags.isEmpty())
        return written;
    if (capacity < written + m_typeTags.length() + m_length + 5)
        return 0;
    buffer[written++] = ',';
    std::memcpy(buffer + written, m_typeTags.c_str(), static_cast<size_t>(m_typeTags.length()));
    written += m_typeTags.length();
    // The tag string's NUL, then zero bytes up to a multiple of 4 (the address ended on one).
    do
        buffer[written++] = 0;
    while (written % 4 != 0);
    if (m_length > 0)
        std::memcpy(buffer + written, m_data, static_cast<size_t>(m_length));
    return written + m_length;
}

int OSCMessage::import(const VString& address, const VString& typeTags, const VStringList& texts)
{
    removeParams();
    auto fail = [this]() {
        freeOwnedData();
        m_address = VString();
        m_typeTags = VString();
        return 0;
    };
    if (address.isEmpty())
        return fail();
    m_address = address;
    if (typeTags.isEmpty())
        return 1;
    if (typeTags.length() != texts.getCount())
        return fail();
    int size = 0;
    for (int i = 0; i < typeTags.length(); ++i) {
        const char tag = typeTags[i];
        if (oscIsStringTag(tag))
            size += oscPaddedStringSize(texts[i].length());
        else if (tag == 'i' || tag == 'f')
            size += 4;
        else
            return fail();
    }
    auto* data = new unsigned char[static_cast<size_t>(size) + 1];
    int at = 0;
    for (int i = 0; i < typeTags.length(); ++i) {
        const char tag = typeTags[i];
        if (oscIsStringTag(tag)) {
            at += writeString(texts[i], data + at);
        } else if (tag == 'i') {
            int value = 0;
            if (!texts[i].parseInt(value)) {
                delete[] data;
                return fail();
            }
            oscWriteBigEndian32(static_cast<unsigned int>(value), data + at);
            at += 4;
        } else {
            float value = 0;
            if (!texts[i].parseFloat(value)) {
                delete[] data;
                return fail();
            }
            oscWriteBigEndian32(oscFloatBits(value), data + at);
            at += 4;
        }
    }
    m_typeTags = typeTags;
    adoptData(data, at);
    return 1;
}

int OSCMessage::exportParams(VStringList& list) const
{
    list.clear();
    for (int i = 0; i < m_typeTags.length(); ++i)
        list.add(getParamStringRepresentation(i, nullptr));
    return 1;
}

int OSCMessage::getParamLength(char tag, const unsigned char* data, int remaining)
{
    if (data == nullptr || remaining < 0)
        return -1;
    int size = -1;
    switch (tag) {
    case 'i': case 'f': case 'c': case 'r': case 'm':
        size = 4;
        break;
    case 'd': case 'h': case 't':
        size = 8;
        break;
    case 'T': case 'F': case 'N': case 'I':
        size = 0;
        break;
    case 's': case 'S': {
        const int textLength = oscBoundedTextLength(data, remaining);
        if (textLength >= remaining)
            return -1;  // no NUL inside the data
        size = oscPaddedStringSize(textLength);
        break;
    }
    case 'b': {
        if (remaining < 4)
            return -1;
        const unsigned int count = oscReadBigEndian32(data);
        if (count & 0x80000000u)
            return -1;
        // 64-bit sum: a count near 2^31 must not wrap to something small.
        const long long whole = (4LL + count + 3) & ~3LL;
        if (whole > remaining)
            return -1;
        size = static_cast<int>(whole);
        break;
    }
    default:
        return -1;
    }
    // Also a string whose filling is cut off: a packet holds its arguments whole.
    if (size > remaining)
        return -1;
    return size;
}

int OSCMessage::parseParam(int index, char tag, const unsigned char** cursor, int& length) const
{
    if (cursor == nullptr || index < 0 || index >= m_typeTags.length() || m_typeTags[index] != tag)
        return 0;
    const unsigned char* at = *cursor;
    int remaining = length;
    for (int i = 0; i < index; ++i) {
        const int size = getParamLength(m_typeTags[i], at, remaining);
        if (size < 0)
            return 0;
        // Sizes are multiples of 4 and inside the remaining data.
        at += size;
        remaining -= size;
        if (remaining <= 0)
            return 0;
    }
    const int size = getParamLength(tag, at, remaining);
    if (size < 0)
        return 0;
    *cursor = at;
    length = size;
    return 1;
}

int OSCMessage::getIntParam(int index) const
{
    const unsigned char* at = m_data;
    int length = m_length;
    if (!parseParam(index, 'i', &at, length))
        return 0;
    return static_cast<int>(oscReadBigEndian32(at));
}

float OSCMessage::getFloatParam(int index) const
{
    const unsigned char* at = m_data;
    int length = m_length;
    if (!parseParam(index, 'f', &at, length))
        return 0.0f;
    return oscFloatFromBits(oscReadBigEndian32(at));
}

VString OSCMessage::getStringParam(int index) const
{
    if (index < 0 || index >= m_typeTags.length() || !oscIsStringTag(m_typeTags[index]))
        return VString();
    const unsigned char* at = m_data;
    int length = m_length;
    if (!parseParam(index, m_typeTags[index], &at, length))
        return VString();
    // getParamLength found the NUL inside the data, so the text ends there.
    return VString(reinterpret_cast<const char*>(at));
}

VString OSCMessage::getParamStringRepresentation(int index, int* ok) const
{
    const char tag = index >= 0 && index < m_typeTags.length() ? m_typeTags[index] : '\0';
    int known = 1;
    VString text;
    if (oscIsStringTag(tag))
        text = getStringParam(index);
    else if (tag == 'f')
        text = VString::fromFloat(getFloatParam(index), 1, 8);
    else if (tag == 'i')
        text = VString::fromInt(getIntParam(index));
    else
        known = 0;
    if (ok != nullptr)
        *ok = known;
    return text;
}

VString OSCMessage::toString() const
{
    VString text = m_address;
    for (int i = 0; i < m_typeTags.length(); ++i) {
        text += ' ';
        text += m_typeTags[i];
        text += ':';
        text += getParamStringRepresentation(i, nullptr);
    }
    return text;
}

}  // namespace Tr
