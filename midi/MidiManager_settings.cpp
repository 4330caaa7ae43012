// The port options in the settings file: sections "MIDI.in" and "MIDI.out", one numbered pair of
// keys per remembered port ("Name<n>", "Options<n>"). They keep which ports were open or wanted,
// under which factory type each was known and, for inputs, whether timing clock and active
// sensing pass. Reading them brings back absent ports as placeholder records.

#include "base/vinifile.h"
#include "midi/MidiManager.h"

using Vesk::VIniFile;
using Vesk::VString;

namespace Tr {

const char SECTION_MIDI_IN[] = "MIDI.in";
const char SECTION_MIDI_OUT[] = "MIDI.out";
const char IDENT_OPTIONS[] = "Options";

namespace {

VString key(const char* prefix, int n)
{
    return VString::format("%s%d", prefix, n);
}

const char* letter(int on)
{
    return on ? "T" : "F";
}

// Eight hexadecimal digits, either case; false when they do not parse.
bool parseType(const VString& text, int from, unsigned int& type)
{
    unsigned int value = 0;
    for (int i = from; i < from + 8; ++i) {
        const int c = text.charAt(i);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<unsigned int>(digit);
    }
    type = value;
    return true;
}

bool isTrue(const VString& options, int position)
{
    return options.length() > position && options.charAt(position) == 'T';
}

// Deletes entries from n upward while the section has them.
void deleteStaleEntries(VIniFile& file, const char* section, int n)
{
    for (; file.hasValue(section, key(IDENT_NAME, n)); ++n) {
        file.deleteValue(section, key(IDENT_NAME, n));
        file.deleteValue(section, key(IDENT_OPTIONS, n));
    }
}

} // namespace

// ---- Records ----

void MMDevIn::saveToIniFile(VIniFile& file, int entry)
{
    const unsigned int type = GetType();
    VString options;
    options += letter(GetActiveSensing());
    options += letter(GetTimingClock());
    options += letter(type == MidiManager::TypeVirtual);
    options += letter(type == MidiManager::TypeInternal);
    options += VString::format("%08X", type);
    options += letter(IsPending() || IsOpen());
    file.setString(SECTION_MIDI_IN, key(IDENT_NAME, entry), GetName());
    file.setString(SECTION_MIDI_IN, key(IDENT_OPTIONS, entry), options);
}

void MMDevIn::loadFromIniFile(VIniFile& file, int entry)
{
    const VString name = file.getString(SECTION_MIDI_IN, key(IDENT_NAME, entry), VString());
    const VString options = file.getString(SECTION_MIDI_IN, key(IDENT_OPTIONS, entry), VString());
    const int length = options.length();
    if (length >= 1)
        SetActiveSensing(isTrue(options, 0));
    if (length >= 2)
        SetTimingClock(isTrue(options, 1));
    unsigned int type = MidiManager::TypeCoreMIDI;
    if (length >= 3)
        type = isTrue(options, 2) ? MidiManager::TypeVirtual : MidiManager::TypeCoreMIDI;
    if (length >= 4 && isTrue(options, 3))
        type = MidiManager::TypeInternal;
    if (length >= 12)
        parseType(options, 4, type);
    m_pending.store(length < 13 || isTrue(options, 12));
    SetDescriptor(type, 1, name);
}

void MMDevOut::saveToIniFile(VIniFile& file, int entry)
{
    const unsigned int type = GetType();
    VString options;
    options += letter(type == MidiManager::TypeVirtual);
    options += letter(type == MidiManager::TypeInternal);
    options += VString::format("%08X", type);
    options += letter(IsPending() || IsOpen());
    file.setString(SECTION_MIDI_OUT, key(IDENT_NAME, entry), GetName());
    file.setString(SECTION_MIDI_OUT, key(IDENT_OPTIONS, entry), options);
}

void MMDevOut::loadFromIniFile(VIniFile& file, int entry)
{
    const VString name = file.getString(SECTION_MIDI_OUT, key(IDENT_NAME, entry), VString());
    const VString options = file.getString(SECTION_MIDI_OUT, key(IDENT_OPTIONS, entry), VString());
    const int length = options.length();
    unsigned int type = MidiManager::TypeCoreMIDI;
    if (length >= 1)
        type = isTrue(options, 0) ? MidiManager::TypeVirtual : MidiManager::TypeCoreMIDI;
    if (length >= 2 && isTrue(options, 1))
        type = MidiManager::TypeInternal;
    if (length >= 10)
        parseType(options, 2, type);
    m_pending.store(length <= 10 || isTrue(options, 10));
    SetDescriptor(type, 0, name);
}

// ---- The manager ----

void MidiManager::saveToIniFile(VIniFile& file)
{
    refreshIfNeeded();
    for (int isIn = 1; isIn >= 0; --isIn) {
        const char* section = isIn ? SECTION_MIDI_IN : SECTION_MIDI_OUT;
        int n = 0;
        const int count = recordsOf(isIn).getCount();
        for (int i = 0; i < count; ++i) {
            MidiManagerDev* record = recordAt(i, isIn);
            if (!record->isRemoved() && record->shouldSaveToIni())
                record->saveToIniFile(file, n++);
        }
        deleteStaleEntries(file, section, n);
    }
}

void MidiManager::loadFromIniFile(VIniFile& file)
{
    refreshIfNeeded();
    for (int isIn = 1; isIn >= 0; --isIn) {
        const int count = recordsOf(isIn).getCount();
        for (int i = 0; i < count; ++i)
            recordAt(i, isIn)->resetSettings();
    }
    for (int n = 0; file.hasValue(SECTION_MIDI_IN, key(IDENT_NAME, n)); ++n) {
        MMDevIn entry(0, m_inputs.getCount(), VString());
        entry.loadFromIniFile(file, n);
        // An entry without a name stands for no port. Appending it as a removed record, as
        // older versions did, made every load add records that nothing could ever use.
        if (entry.isRemoved())
            continue;
        const int index = GetInDevIndexByName(entry.GetName(), entry.GetType(), 1, 1);
        if (index < 0)
            continue;
        auto* record = static_cast<MMDevIn*>(recordAt(index, 1));
        record->SetActiveSensing(entry.GetActiveSensing());
        record->SetTimingClock(entry.GetTimingClock());
    }
    for (int n = 0; file.hasValue(SECTION_MIDI_OUT, key(IDENT_NAME, n)); ++n) {
        MMDevOut entry(0, m_outputs.getCount(), VString());
        entry.loadFromIniFile(file, n);
        if (entry.isRemoved())
            continue;
        GetOutDevIndexByName(entry.GetName(), entry.GetType(), 1, 1);
    }
}

} // namespace Tr
