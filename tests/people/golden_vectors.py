#!/usr/bin/env python3
"""Writes golden_vectors.txt: the people and device-approval formats computed independently
of our C++ code (with Python's `cryptography` package). The C++ tests must reproduce every
line, so a changed label, salt or layout fails them. Run only when a format change is
intended."""

import hashlib
import json
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SALT = b"quill.r4"
IDENTITY = b"brevnt person ident v1"
SEAL = b"brevnt seal box v1 "
PAIR_KEY = b"brevnt pair key v1"
PAIR_HELLO = b"brevnt pair hello box v1"
CODED = b"brevnt coded share box v1"
PURPOSE = b"message"
BOOK_KEY = b"brevnt people book key v1"
BOOK_SEAL = b"people-v1"
PLEDGE = b"brevnt device pledge hash v1"
PASS_KEY = b"brevnt device pass key v1"
PASS_BOX = b"brevnt device pass box v1"
CODE = b"brevnt device code hash v1"


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def raw_public(private):
    return X25519PrivateKey.from_private_bytes(private).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def agree(private, public):
    return X25519PrivateKey.from_private_bytes(private).exchange(
        X25519PublicKey.from_public_bytes(public))


def span(start, count):
    return bytes(range(start, start + count))


def main():
    lines = []
    add = lambda name, value: lines.append(f"{name} {value}")
    master_a, master_b = span(0, 32), span(32, 32)
    person_a, person_b = hkdf(master_a, SALT, IDENTITY), hkdf(master_b, SALT, IDENTITY)
    public_a, public_b = raw_public(person_a), raw_public(person_b)
    add("person-public-a", public_a.hex())
    add("person-public-b", public_b.hex())

    ephemeral, nonce, plain = span(0x40, 32), span(0x60, 12), b"hello people"
    eph_public = raw_public(ephemeral)
    key = hkdf(agree(ephemeral, public_b) + agree(person_a, public_b),
               eph_public + public_a + public_b, SEAL + PURPOSE)
    add("seal-a-to-b", (eph_public + nonce + AESGCM(key).encrypt(nonce, plain, PURPOSE)).hex())

    code, salt = "ABCDEFGHJK23", span(0x70, 16)
    stretched = hashlib.pbkdf2_hmac("sha256", code.encode(), salt, 600000, 32)
    pair = hkdf(stretched, salt, PAIR_KEY)
    add("pair-key", pair.hex())
    card = json.dumps({"v": 1, "email": "ann@example.com", "name": "Ann",
                       "key": "A" * 43, "nonce": "Q" * 22}, separators=(",", ":"))
    add("pair-card-json", card)
    card_nonce = span(0x90, 12)
    add("pair-hello-box", (card_nonce + AESGCM(pair).encrypt(card_nonce, card.encode(),
                                                             PAIR_HELLO)).hex())
    inner_nonce = span(0x10, 12)
    add("coded-box", (inner_nonce + AESGCM(pair).encrypt(inner_nonce, plain, CODED)).hex())

    book_key = hkdf(master_a, SALT, BOOK_KEY)
    add("book-key", book_key.hex())
    book_nonce = span(0x20, 12)
    add("book-box", (book_nonce + AESGCM(book_key).encrypt(book_nonce, b"{}", BOOK_SEAL)).hex())

    asker_private, asker_nonce, answerer_private = span(0x80, 32), span(0xa0, 16), span(0xc0, 32)
    asker, answerer = raw_public(asker_private), raw_public(answerer_private)
    add("device-pledge", hashlib.sha256(PLEDGE + asker + asker_nonce).hexdigest())
    digest = hashlib.sha256(CODE + asker + answerer + asker_nonce).digest()
    number = f"{int.from_bytes(digest[:8], 'big') % 1000000:06d}"
    add("device-code", number[:3] + "_" + number[3:])
    pass_json = json.dumps({"v": 1, "recoveryCode": "ABCD-EFGH", "volumeName": "Drive"},
                           separators=(",", ":")).encode()
    pass_key = hkdf(agree(answerer_private, asker), asker + answerer + asker_nonce, PASS_KEY)
    box_nonce = span(0xe0, 12)
    add("device-pass-box",
        (box_nonce + AESGCM(pass_key).encrypt(box_nonce, pass_json, PASS_BOX)).hex())

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_vectors.txt")
    with open(path, "w") as out:
        out.write("# name value; written by golden_vectors.py, checked by CryptoTest.cpp\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
