#!/usr/bin/env python3
"""Writes the keyboard layouts the keyboard stand-in serves, in the Unicode key-layout format
('uchr', documented in Apple's UnicodeUtilities.h) that the key simulator reads:

  tests/data/keyboard/us.uchr        U.S. layout
  tests/data/keyboard/french.uchr    French (AZERTY) layout
  platform/keyboard_layout_us.inc    the U.S. bytes as a C array: the stand-in's layout until a
                                     test chooses another

The characters follow the published key charts of the two layouts for an ISO keyboard (key
codes 0 to 50 and the numeric keypad). The Option layers hold only part of the real ones,
enough for characters reached through Option and for dead keys (state records whose state-zero
output is nothing), which the reader must skip. Run from the repository root:
    python3 tools/make_keyboard_layouts.py
"""
import struct
import sys

TABLE_SIZE = 128
DEAD = object()  # a dead key: a state record without output of its own

# Keys that type the same on both layouts (key code: character).
COMMON = {36: 0x0D, 48: 0x09, 49: 0x20, 51: 0x08, 53: 0x1B, 76: 0x03, 117: 0x7F,
          115: 0x01, 119: 0x04, 116: 0x0B, 121: 0x0C, 123: 0x1C, 124: 0x1D, 125: 0x1F, 126: 0x1E,
          122: 0x10, 120: 0x10, 99: 0x10, 118: 0x10, 96: 0x10, 97: 0x10, 98: 0x10, 100: 0x10,
          101: 0x10, 109: 0x10, 103: 0x10, 111: 0x10, 105: 0x10, 107: 0x10, 113: 0x10, 106: 0x10,
          64: 0x10, 79: 0x10, 80: 0x10}
KEYPAD = {65: '.', 67: '*', 69: '+', 71: 0x1B, 75: '/', 78: '-', 81: '=', 82: '0', 83: '1',
          84: '2', 85: '3', 86: '4', 87: '5', 88: '6', 89: '7', 91: '8', 92: '9'}

US_PLAIN = "asdfhgzxcv\u00a7bqweryt123465=97-80]ou[ip\rlj'k;\\,/nm.\t `"
US_SHIFT = "ASDFHGZXCV\u00b1BQWERYT!@#$^%+(&_*)}OU{IP\rLJ\"K:|<?NM>\t ~"
US_OPTION = {0: '\u00e5', 1: '\u00df', 5: '\u00a9', 15: '\u00ae', 19: '\u2122', 20: '\u00a3',
             35: '\u03c0', 46: '\u00b5', 14: DEAD, 32: DEAD, 34: DEAD, 45: DEAD, 50: DEAD}
US_SHIFT_OPTION = {0: '\u00c5', 19: '\u20ac', 35: '\u220f'}

FR_PLAIN = "qsdfhgwxcv@bazeryt&\u00e9\"'\u00a7(-\u00e7\u00e8)!\u00e0$ou\0ip\rljùkm\0;=n,:\t <"
FR_SHIFT = "QSDFHGWXCV#BAZERYT123465_97\u00b080*OU\0IP\rLJ%KM\u00a3.+N?/\t >"
FR_DEAD_PLAIN = {33, 42}   # circumflex and grave accent
FR_DEAD_SHIFT = {33}       # diaeresis
FR_OPTION = {23: '{', 27: '}', 19: '\u00eb', 29: '\u00f8', 45: DEAD}
FR_SHIFT_OPTION = {23: '[', 27: ']', 37: '|', 47: '\\'}


def row_map(text, dead=()):
    keys = {}
    for code, ch in enumerate(text):
        if code in dead:
            keys[code] = DEAD
        elif ch != '\0':
            keys[code] = ch
    return keys


def with_common(keys):
    table = dict(COMMON)
    table.update(KEYPAD)
    table.update(keys)
    return table


def caps_of(plain):
    return {code: (ch.upper() if ch is not DEAD and isinstance(ch, str) else ch)
            for code, ch in plain.items()}


def table_for(modifiers):
    """The character table of an 8-bit modifier state: 0 plain, 1 shift, 2 caps lock,
    3 option, 4 shift-option, 5 command, 6 control."""
    if modifiers & 0x90:
        return 6
    if modifiers & 0x01:
        return 5
    shift = modifiers & 0x22
    option = modifiers & 0x48
    if option and shift:
        return 4
    if option:
        return 3
    if shift:
        return 1
    if modifiers & 0x04:
        return 2
    return 0


def build(tables):
    """tables: list of dicts key code -> character, DEAD or int; returns the uchr bytes."""
    dead_count = sum(1 for t in tables for v in t.values() if v is DEAD)
    header_size = 2 + 2 + 4 + 4 + 7 * 4
    modifiers_offset = header_size
    modifiers = struct.pack('<HHI', 0x3001, 0, 256) + bytes(table_for(m) for m in range(256))
    index_offset = modifiers_offset + len(modifiers)
    index_size = 2 + 2 + 4 + 4 * len(tables)
    tables_offset = index_offset + index_size
    states_offset = tables_offset + len(tables) * TABLE_SIZE * 2
    states_index_size = 2 + 2 + 4 * dead_count
    records_offset = states_offset + states_index_size

    out = bytearray()
    out += struct.pack('<HHII', 0x1002, 0x0100, 0, 1)
    out += struct.pack('<IIIIIII', 0, 255, modifiers_offset, index_offset, states_offset, 0, 0)
    out += modifiers
    assert len(out) == index_offset
    out += struct.pack('<HHI', 0x4001, TABLE_SIZE, len(tables))
    for j in range(len(tables)):
        out += struct.pack('<I', tables_offset + j * TABLE_SIZE * 2)
    dead_index = 0
    for table in tables:
        for code in range(TABLE_SIZE):
            value = table.get(code)
            if value is None:
                output = 0xFFFF  # no output at all
            elif value is DEAD:
                output = 0x4000 | dead_index
                dead_index += 1
            elif isinstance(value, int):
                output = value
            else:
                output = ord(value)
            out += struct.pack('<H', output)
    assert len(out) == states_offset
    out += struct.pack('<HH', 0x5001, dead_count)
    record_size = 8
    for k in range(dead_count):
        out += struct.pack('<I', records_offset + k * record_size)
    for k in range(dead_count):
        # No output in state zero, next state k + 1, no entries (terminal format).
        out += struct.pack('<HHHH', 0, k + 1, 0, 1)
    return bytes(out)


def layout(plain, shift, option, shift_option, caps=None):
    command = dict(plain)
    control = {code: ch for code, ch in plain.items() if ch is not DEAD and not
               (isinstance(ch, str) and ch.isalpha())}
    return build([with_common(plain), with_common(shift), with_common(caps or caps_of(plain)),
                  with_common(option), with_common(shift_option), with_common(command),
                  with_common(control)])


def main():
    us = layout(row_map(US_PLAIN), row_map(US_SHIFT), US_OPTION, US_SHIFT_OPTION)
    fr_plain = row_map(FR_PLAIN, FR_DEAD_PLAIN)
    fr = layout(fr_plain, row_map(FR_SHIFT, FR_DEAD_SHIFT), FR_OPTION, FR_SHIFT_OPTION)
    with open('tests/data/keyboard/us.uchr', 'wb') as f:
        f.write(us)
    with open('tests/data/keyboard/french.uchr', 'wb') as f:
        f.write(fr)
    with open('platform/keyboard_layout_us.inc', 'w') as f:
        f.write('// Generated by tools/make_keyboard_layouts.py: the U.S. layout in the uchr format.\n')
        for i in range(0, len(us), 16):
            f.write(' '.join('0x%02X,' % b for b in us[i:i + 16]) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
