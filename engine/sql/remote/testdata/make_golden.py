#!/usr/bin/env python3
# Writes statement_messages.golden: the payload of each statement message,
# item by item as the wire carries it (a u32 length, then the bytes), built
# here from the message tables and not from the engine's writers, so that
# the test compares two independent readings of the format.
import struct

def item(b): return struct.pack('<I', len(b)) + bytes(b)
def u8(v): return item(struct.pack('<B', v))
def u16(v): return item(struct.pack('<H', v))
def u32(v): return item(struct.pack('<I', v))
def i32(v): return item(struct.pack('<i', v))
def f64(v): return item(struct.pack('<d', v))
def text(s): return item(s.encode('cp1250'))

STMT = 0x51
KEY = bytes(range(1, 13))  # a 12-byte key
state = (u32(17) + u32(1900) + u32(2000) + u32(2004) + u32(77) + f64(46000.5) + u32(1998)
         + item(KEY) + u8(0) + u8(1))

def structure(version):
    data = bytearray(512); data[47] = 1; data[100] = 0xAB
    index = bytearray(512); index[33] = 1
    field = bytearray(768); field[2] = 5; field[3:8] = b'Naziv'
    out = u8(1) + u8(2) + item(data)
    if version >= 41600: out += text('geslo')
    out += item(field) + item(index) + item(bytes(768)) + item(bytes(768)) + item(bytes(768)) + item(bytes(512))
    return out

def descriptor(name, type_, subtype, physical, null_offset, computed=False):
    d = bytearray(768)
    d[2] = len(name); d[3:3 + len(name)] = name.encode('cp1250')
    d[164] = type_; d[165] = subtype
    d[169:171] = struct.pack('<H', physical)
    d[172:174] = struct.pack('<H', null_offset)
    if computed: d[480] = 1
    return bytes(d)

TREE = b'\x01\x02\x03'
field_defs = (u16(2) + item(descriptor('Naziv', 1, 0, 31, 0))
              + item(descriptor('Dvojno', 6, 0, 4, 32, True)) + u32(len(TREE)) + item(TREE))
cursor_info = u32(0x66) + text('Rezultat') + u8(0) + u8(1) + u8(1) + u8(0)

SQL = 'SELECT * FROM Artikli WHERE Naziv = \'Čaj\''
BLOB = 'Žličke'.encode('cp1250')
params = (u16(2) + item(descriptor('', 6, 0, 4, 0)) + item(descriptor('', 3, 22, 8, 5))
          + item(b'\x01' + struct.pack('<i', -5))
          + item(b'\x01' + struct.pack('<I', len(BLOB)) + struct.pack('<I', 0)) + item(BLOB))
PLAN = 'Vrstni red: Artikli\r\nIndeks: PoZalogi'

messages = {
    'create_statement': u32(9),
    'create_statement_reply': u32(STMT),
    'free_statement': u32(STMT),
    'prepare_42600': u32(STMT) + u32(len(SQL.encode('cp1250'))) + text(SQL) + u8(1) + i32(-1) + i32(3) + i32(5),
    'prepare_40800': u32(STMT) + u32(len(SQL.encode('cp1250'))) + text(SQL) + u8(1) + i32(-1),
    'prepare_reply_insert_42600': u8(2) + u8(1) + u8(0) + u8(0) + i32(2) + text('Artikli'),
    'prepare_reply_insert_40300': u8(2) + u8(1) + u8(0) + u8(0) + text('Artikli'),
    'prepare_reply_insert_40000': u8(2) + u8(1) + u8(0) + u8(0),
    'prepare_reply_live_42600': u8(1) + u8(1) + u8(0) + u8(0) + i32(1) + text('Prodaja') + u32(9) + cursor_info
                                + state + u8(1) + field_defs,
    'prepare_reply_live_42300': u8(1) + u8(1) + u8(0) + u8(0) + i32(1) + text('Prodaja') + cursor_info
                                + state + u8(1) + field_defs,
    'prepare_reply_live_star': u8(1) + u8(1) + u8(0) + u8(1) + i32(0) + text('Prodaja') + u32(9) + cursor_info
                               + state + u8(1),
    'prepare_reply_canned': u8(1) + u8(0) + u8(0) + u8(0) + i32(0) + cursor_info + structure(42600) + state + u8(1)
                            + field_defs,
    'execute_42600': u32(STMT) + params + u8(1) + u8(1) + u8(0) + u8(1),
    'execute_41000': u32(STMT) + params + u8(1) + u8(0) + u8(1),
    'execute_reply_insert': f64(0.25) + i32(1),
    'execute_reply_plan_41100': f64(0.25) + i32(1) + u32(len(PLAN)) + text(PLAN),
    'execute_reply_plan_41000': f64(0.25) + i32(1),
    'execute_reply_select': f64(0.5) + i32(3) + state,
    'execute_reply_start_42600': f64(0) + i32(0) + u32(2) + text('Artikli') + text('Dobavnice'),
    'execute_reply_start_40500': f64(0) + i32(0),
    'save_result': u32(STMT) + text('Arhiv') + text('Šifrant') + u8(1),
    'query_progress_callback': u16(40) + u8(0),
    'query_progress_answer': u8(1),
}

with open(__file__.replace('make_golden.py', 'statement_messages.golden'), 'w') as out:
    for name in sorted(messages):
        out.write(name + ' ' + messages[name].hex() + '\n')
