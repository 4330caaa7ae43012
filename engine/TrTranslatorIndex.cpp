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
                for (int b = 0; b < 256; ++b) {
                    if (statuses.has(b))
                        lists[MidiKeyBase + b].push_back(t);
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
    for (int d = 0; d < 128; ++d) {
        m_splitOffsets.push_back(static_cast<int32_t>(m_entries.size()));
        for (int32_t t : list)
            if (dataBytes[static_cast<size_t>(t)].has(d))
                m_entries.push_back(t);
    }
    m_splitOffsets.push_back(static_cast<int32_t>(m_entries.size()));
}

}  // namespace Tr
