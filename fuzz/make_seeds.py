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


    # locksim: the repository's own scripts.
    for path in glob.glob(os.path.join(HERE, "..", "tests", "*", "*.lsim")) + glob.glob(
            os.path.join(HERE, "..", "sim", "scripts", "*.lsim")):
        folder = os.path.join(HERE, "corpus", "locksim_script")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(path, os.path.join(folder, os.path.basename(path)))


if __name__ == "__main__":
    main()
