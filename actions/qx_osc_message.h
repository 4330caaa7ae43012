// OSCMessage: one Open Sound Control 1.0 message, built or parsed: an address, a type tag
// string and the encoded argument bytes (strings NUL-terminated and filled with zero bytes to
// a multiple of 4, numbers big-endian). It also converts a message to and from a text form
// (address, type tags, one text per argument) for an editor. Sending and receiving packets
// (sockets, bundles, time tags) is not its business; nothing in the engine uses OSC yet.
#pragma once

#include "base/vstring.h"

namespace Vesk {
class VStringList;
}

namespace Tr {

// Invariants: argument data is either owned (allocated here, freed by the destructor and by
// removeParams) or borrowed (a parsed packet or caller data, which must outlive the message);
// the argument length never goes below 0. Every read of a packet or of the argument data is
// bounded by its length: a string without its NUL, a blob whose size runs past the end or a
// number cut short is "cannot be measured", never read beyond.
// Threading: none; a message belongs to one thread at a time.
class OSCMessage {
public:
    OSCMessage();
    // Parses a received packet; the arguments are not copied, so the packet must outlive the
    // message. A null packet or a length below 1 gives an empty message.
    OSCMessage(const unsigned char* packet, int length);
    // Copies address and tags and borrows other's argument data (not owned).
    OSCMessage(const OSCMessage& other);
    // Takes the parts as they are; the data is borrowed.
    OSCMessage(const Vesk::VString& address, const Vesk::VString& typeTags, const unsigned char* data, int length);
    // One string argument ("s"), owned.
    OSCMessage(const Vesk::VString& address, const Vesk::VString& text);
    // One float argument ("f"), big-endian IEEE single precision, owned.
    OSCMessage(const Vesk::VString& address, float value);
    OSCMessage& operator=(const OSCMessage&) = delete;
    ~OSCMessage();

    const Vesk::VString& getAddress() const { return m_address; }
    const Vesk::VString& getTypeTags() const { return m_typeTags; }
    const unsigned char* getParamData() const { return m_data; }
    int getParamDataLength() const { return m_length; }

    // Frees owned data, sets the length to 0 and empties the tags.
    void removeParams();
    // The address begins with "/".
    int isValid() const;

    // Writes the text, its NUL and zero bytes up to a multiple of 4; returns the byte count.
    // The buffer must hold text length + 4 bytes.
    static int writeString(const Vesk::VString& text, unsigned char* buffer);
    // Address length + tag count + argument length + 9: enough for writePacket.
    int getMaxPacketSize() const;
    // The packet's bytes; 0 when the buffer is null or they do not fit into capacity.
    int writePacket(unsigned char* buffer, int capacity) const;

    // Builds the arguments from one text per tag ("s", "S", "i", "f"); 1, or 0 with the
    // message emptied.
    int import(const Vesk::VString& address, const Vesk::VString& typeTags, const Vesk::VStringList& texts);
    // Clears the list and adds one text per tag. Result 1.
    int exportParams(Vesk::VStringList& list) const;

    // The argument at index decoded; 0, 0.0 or the empty text when the index is out of range,
    // the tag there is another one, or the arguments up to it cannot be measured.
    int getIntParam(int index) const;
    float getFloatParam(int index) const;
    Vesk::VString getStringParam(int index) const;

    // With the cursor and remaining length of the argument data: walks to the argument at
    // index, provided its tag equals tag. On success the cursor points at it, length holds its
    // size (whole, inside the remaining data) and the result is 1; else 0.
    int parseParam(int index, char tag, const unsigned char** cursor, int& length) const;
    // The size of the argument with that tag at data, at most remaining bytes long, filled
    // to a multiple of 4; -1 when it cannot be measured or does not fit.
    static int getParamLength(char tag, const unsigned char* data, int remaining);

    // A string argument as its text, "f" with 8 decimals, "i" in decimal; other tags give the
    // empty text and *ok = 0 (else 1) when ok is given.
    Vesk::VString getParamStringRepresentation(int index, int* ok) const;
    // The address, then " <tag>:<text>" per tag.
    Vesk::VString toString() const;

private:
    void freeOwnedData();
    // Takes over a new[] block as owned argument data.
    void adoptData(unsigned char* data, int length);

    Vesk::VString m_address;
    Vesk::VString m_typeTags;
    const unsigned char* m_data = nullptr;
    int m_length = 0;
    int m_ownsData = 0;
};

}  // namespace Tr
