#!/usr/bin/env python3
# A phone written apart from blectl and the firmware (its own attribute client over the lock's
# bearer socket, its own protocol A blocks on OpenSSL's AES): a key record from lockkey goes into
# the emulated chip's flash, then the phone discovers the serial service, takes a token, unlocks
# with the record's password and is refused with a wrong one. Two locks of the same image with
# records of their own advertise the addresses lockkey's secrets name, and the GAP Device Name is
# the advertised name before and after a rename.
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
TOKEN, RENAME, UNLOCK = 0x0300, 0x1200, 0x2000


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


def device_name(att):
    r = att.request(bytes([0x0A, 0x04, 0x00]), 0x0B)
    if r[0] != 0x0B:
        fail("the Device Name cannot be read: " + r.hex())
    return r[1:]


def advertised(trace):
    """The lock's last advertising data: its address (manufacturer data) and its name."""
    adv = bytes.fromhex([l for l in open(trace).read().splitlines() if " ble-adv " in l][-1].split()[-1])
    fields, i = {}, 0
    while i < len(adv):
        n = adv[i]
        fields[adv[i + 1]] = adv[i + 2:i + 1 + n]
        i += 1 + n
    maker = fields.get(0xFF, b"")
    address = ":".join("%02X" % b for b in reversed(maker[2:8])) if len(maker) >= 8 else ""
    return address, fields.get(0x09, fields.get(0x08, b""))


def session(path, key, password, trace, rename=None):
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
    if rename is not None:
        if device_name(att) != advertised(trace)[1]:
            fail("Device Name %r, advertised %r" % (device_name(att), advertised(trace)[1]))
        code, data = exchange(att, rx, tx, key, RENAME, bytes([len(rename)]) + rename, token)
        if data[0] != 0:
            fail("rename refused: %04x %s" % (code, data.hex()))
        if device_name(att) != rename or advertised(trace)[1] != rename:
            fail("after the rename: Device Name %r, advertised %r" % (device_name(att), advertised(trace)[1]))
        att.s.close()
        return
    code, data = exchange(att, rx, tx, key, UNLOCK, password, token)
    att.s.close()
    return code, data[0]


def read_secrets(path):
    values = dict(l.strip().split("=", 1) for l in open(path) if "=" in l and not l.startswith("#"))
    pw = values["password"]
    return bytes.fromhex(values["key"]), pw.encode() if len(pw) == 6 else bytes.fromhex(pw), values["address"]


class Lock:
    """One lock made from IMAGE: a first start writes its records, then lockkey's record goes in."""

    def __init__(self, locksim, lockkey, image, work):
        os.makedirs(work, exist_ok=True)
        self.flash, self.sock = os.path.join(work, "lock.flash"), os.path.join(work, "ble.sock")
        self.trace = os.path.join(work, "trace.txt")
        record, secrets = os.path.join(work, "rec.bin"), os.path.join(work, "phone.keys")
        for f in (self.flash, self.sock):
            if os.path.exists(f):
                os.remove(f)
        subprocess.run([lockkey, "-o", record, "--secrets", secrets], check=True, stdout=subprocess.DEVNULL)
        self.key, self.password, self.address = read_secrets(secrets)
        once = os.path.join(work, "once.lsim")
        open(once, "w").write("wait 1\n")
        subprocess.run([locksim, "--target", image, "--flash", self.flash, "--script", once], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.flash, "r+b") as f:
            f.seek(KEY_RECORD_AT)
            f.write(open(record, "rb").read())
        awake = os.path.join(work, "awake.lsim")
        open(awake, "w").write("usb on\nwait 3600\n")
        self.process = subprocess.Popen(
            [locksim, "--target", image, "--flash", self.flash, "--ble-socket", self.sock, "--script", awake],
            stdout=open(self.trace, "w"), stderr=subprocess.STDOUT)
        for _ in range(600):
            if os.path.exists(self.sock) and "BSP_initialize" in self.log():
                return
            time.sleep(0.05)
        fail("the lock did not come up")

    def log(self):
        return open(self.trace).read()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    locksim, lockkey, image, work = sys.argv[1:5]
    locks = [Lock(locksim, lockkey, image, os.path.join(work, name)) for name in ("first", "second")]
    try:
        lock = locks[0]
        code, status = session(lock.sock, lock.key, lock.password, lock.trace)
        if (code, status) != (0xDF00, 0):
            fail("the right password: %04x status %d" % (code, status))
        for _ in range(100):
            if "motor unlock" in lock.log():
                break
            time.sleep(0.05)
        else:
            fail("the lock did not open")
        wrong = bytes([lock.password[0] ^ 0x5A]) + lock.password[1:]
        code, status = session(lock.sock, lock.key, wrong, lock.trace)
        if (code, status) != (0xDF00, 1):
            fail("a wrong password: %04x status %d" % (code, status))
        if lock.log().count("motor unlock") != 1:
            fail("a wrong password opened the lock")
        session(lock.sock, lock.key, lock.password, lock.trace, rename=b"gate-7")
        # Each lock advertises the address its secrets name, and the two differ.
        for l in locks:
            if advertised(l.trace)[0] != l.address:
                fail("advertises %s, its secrets name %s" % (advertised(l.trace)[0], l.address))
        if locks[0].address == locks[1].address:
            fail("two locks share the address " + locks[0].address)
    finally:
        for l in locks:
            l.stop()
    print("independent_phone: token, unlock, refusal, rename and addresses as expected")


main()
