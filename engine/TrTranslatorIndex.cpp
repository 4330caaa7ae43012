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

    std::vector<std::vector<int32_t>> lists(KeyCount);
    for (int p = 0; p < m_presetCount; ++p) {
        for (auto& list : lists)
            list.clear();
        TTransList* preset = project.GetPreset(p);
        const int count = preset ? preset->GetCount() : 0;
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
                for (int b = 0; b < 256; ++b) {
                    if (statuses.has(b))
                        lists[MidiKeyBase + b].push_back(t);
                }
            }
        }
        for (int k = 0; k < KeyCount; ++k) {
            m_offsets[slot(p, k)] = static_cast<int32_t>(m_entries.size());
            m_entries.insert(m_entries.end(), lists[k].begin(), lists[k].end());
        }
    }
    m_offsets[slot(m_presetCount, 0)] = static_cast<int32_t>(m_entries.size());
    m_built = true;
}

}  // namespace Tr
