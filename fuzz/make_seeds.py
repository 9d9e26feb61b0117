#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: well-formed inputs each target starts from.
Run it again after changing a target's input format; the fuzzers add what they find elsewhere."""
import glob
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ANY = 0xFFFFFFFF


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def host_frame(payload, pid=0x01, address=ANY):
    head = bytes([0xEF, 0x01]) + struct.pack(">IBH", address, pid, len(payload) + 1)
    body = head + bytes(payload)
    return body + bytes([crc8(body)])


COMMANDS = {
    "handshake": [0x23], "get_sys_para": [0x0F], "vfy_pwd": [0x13, 0, 0, 0, 0],
    "set_pwd": [0x12, 1, 2, 3, 4], "get_id_list": [0x1F, 0], "get_id_num": [0x1D],
    "delete_id": [0x0C, 0, 1, 0, 1], "empty_id": [0x0D], "set_sys_para": [0x0E, 4, 6],
    "set_addr": [0x15, 0, 0, 0, 1], "get_random": [0x14], "read_board_cfg": [0x37],
    "debug_print_en": [0x40, 1], "switch_protocol": [0x27, 1], "init_system": [0x21],
    "enroll": [0x01, 0, 1, 4, 0, 0], "config_enroll": [0x24, 0, 1, 4], "config_match": [0x25],
    "device_ready": [0x22], "upload_image": [0x0A], "read_all_flash": [0x48],
    "debug_get_para": [0x42], "factory_test": [0x36],
}


def factory_frame(cmd, data=b""):
    f = bytearray(20)
    f[0] = f[1] = 0xA5
    f[2] = cmd
    f[3:3 + len(data)] = data
    f[19] = sum(f[2:19]) & 0xFF
    return bytes(f)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def bl_request(code, p1=0, p2=0, length=0, payload=b""):
    return bytes([0x53, code, p1, p2]) + struct.pack(">H", length) + payload


def bl_answer(code, data=b"", length=None):
    n = len(data) if length is None else length
    return bytes([0x73, code]) + struct.pack(">H", n & 0xFFFF) + data


def main():
    for name, payload in COMMANDS.items():
        frame = host_frame(payload)
        write("host_frame", name, bytes([len(frame)]) + frame)
        for mode in (0, 1, 2):
            write("host_stream", f"{name}_{mode}", bytes([mode]) + frame)
    # Several frames in one input, a data packet and a frame for another address.
    burst = host_frame([0x13, 0, 0, 0, 0]) + host_frame([0x12, 9, 9, 9, 9])
    write("host_frame", "two_bursts", bytes([len(burst) // 2]) + burst[:len(burst) // 2] +
          bytes([len(burst) // 2]) + burst[len(burst) // 2:])
    write("host_frame", "data_packet", bytes([12]) + host_frame([1, 2], pid=0x02))
    write("host_stream", "other_address", bytes([1]) + host_frame([0x23], address=7))

    for name in ("handshake", "get_sys_para", "vfy_pwd", "get_id_num", "empty_id", "factory_test"):
        frame = host_frame(COMMANDS[name])
        write("ble_write", name, bytes([len(frame)]) + frame)
    for cmd in range(7):
        write("ble_write", f"factory_{cmd}", bytes([20]) + factory_frame(cmd))

    ack = host_frame([0x00, 0x23], pid=0x07, address=0)
    log = b"T=1.000 boot\r\nfp: ready\n"
    text = b"\x01hello from the lock\r\n\x00"
    write("fpctl_reply", "ack", bytes([7]) + ack)
    write("fpctl_reply", "log_and_ack", bytes([3]) + log + ack + log)
    write("fpctl_reply", "debug_print", bytes([64]) + host_frame(list(text), pid=0x0A, address=0))
    write("fpctl_reply", "list", bytes([5]) + host_frame([0x00] + [0xFF] * 32, pid=0x07, address=0))

    # serwick: code, P1, P2, expected count (big-endian), then the answer as it came.
    write("serwick_answer", "empty", bytes([0x45, 0, 0, 0, 0]) + bl_answer(0x45))
    write("serwick_answer", "info", bytes([0x14, 0, 0, 0, 36]) + bl_answer(0x14, bytes(range(36))))
    write("serwick_answer", "window", bytes([0x20, 8, 0, 0, 4]) + bl_answer(0x20, bytes([0, 0, 0, 8])))
    write("serwick_answer", "status", bytes([0x31, 0, 0, 0, 0]) + bl_answer(0x05))
    write("serwick_answer", "negative", bytes([0x10, 0, 0, 0, 0]) + bytes([0x73, 0x10, 0xFF, 0xFF]))
    write("serwick_answer", "digest", bytes([0x83, 0, 0, 0, 32]) + bl_answer(0x83, bytes(32)))
    write("serwick_answer", "largest", bytes([0x30, 0, 1, 0, 0]) + bl_answer(0x30, bytes(300), length=0))

    # bootsim: mode (bit 0: authenticated), then request frames as on the wire.
    image = bytes((i * 7) & 0xFF for i in range(128))
    seeds = {
        "info": bl_request(0x14, length=36),
        "configure": bl_request(0x71, length=2, payload=b"\x01\x02"),
        "set_baud": bl_request(0x10, length=3, payload=b"\x00\x0a\x36"),
        "challenge": bl_request(0x19, 1, 0, 256),
        "key_block": bl_request(0x1A, length=512),
        "window_read": bl_request(0x20, 0x08, 0x00, 4) + bl_request(0x30, 0, 0, 128),
        "ram_write_read": bl_request(0x20, 0x20, 0x00, 4) + bl_request(0x31, 0x10, 0, 128, image) +
                          bl_request(0x30, 0x10, 0, 128),
        "erase_program": bl_request(0x20, 0x08, 0x00, 4) + bl_request(0x43) + bl_request(0x45, 0, 0, 128, image),
        "hash": bl_request(0x82, length=9, payload=struct.pack(">II", 0x08000000, 512) + b"\x00") +
                bl_request(0x83, length=32),
        "header": bl_request(0x46, length=512, payload=bytes(512)),
        "execute": bl_request(0x20, 0x20, 0x00, 4) + bl_request(0x31, 0x20, 0, 4, b"\x70\x47\x00\xbf") +
                   bl_request(0x81, 0x20, 0x00),
    }
    for name, stream in seeds.items():
        write("bootsim_request", name + "_fresh", b"\x00" + stream)
        write("bootsim_request", name + "_auth", b"\x01" + stream)


    # The radio kit: a flags byte (bit 0: pair), then ATT PDUs; an empty record reconnects.
    def records(items):
        return b"".join(bytes([len(i)]) + bytes(i) for i in items)

    def le16(v):
        return struct.pack("<H", v)

    discovery = [b"\x02" + le16(247), b"\x10" + le16(1) + le16(0xFFFF) + le16(0x2800),
                 b"\x10" + le16(7) + le16(0xFFFF) + le16(0x2800), b"\x10" + le16(0x10) + le16(0xFFFF) + le16(0x2800),
                 b"\x08" + le16(1) + le16(0xFFFF) + le16(0x2803), b"\x04" + le16(1) + le16(0xFFFF)]
    reads = [b"\x0a" + le16(h) for h in (0x04, 0x09, 0x0B, 0x0F, 0x12, 0x13, 0x15, 0x18, 0x19, 0x30)]
    att = {
        "discovery": discovery,
        "reads": reads,
        "read_by_uuid": [b"\x08" + le16(1) + le16(0xFFFF) + le16(0x2A00),
                         b"\x08" + le16(0x10) + le16(0x19) + bytes([0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93,
                                                                  0xF3, 0xA3, 0xB5, 0x02, 0x00, 0x40, 0x6E])],
        "writes": [b"\x12" + le16(0x13) + b"\x01\x00", b"\x12" + le16(0x18) + b"\x01\x02\x03",
                   b"\x12" + le16(0x15) + host_frame(COMMANDS["handshake"]),
                   b"\x52" + le16(0x15) + host_frame(COMMANDS["get_id_num"]), b"\x52" + le16(0x15) + factory_frame(2)],
        "long_write": [b"\x02" + le16(247), b"\x12" + le16(0x15) + bytes(range(60))],
        "others": [b"\x0c" + le16(0x04) + le16(0), b"\x16" + le16(0x15) + le16(0) + b"\x41", b"\x18\x01",
                   b"\x06" + le16(1) + le16(0xFFFF) + le16(0x2800) + le16(0x1800), b"\x0e" + le16(4) + le16(9),
                   b"\x1e", b"\x1b" + le16(0x12) + b"\x00", b"\x0a\x04", b"\x03" + le16(23)],
        "reconnect": [b"\x02" + le16(100), b"", b"\x0a" + le16(0x04), b"\x12" + le16(0x15) + host_frame([0x23])],
    }
    for name, pdus in att.items():
        write("att_pdu", name, b"\x00" + records(pdus))
        write("att_pdu", name + "_paired", b"\x01" + records(pdus))

    # Protocol A, clear: a flags byte, then records of a control byte (bit 0: the connection's
    # token in bytes 12 to 15, bit 1: reconnect first) and the 16-byte block before encryption.
    def vn_block(cmd, data=b""):
        return struct.pack(">H", cmd) + bytes(data).ljust(10, b"\0")[:10] + bytes(4)

    vn_commands = {
        "query_dbg": (0x0000, b""), "wr_factory_cfg": (0x0100, b"\x01\x02\x03"), "rd_factory_cfg": (0x0101, b""),
        "wr_token": (0x0300, b""), "set_date": (0x1000, struct.pack(">I", 1700000000)), "get_date": (0x1001, b""),
        "get_bat": (0x1100, b""), "mod_bt_name": (0x1200, b"\x00front"), "mod_skey_l": (0x1300, bytes(range(8))),
        "mod_skey_h": (0x1301, bytes(range(8, 16))), "mod_pwd_o": (0x1400, b"123456"), "mod_pwd_n": (0x1401, b"654321"),
        "unlock": (0x2000, b"123456"), "lock": (0x2001, b""), "lock_manual": (0x2002, b""),
        "lock_state": (0x2003, b""), "system_reset": (0x2100, b""), "finger_num": (0x3000, b""),
        "fp_attr": (0x3001, b"\x00\x01"), "mod_fp_attr": (0x3002, b"\x00\x01\x01"), "enroll": (0x3003, b"\x00\x02"),
        "enroll_cancel": (0x3004, b""), "authenticate": (0x3005, b""), "fp_delete": (0x3006, b"\x00\x01"),
        "calibrate": (0x3007, b""), "record_num": (0x6000, b""), "record": (0x6001, b"\x00\x00"),
        "clear_records": (0x6003, b""), "frozen": (0x6004, b""),
    }
    for name, (cmd, data) in vn_commands.items():
        write("vornel_clear", name, b"\x00" + b"\x00" + vn_block(0x0300) + b"\x01" + vn_block(cmd, data))
    write("vornel_clear", "reconnect", b"\x00" + b"\x01" + vn_block(0x1100) + b"\x03" + vn_block(0x1001))
    write("vornel_clear", "paired_no_token", b"\x01" + b"\x00" + vn_block(0x1100) + b"\x00" + vn_block(0x0300))
    # Protocol A's key-independent writes; the encrypted blocks are made from vornel_clear's at
    # build time (fuzz_vornel_seeds), under the build folder's key.
    write("vornel_frame", "host_frame", b"\x00" + records([host_frame(COMMANDS["handshake"])]))
    write("vornel_frame", "factory", b"\x00" + records([factory_frame(1)]))
    write("vornel_frame", "lengths", b"\x00" + records([bytes(15), bytes(17), bytes(1), bytes(20)]))

    # Protocol B: 20-byte frames (AA 55, count, sequence, command, data length, 12 data bytes,
    # additive checksum); a package of several frames carries one request.
    def zb_frames(cmd, data=b""):
        chunks = [data[i:i + 12] for i in range(0, len(data), 12)] or [b""]
        out = []
        for seq, chunk in enumerate(chunks, 1):
            f = bytearray(20)
            f[0], f[1], f[2], f[3] = 0xAA, 0x55, len(chunks), seq
            f[4:6] = struct.pack(">H", cmd)
            f[6] = len(chunk)
            f[7:7 + len(chunk)] = chunk
            f[19] = sum(f[2:19]) & 0xFF
            out.append(bytes(f))
        return out

    zb_commands = {
        "unlock": (0x0101, b""), "motor_run": (0x0102, b"\x01"), "factory_reset": (0x0103, b""),
        "enroll": (0x0201, b"\x01"), "delete": (0x0202, b"\x01\x01"), "set_date": (0x0203, struct.pack(">I", 1700000000)),
        "del_unlock_record": (0x0204, b""), "mod_ble_name": (0x0205, b"front-door-lock-name"),
        "fp_manage": (0x0206, b"\x01\x01"), "get_date": (0x0301, b""), "enrolled_num": (0x0302, b""),
        "unlock_record": (0x0303, b"\x00"), "battery": (0x0304, b""), "ble_addr": (0x0305, b""),
        "rssi": (0x0306, b""), "vendor": (0x0307, b""), "model": (0x0308, b""), "sw_ver": (0x0309, b""),
        "ble_name": (0x030A, b""), "min_fp_id": (0x030B, b""),
    }
    for name, (cmd, data) in zb_commands.items():
        write("zembra_frame", name, b"\x01" + records(zb_frames(cmd, data)))
    write("zembra_frame", "unpaired", b"\x00" + records(zb_frames(0x0304)))
    write("zembra_frame", "requests_reconnect", b"\x03" + records(zb_frames(0x0301) + [b""] + zb_frames(0x0302)))
    write("zembra_frame", "host_and_factory", b"\x01" + records([host_frame(COMMANDS["handshake"]), factory_frame(1)]))

    # burnpad: address texts as operators type them.
    for name, text in {"prefixed": b"0x08000000", "upper": b"0X0801C000", "bare": b"8000000",
                       "letter": b"G8000000", "nine_digits": b"0x080000000", "empty": b""}.items():
        write("burnpad_address", name, text)

    # locksim: the repository's own scripts.
    for path in glob.glob(os.path.join(HERE, "..", "tests", "*", "*.lsim")) + glob.glob(
            os.path.join(HERE, "..", "sim", "scripts", "*.lsim")):
        folder = os.path.join(HERE, "corpus", "locksim_script")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(path, os.path.join(folder, os.path.basename(path)))


if __name__ == "__main__":
    main()
