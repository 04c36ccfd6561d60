#!/usr/bin/env python3
"""Writes golden_vectors.txt: the drive's own formats computed independently of our C++
code (with Python's `cryptography` package). The C++ tests must reproduce every line, so a
changed label, salt or layout fails them. Run only when a format change is intended."""

import hashlib
import os

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SALT = b"quill.r4"
CHECK_LABEL = b"drive recovery v1"
WRAP_LABEL = b"wrap"
HEAD_KEY_LABEL = b"catalog-head"
HEAD_SEAL_LABEL = b"head-v1"
CHUNK_FORMAT = b"ck1"
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def derive(master, label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=label).derive(master)


def base32(data):
    bits = "".join(f"{b:08b}" for b in data)
    bits += "0" * (-len(bits) % 5)
    return "".join(ALPHABET[int(bits[i:i + 5], 2)] for i in range(0, len(bits), 5))


def recovery_code(master):
    digest = hashlib.sha256(CHECK_LABEL + master).digest()
    symbols = base32(master) + base32(digest[:2] + b"\0")[:4]
    return "-".join(symbols[i:i + 4] for i in range(0, len(symbols), 4))


def chunk_aad(content_id, index, is_last):
    return CHUNK_FORMAT + content_id + index.to_bytes(8, "big") + bytes([1 if is_last else 0])


def chunk_nonce(index):
    return bytes(4) + index.to_bytes(8, "big")


master = bytes(range(32))
content_key = bytes(range(0x20, 0x40))
content_id = bytes(range(0xa0, 0xb0))
wrap_nonce = bytes(range(0xc0, 0xcc))
head_nonce = bytes(range(0xd0, 0xdc))
chunk_plain = bytes((i * 7) % 251 for i in range(100))
head_plain = b'{"generation":7,"snapshot":"catalog/snap-1"}'

wrap_key = derive(master, WRAP_LABEL)
head_key = derive(master, HEAD_KEY_LABEL)

vectors = [
    ("master", master.hex()),
    ("derive-empty", derive(master, b"").hex()),
    ("wrap-key", wrap_key.hex()),
    ("head-key", head_key.hex()),
    ("recovery-code", recovery_code(master)),
    ("content-key", content_key.hex()),
    ("content-id", content_id.hex()),
    ("wrap-nonce", wrap_nonce.hex()),
    ("wrapped-key",
     (wrap_nonce + AESGCM(wrap_key).encrypt(wrap_nonce, content_key, content_id)).hex()),
    ("chunk-plain", chunk_plain.hex()),
    ("sealed-chunk-3-last",
     AESGCM(content_key).encrypt(chunk_nonce(3), chunk_plain, chunk_aad(content_id, 3, True)).hex()),
    ("sealed-chunk-0",
     AESGCM(content_key).encrypt(chunk_nonce(0), chunk_plain, chunk_aad(content_id, 0, False)).hex()),
    ("head-nonce", head_nonce.hex()),
    ("head-plain", head_plain.hex()),
    ("sealed-head",
     (head_nonce + AESGCM(head_key).encrypt(head_nonce, head_plain, HEAD_SEAL_LABEL)).hex()),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_vectors.txt")
with open(out, "w") as f:
    f.write("# name value; written by golden_vectors.py, checked by GoldenVectorsTest.cpp\n")
    for name, value in vectors:
        f.write(f"{name} {value}\n")
