#!/usr/bin/env python3
# Writes record_block_messages.golden: the payload of each record-block
# message, item by item as the wire carries it (a u32 length, then the
# bytes), built here from the message tables and not from the engine's
# writers, so that the test compares two independent readings of the format.
import struct

def item(b): return struct.pack('<I', len(b)) + bytes(b)
def u8(v): return item(struct.pack('<B', v))
def u16(v): return item(struct.pack('<H', v))
def u32(v): return item(struct.pack('<I', v))
def i32(v): return item(struct.pack('<i', v))
def f64(v): return item(struct.pack('<d', v))

KEY = bytes(range(1, 13))                          # a 12-byte key
REC = bytes((i * 5) & 0xFF for i in range(48))     # a 48-byte record
RECS = bytes((i * 3 + 1) & 0xFF for i in range(96))  # two records
KEYS = bytes(range(40, 64))                        # two bookmarks
state = (u32(17) + u32(1900) + u32(2000) + u32(2004) + u32(77) + f64(46000.5) + u32(1998)
         + item(KEY) + u8(0) + u8(1))

# The packed record's fields: an integer (4), a string (11), a memo with
# contents, a memo announced with length 0, an integer without a value.
def packed(number, text, memo):
    return (item(b'\x01' + struct.pack('<i', number))
            + item(b'\x01' + text.encode('cp1250').ljust(11, b'\0'))
            + item(b'\x01' + struct.pack('<II', len(memo), 0)) + item(memo)
            + item(b'\x01' + struct.pack('<II', 0, 0)) + item(b'')
            + item(bytes(5)))

messages = {
    'read_next_block': u32(7) + u32(200),
    'read_prior_block': u32(7) + u32(5),
    'read_first_block': u32(7) + u32(50),
    'read_last_block': u32(7) + u32(0),
    'read_absolute_block': u32(7) + i32(15) + u32(10),
    'read_bookmark_block': u32(7) + i32(-2) + item(KEY) + u8(1) + u32(10),
    'block_reply': u16(8706) + state + u32(2) + item(RECS) + item(KEYS),
    'block_reply_empty': u16(8706) + state + u32(0) + item(b'') + item(b''),
    'refresh_block': u32(7) + u32(2) + item(RECS) + item(KEYS),
    'refresh_reply': state + item(RECS) + item(KEYS),
    'add_block': u32(7) + item(REC) + item(KEY) + packed(42, 'Kava', b'memo!'),
    'update_block': u32(7) + item(REC) + item(KEY) + packed(-1, 'Čaj', b''),
    'packed_reply': state + u32(1) + item(REC) + item(KEY),
    'delete_block': u32(7) + u32(2) + item(RECS) + item(KEYS),
    'delete_reply': state + u32(1) + item(RECS),
}

with open('record_block_messages.golden', 'w') as f:
    for name, payload in messages.items():
        f.write(name + ' ' + payload.hex() + '\n')
