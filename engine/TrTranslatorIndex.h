// TTranslatorIndex: for each preset of a project, the translators that could match an event,
// by event type and, for MIDI messages, by first byte; a long list of a channel message is split
// further by the message's first data byte (a note or controller number). The engine walks only those instead of
// every translator; the order and the outcome are those of the full walk, because a translator
// left out is one whose Matches would refuse the event without any side effect (wrong type, or
// an incoming MIDI action that says the message cannot start with that byte or carry that
// first data byte).
// For each event key it also lists the presets whose list for that key is not empty, so that a
// large project's walk passes over the others at once.
// Activity of presets and translators is not part of it: the walk checks that as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/TrAction.h"
#include "model/TrTransType.h"

namespace Tr {

class TPresetHandler;

// Invariants: immutable once built; it describes the project at structure version `version`
// and is usable only while the project reports that version under the structure lock held for
// reading (then the presets and translators are the very ones it was built from).
// Threading: built under the structure lock held for reading (by anyone but a thread holding
// it for writing); read by any number of event threads without a lock.
class TTranslatorIndex {
public:
    // Event types 0 to TypeKeys - 1 have one list each; MIDI events with a first byte b use
    // the list MidiKeyBase + b instead.
    static constexpr int TypeKeys = 20;
    static constexpr int MidiKeyBase = TypeKeys;
    static constexpr int KeyCount = TypeKeys + 256;

    TTranslatorIndex() = default;

    // Builds from the project's presets. The caller holds the structure lock for reading and
    // does not hold it for writing. Allocates.
    void build(TPresetHandler& project);

    bool isBuilt() const { return m_built; }
    unsigned getVersion() const { return m_version; }
    int getPresetCount() const { return m_presetCount; }

    // The key of an event: its type, or for a MIDI event with bytes its first byte; -1 when
    // the index has no list for it (a type outside 0 to 19).
    static int keyOf(int type, const uint8_t* data, int length);
    // The first data byte of a channel message (status 0x80 to 0xEF) of at least two bytes,
    // -1 for every other event.
    static int dataKeyOf(int type, const uint8_t* data, int length)
    {
        return type == ttMidi && data != nullptr && length >= 2 && data[0] >= 0x80 && data[0] < 0xF0 &&
                       data[1] < 0x80
                   ? data[1]
                   : -1;
    }

    // Lists of at least this many translators are split by first data byte, unless more than
    // one in eight of them takes any data byte (each of those is in every one of 128 lists).
    static constexpr int SplitMinimum = 8;

    // Hot path. The translator indexes of preset p that an event of key and data key (from
    // dataKeyOf) could match, in ascending order.
    struct Range {
        const int32_t* first;
        const int32_t* last;
        const int32_t* begin() const { return first; }
        const int32_t* end() const { return last; }
    };
    Range range(int preset, int key, int dataKey) const
    {
        const std::size_t s = slot(preset, key);
        const int32_t* offsets = m_offsets.data() + s;
        if (dataKey >= 0 && m_split[s] >= 0)
            offsets = m_splitOffsets.data() + m_split[s] + dataKey;
        return Range{m_entries.data() + offsets[0], m_entries.data() + offsets[1]};
    }
    // Hot path. The presets, in ascending order, whose list for key is not empty (a split list
    // may still hold nothing for a given data key).
    Range presetsWith(int key) const
    {
        const int32_t* offsets = m_presetOffsets.data() + key;
        return Range{m_presets.data() + offsets[0], m_presets.data() + offsets[1]};
    }
    // Whether the list of preset p and key is split by first data byte.
    bool isSplit(int preset, int key) const { return m_split[slot(preset, key)] >= 0; }
    // The index of the last translator of preset p that is not null, -1 when none is.
    int lastTranslator(int preset) const { return m_lastTranslator[preset]; }

private:
    // Splits the list of preset and key by first data byte when that pays (see SplitMinimum).
    void splitByData(int preset, int key, const std::vector<int32_t>& list,
                     const std::vector<TMidiStatusSet>& dataBytes);

    // Each preset has KeyCount slots and one more, whose offset ends the preset's last list
    // (the split lists of the preset follow it in m_entries).
    static std::size_t slot(int preset, int key) { return static_cast<std::size_t>(preset) * (KeyCount + 1) + key; }

    bool m_built = false;
    unsigned m_version = 0;
    int m_presetCount = 0;
    std::vector<int32_t> m_offsets;  // presetCount * (KeyCount + 1) + 1
    std::vector<int32_t> m_entries;
    // Per slot: where its 129 offsets into m_entries (one list per first data byte) start in
    // m_splitOffsets, or -1 when the slot is not split.
    std::vector<int32_t> m_split;
    std::vector<int32_t> m_splitOffsets;
    std::vector<int32_t> m_lastTranslator;
    // Per key: where its presets start in m_presets (KeyCount + 1 offsets).
    std::vector<int32_t> m_presetOffsets;
    std::vector<int32_t> m_presets;
};

}  // namespace Tr
