#!/usr/bin/env python3
# Writes cursor_messages.golden: the payload of each cursor message, item by
# item as the wire carries it (a u32 length, then the bytes), built here
# from the message tables and not from the engine's writers, so that the
# test compares two independent readings of the format.
import struct

def item(b): return struct.pack('<I', len(b)) + bytes(b)
def u8(v): return item(struct.pack('<B', v))
def u16(v): return item(struct.pack('<H', v))
def u32(v): return item(struct.pack('<I', v))
def i32(v): return item(struct.pack('<i', v))
def f64(v): return item(struct.pack('<d', v))
def text(s): return item(s.encode('cp1250'))

KEY = bytes(range(1, 13))          # a 12-byte key
REC = bytes((i * 5) & 0xFF for i in range(48))  # a 48-byte record
DESC = bytes(10) + b'\x33' + bytes(757)  # a 768-byte index descriptor
pos = item(KEY) + u8(1) + u8(0)    # key, BOF, EOF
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

# A table definition as 470 and 480 carry it: the properties, then the
# descriptors (one field, the primary and one secondary, and descriptor 31).
FIELD = bytes(2) + b'\x05Naziv' + bytes(760)
SECONDARY = bytes(10) + b'\x44' + bytes(757)
TEXT_INDEX = bytes(10) + b'\x55' + bytes(757)
properties = (u32(1060) + u16(2) + u16(3) + u8(1) + text('geslo') + text('Artikli trgovine') + u32(8192) + u32(1024)
              + u32(77) + i32(2) + text('in') + text('ali') + text(' ,.') + text('-'))
descriptors = u16(1) + item(FIELD) + u8(1) + item(DESC) + item(SECONDARY) + item(TEXT_INDEX)

messages = {
    'open_cursor': u32(7) + text('Artikli') + u8(1) + u8(0),
    'open_reply_41600': structure(41600) + state + u8(1),
    'open_reply_41500': structure(41500) + state + u8(1),
    'open_reply_bare': state + u8(255),
    'set_index_name': u32(7) + pos + text('ByName'),
    'set_to_recno': u32(7) + u32(1234),
    'get_next_record': u32(7) + pos + u32(4),
    'set_to_cursor': u32(7) + pos + u32(8) + pos,
    'get_cur_record': u32(7) + pos + item(REC) + u8(1),
    'record_reply': u16(8706) + state + item(REC),
    'append_record': u32(7) + pos + item(REC) + u8(1) + u32(1) + u32(3) + u8(1) + u32(4) + item(b'abcd'),
    'modify_record': u32(7) + pos + item(REC) + u8(1) + u8(0) + u32(0),
    'delete_record': u32(7) + pos + item(REC) + u8(1),
    'flush_buffers': u32(7) + u8(1) + u8(0) + u8(1) + u8(0) + u8(1),
    'set_to_bookmark': u32(7) + item(KEY) + u8(1) + u8(0),
    'lock_semaphore': u32(7) + u32(3),
    'filter_callback': item(REC) + u32(12),
    'percent_callback': u16(40),
    'data_lost_callback': u8(1) + text('Key violation') + u8(1) + u8(0),
    'data_lost_answer': u8(0) + u8(1),
    'update_error_41900': item(REC) + item(REC) + u32(5) + u8(1) + u8(1),
    'update_error_41800': item(REC) + item(REC) + u32(5) + u8(1),
    'find': u32(7) + pos + item(KEY) + i32(2) + u8(1) + u16(3) + u8(1),
    'locate': u32(7) + pos + u16(2) + item(struct.pack('<hh', 2, -1) + bytes(252)) + item(REC) + u8(1) + u16(4)
              + u8(0),
    'found_reply': u8(1) + state + item(REC),
    'found_reply_bare': u8(0) + state,
    'set_range': u32(7) + pos + item(KEY) + i32(1) + item(bytes(12)) + i32(0),
    'cursor_info': u32(9) + text('Result') + u8(0) + u8(1) + u8(1) + u8(0),
    'open_blob': u32(7) + u16(3) + item(REC) + u8(2) + u8(0) + u8(1),
    'open_blob_reply': item(REC) + u32(5) + item(b'memo!'),
    'open_blob_reply_empty': item(REC) + u32(0),
    'free_blob': u32(7) + u16(3) + item(REC) + u8(1) + u8(0),
    'free_all_blobs': u32(7) + u8(1),
    'add_index_42500': u32(7) + pos + item(DESC) + u8(1) + u8(0),
    'add_index_42400': u32(7) + pos + item(DESC) + u8(1),
    'text_index_params': i32(2) + text('in') + text('ali') + text(' ,.') + text('-'),
    'text_index_params_none': i32(-1) + text('') + text(''),
    'add_expr_filter_41100': u32(7) + u32(3) + item(b'\x01\x02\x03') + u8(1) + u8(0) + u8(1),
    'add_expr_filter_41000': u32(7) + u32(3) + item(b'\x01\x02\x03') + u8(1) + u8(0) + u8(0) + u8(1),
    'add_callback_filter_41100': u32(7) + u8(1) + u8(0),
    'add_callback_filter_41000': u32(7) + u8(1) + u8(0) + u8(0),
    'add_filter_reply': u32(0x31) + u8(2),
    'add_filter_reply_bare': u32(0x40),
    'filter_handle': u32(7) + pos + u32(0x31),
    'activate_filter_reply_40600': f64(1.25) + state,
    'activate_filter_reply_40500': state,
    'get_data_header': u32(7) + text('Artikli'),
    'data_header_reply': item(bytes([0x5A]) + bytes(511)) + text('geslo'),
    'repair_table': u32(7) + text('Artikli') + u8(1) + u8(0) + u8(1) + u8(1) + u8(0),
    'optimize_table': u32(7) + text('Artikli') + text('PoZalogi') + u8(1) + u8(0),
    'copy_table': u32(7) + text('Arhiv') + text('Kopija') + u8(1) + u8(1),
    'empty_table': u32(7),
    'save_to_stream_41700': u32(7) + pos + u8(2) + u8(1),
    'save_to_stream_41600': u32(7) + pos + u8(1),
    'save_to_stream_reply': u32(3) + item(b'abc') + state,
    'load_from_stream_41700': u32(7) + pos + u32(3) + item(b'abc') + u8(2) + u8(0) + u8(1),
    'load_from_stream_41600': u32(7) + pos + u32(3) + item(b'abc') + u8(0),
    'upgrade_table': u32(7) + text('Artikli') + u8(1) + u8(0),
    'delete_table': u32(7) + text('Artikli'),
    'rename_table': u32(7) + text('Artikli') + text('Zaloge'),
    'create_table': u32(7) + text('Artikli') + u8(1) + properties + u8(1) + descriptors,
    'alter_table': u32(7) + text('Artikli') + properties + u8(0) + u8(1) + u8(1) + descriptors,
    'import_table': (u32(7) + pos + text('/srv/uvoz.txt') + u8(ord(';')) + u16(2) + item(FIELD) + item(bytes(768))
                     + text('dd.mm.yyyy') + text('hh:nn') + u8(ord(',')) + u8(1) + u8(0)),
}

with open('cursor_messages.golden', 'w') as f:
    for name, payload in messages.items():
        f.write(name + ' ' + payload.hex() + '\n')
