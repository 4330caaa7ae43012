// Building the engine's translator index from a project.
#include "engine/TrTranslatorIndex.h"

#include "model/TrAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

namespace Tr {

int TTranslatorIndex::keyOf(int type, const uint8_t* data, int length)
{
    if (type == ttMidi && data != nullptr && length > 0)
        return MidiKeyBase + data[0];
    return type >= 0 && type < TypeKeys ? type : -1;
}

void TTranslatorIndex::build(TPresetHandler& project)
{
    m_version = project.getStructureVersion();
    m_presetCount = project.GetCount();
    m_offsets.assign(slot(m_presetCount, 0) + 1, 0);
    m_entries.clear();
    m_lastTranslator.assign(static_cast<size_t>(m_presetCount), -1);
    m_split.assign(slot(m_presetCount, 0), -1);
    m_splitOffsets.clear();
    m_presetOffsets.assign(KeyCount + 1, 0);
    m_presets.clear();

    std::vector<std::vector<int32_t>> lists(KeyCount);
    std::vector<std::vector<int32_t>> presetLists(KeyCount);
    // The first data bytes each translator of the preset could match (MIDI triggers only).
    std::vector<TMidiStatusSet> dataBytes;
    for (int p = 0; p < m_presetCount; ++p) {
        for (auto& list : lists)
            list.clear();
        TTransList* preset = project.GetPreset(p);
        const int count = preset ? preset->GetCount() : 0;
        dataBytes.assign(static_cast<size_t>(count), TMidiStatusSet());
        for (int t = 0; t < count; ++t) {
            TTransMsg* translator = preset->GetTransMsg(t);
            if (translator == nullptr)
                continue;
            m_lastTranslator[p] = t;
            // Without an incoming action a translator matches nothing.
            TTransAction* in = translator->GetInAction();
            if (in == nullptr)
                continue;
            const int type = in->getActionType();
            if (type < 0 || type >= TypeKeys)
                continue;  // no event of such a type has a list
            lists[type].push_back(t);
            if (type == ttMidi) {
                TMidiStatusSet statuses;
                in->getMidiTriggerStatuses(statuses);
                in->getMidiTriggerDataBytes(dataBytes[t]);
                // Set bits only, in ascending order: most triggers start with one status byte.
                for (int w = 0; w < 4; ++w) {
                    for (uint64_t bits = statuses.bits[w]; bits != 0; bits &= bits - 1)
                        lists[MidiKeyBase + w * 64 + __builtin_ctzll(bits)].push_back(t);
                }
            }
        }
        for (int k = 0; k < KeyCount; ++k) {
            m_offsets[slot(p, k)] = static_cast<int32_t>(m_entries.size());
            m_entries.insert(m_entries.end(), lists[k].begin(), lists[k].end());
            if (!lists[k].empty())
                presetLists[k].push_back(p);
        }
        m_offsets[slot(p, KeyCount)] = static_cast<int32_t>(m_entries.size());
        for (int b = 0x80; b < 0xF0; ++b)
            splitByData(p, MidiKeyBase + b, lists[MidiKeyBase + b], dataBytes);
    }
    m_offsets[slot(m_presetCount, 0)] = static_cast<int32_t>(m_entries.size());
    for (int k = 0; k < KeyCount; ++k) {
        m_presetOffsets[k] = static_cast<int32_t>(m_presets.size());
        m_presets.insert(m_presets.end(), presetLists[k].begin(), presetLists[k].end());
    }
    m_presetOffsets[KeyCount] = static_cast<int32_t>(m_presets.size());
    m_built = true;
}

void TTranslatorIndex::splitByData(int preset, int key, const std::vector<int32_t>& list,
                                   const std::vector<TMidiStatusSet>& dataBytes)
{
    if (list.size() < static_cast<size_t>(SplitMinimum))
        return;
    size_t anyByte = 0;
    for (int32_t t : list) {
        const TMidiStatusSet& bytes = dataBytes[static_cast<size_t>(t)];
        if (bytes.bits[0] == ~uint64_t(0) && bytes.bits[1] == ~uint64_t(0))
            ++anyByte;
    }
    if (anyByte * 8 > list.size())
        return;
    m_split[slot(preset, key)] = static_cast<int32_t>(m_splitOffsets.size());
    // A counting sort by data byte over the set bits: each data byte's list keeps the
    // translators in ascending order, as the list holds them.
    int32_t starts[129] = {};
    auto forEachDataByte = [&dataBytes](int32_t t, auto&& call) {
        const TMidiStatusSet& bytes = dataBytes[static_cast<size_t>(t)];
        for (int w = 0; w < 2; ++w) {
            for (uint64_t bits = bytes.bits[w]; bits != 0; bits &= bits - 1)
                call(w * 64 + __builtin_ctzll(bits));
        }
    };
    for (int32_t t : list)
        forEachDataByte(t, [&starts](int d) { ++starts[d + 1]; });
    int32_t at = static_cast<int32_t>(m_entries.size());
    for (int d = 0; d <= 128; ++d) {
        at += starts[d];
        starts[d] = at;
        m_splitOffsets.push_back(at);
    }
    m_entries.resize(static_cast<size_t>(at));
    for (int32_t t : list)
        forEachDataByte(t, [this, &starts, t](int d) { m_entries[static_cast<size_t>(starts[d]++)] = t; });
}

}  // namespace Tr
