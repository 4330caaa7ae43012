// TTranslatorIndex: for each preset of a project, the translators that could match an event,
// by event type and, for MIDI messages, by first byte. The engine walks only those instead of
// every translator; the order and the outcome are those of the full walk, because a translator
// left out is one whose Matches would refuse the event without any side effect (wrong type, or
// an incoming MIDI action that says the byte cannot start a message it matches).
// Activity of presets and translators is not part of it: the walk checks that as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

    // Hot path. The translator indexes of preset p that key could match, in ascending order.
    const int32_t* begin(int preset, int key) const { return m_entries.data() + m_offsets[slot(preset, key)]; }
    const int32_t* end(int preset, int key) const { return m_entries.data() + m_offsets[slot(preset, key) + 1]; }
    // The index of the last translator of preset p that is not null, -1 when none is.
    int lastTranslator(int preset) const { return m_lastTranslator[preset]; }

private:
    static std::size_t slot(int preset, int key) { return static_cast<std::size_t>(preset) * KeyCount + key; }

    bool m_built = false;
    unsigned m_version = 0;
    int m_presetCount = 0;
    std::vector<int32_t> m_offsets;  // presetCount * KeyCount + 1
    std::vector<int32_t> m_entries;
    std::vector<int32_t> m_lastTranslator;
};

}  // namespace Tr
