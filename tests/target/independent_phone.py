#!/usr/bin/env python3
# A phone written apart from blectl and the firmware (its own attribute client over the lock's
# bearer socket, its own protocol A blocks on OpenSSL's AES): a key record from lockkey goes into
# the emulated chip's flash, then the phone discovers the serial service, takes a token, unlocks
# with the record's password and is refused with a wrong one.
# Usage: independent_phone.py LOCKSIM LOCKKEY IMAGE.elf WORKDIR
import os
import socket
import struct
import subprocess
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SERIAL_SERVICE = bytes.fromhex("9ecadc240ee5a9e093f3a3b501" "00406e")
RX_CHAR = bytes.fromhex("9ecadc240ee5a9e093f3a3b502" "00406e")
TX_CHAR = bytes.fromhex("9ecadc240ee5a9e093f3a3b503" "00406e")
KEY_RECORD_AT = 0x08023000 - 0x08000000
TOKEN, UNLOCK = 0x0300, 0x2000


def fail(why):
    print("independent_phone: " + why)
    sys.exit(1)


class Att:
    """Just enough of an attribute protocol client: requests, their responses, notifications."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.s.settimeout(10)
        self.s.connect(path)
        self.notes = []

    def pdu(self):
        p = self.s.recv(512)
        if not p:
            fail("the lock closed the link")
        return p

    def request(self, pdu, answer):
        self.s.send(pdu)
        while True:
            p = self.pdu()
            if p[0] == 0x1B:
                self.notes.append(p)
            elif p[0] in (answer, 0x01):
                return p

    def services(self):
        found, start = [], 1
        while True:
            r = self.request(struct.pack("<BHHH", 0x10, start, 0xFFFF, 0x2800), 0x11)
            if r[0] == 0x01:
                return found
            n = r[1]
            for i in range(2, len(r), n):
                s, e = struct.unpack_from("<HH", r, i)
                found.append((s, e, r[i + 4:i + n]))
                start = e + 1

    def characteristics(self, start, end):
        found = {}
        while start <= end:
            r = self.request(struct.pack("<BHHH", 0x08, start, end, 0x2803), 0x09)
            if r[0] == 0x01:
                break
            n = r[1]
            for i in range(2, len(r), n):
                decl, props, value = struct.unpack_from("<HBH", r, i)
                found[bytes(r[i + 5:i + n])] = value
                start = decl + 1
        return found

    def notification(self, handle):
        deadline = time.time() + 10
        while time.time() < deadline:
            p = self.notes.pop(0) if self.notes else self.pdu()
            if p[0] == 0x1B and struct.unpack_from("<H", p, 1)[0] == handle:
                return p[3:]
        fail("no notification")


def aes(key, block, decrypt=False):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(block) + op.finalize()


def exchange(att, rx, tx, key, cmd, params, token):
    plain = struct.pack(">H", cmd) + bytes(params).ljust(10, b"\0") + struct.pack(">I", token)
    att.request(bytes([0x12]) + struct.pack("<H", rx) + aes(key, plain), 0x13)
    replies = []
    for _ in range(2):
        r = aes(key, att.notification(tx), decrypt=True)
        replies.append((struct.unpack(">H", r[:2])[0], r[2:]))
    if replies[0] != (0x8000, struct.pack(">H", cmd) + bytes(12)):
        fail("no acknowledgement of %04x: %r" % (cmd, replies[0]))
    return replies[1]


def session(path, key, password, trace):
    att = Att(path)
    serial = [s for s in att.services() if s[2] == SERIAL_SERVICE]
    if not serial:
        fail("no serial service")
    chars = att.characteristics(serial[0][0], serial[0][1])
    rx, tx = chars.get(RX_CHAR), chars.get(TX_CHAR)
    if not rx or not tx:
        fail("no receive or transmit characteristic: %r" % chars)
    code, data = exchange(att, rx, tx, key, TOKEN, [], 0)
    token = struct.unpack(">I", data[:4])[0]
    if code != 0xFC00 or token == 0:
        fail("no token: %04x %s" % (code, data.hex()))
    code, data = exchange(att, rx, tx, key, UNLOCK, password, token)
    att.s.close()
    return code, data[0]


def main():
    locksim, lockkey, image, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    flash, sock = os.path.join(work, "lock.flash"), os.path.join(work, "ble.sock")
    record, secrets = os.path.join(work, "rec.bin"), os.path.join(work, "phone.keys")
    for f in (flash, sock):
        if os.path.exists(f):
            os.remove(f)
    subprocess.run([lockkey, "-o", record, "--secrets", secrets], check=True, stdout=subprocess.DEVNULL)
    values = dict(l.strip().split("=", 1) for l in open(secrets) if "=" in l and not l.startswith("#"))
    key = bytes.fromhex(values["key"])
    pw = values["password"]
    password = pw.encode() if len(pw) == 6 else bytes.fromhex(pw)
    # A first start writes the lock's records; then the chip's own key record goes in.
    once = os.path.join(work, "once.lsim")
    open(once, "w").write("wait 1\n")
    subprocess.run([locksim, "--target", image, "--flash", flash, "--script", once], check=True,
                   stdout=subprocess.DEVNULL)
    with open(flash, "r+b") as f:
        f.seek(KEY_RECORD_AT)
        f.write(open(record, "rb").read())
    awake = os.path.join(work, "awake.lsim")
    open(awake, "w").write("usb on\nwait 3600\n")
    trace = os.path.join(work, "trace.txt")
    lock = subprocess.Popen([locksim, "--target", image, "--flash", flash, "--ble-socket", sock, "--script", awake],
                            stdout=open(trace, "w"), stderr=subprocess.STDOUT)
    try:
        for _ in range(600):
            if os.path.exists(sock) and "BSP_initialize" in open(trace).read():
                break
            time.sleep(0.05)
        code, status = session(sock, key, password, trace)
        if (code, status) != (0xDF00, 0):
            fail("the right password: %04x status %d" % (code, status))
        for _ in range(100):
            if "motor unlock" in open(trace).read():
                break
            time.sleep(0.05)
        else:
            fail("the lock did not open")
        wrong = bytes([password[0] ^ 0x5A]) + password[1:]
        code, status = session(sock, key, wrong, trace)
        if (code, status) != (0xDF00, 1):
            fail("a wrong password: %04x status %d" % (code, status))
        if open(trace).read().count("motor unlock") != 1:
            fail("a wrong password opened the lock")
    finally:
        lock.terminate()
        lock.wait()
    print("independent_phone: token, unlock and refusal as expected")


main()
