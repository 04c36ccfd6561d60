#!/usr/bin/env python3
"""Writes vectors.json: the keys and boxes of one share computed independently of our C++
code (Python's hashlib, unicodedata and `cryptography`). The C++ tests, and the share
page's script, must reproduce and open every value, so a changed label, derivation or
layout fails them. Run only when a format change is intended."""

import base64
import hashlib
import json
import os
import unicodedata

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SHARE_AUTH = b"brevnt share auth v1"
SHARE_MANIFEST = b"brevnt share manifest v1"
SHARE_UPLOAD = b"brevnt share upload v1"
UPLOAD_FILE = b"brevnt upload file v1"
UPLOAD_META = b"brevnt upload meta v1"
MANIFEST_CONTEXT = b"brevnt manifest v1 "
UPLOAD_META_CONTEXT = b"brevnt upload meta v1 "
CHUNK_FORMAT = b"ck1"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def hkdf(material, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(material)


def share_keys(secret, salt, password, iterations):
    material = secret
    if password:
        normal = unicodedata.normalize("NFKC", password).encode()
        material += hashlib.pbkdf2_hmac("sha256", normal, salt, iterations, 32)
    return {
        "auth": hkdf(material, salt, SHARE_AUTH),
        "manifest": hkdf(material, salt, SHARE_MANIFEST),
        "upload": hkdf(material, salt, SHARE_UPLOAD),
    }


def box(key, nonce, aad, plain):
    return nonce + AESGCM(key).encrypt(nonce, plain, aad)


def main():
    secret = bytes(range(0x10, 0x20))
    salt = bytes(range(0x30, 0x40))
    share_id = "aB3dEfGh9k"
    iterations = 1000
    # The ligature U+FB01 and a full-width digit: NFKC turns them into "fi" and "7".
    password = "pro\ufb01le-\uff17 w\u00f6rd"
    upload_id = bytes(range(0x50, 0x60))

    with_password = share_keys(secret, salt, password, iterations)
    without = share_keys(secret, salt, None, iterations)
    upload_file = hkdf(with_password["upload"], upload_id, UPLOAD_FILE)
    upload_meta = hkdf(with_password["upload"], upload_id, UPLOAD_META)

    manifest = json.dumps({
        "files": [{"id": "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "key": b64url(bytes(range(32))),
                   "modified": 1700000000123, "path": "Fotos/\u00e9t\u00e9.jpg", "size": 5}],
        "folder": True, "kind": "link", "name": "Fotos", "pending": 0, "v": 1,
    }, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    meta = json.dumps({"name": "r\u00e9sum\u00e9.pdf", "path": ["a", "b"], "size": 3},
                      ensure_ascii=False).encode()
    piece = b"abc"
    manifest_nonce = bytes(range(0xa0, 0xac))
    meta_nonce = bytes(range(0xb0, 0xbc))
    piece_nonce = bytes(4) + (0).to_bytes(8, "big")
    piece_aad = CHUNK_FORMAT + upload_id + (0).to_bytes(8, "big") + b"\x01"

    vectors = {
        "comment": "written by vectors.py; checked by the C++ tests and the share page",
        "secret": b64url(secret),
        "salt": b64url(salt),
        "iterations": iterations,
        "password": password,
        "passwordNFKC": unicodedata.normalize("NFKC", password),
        "shareID": share_id,
        "uploadID": upload_id.hex(),
        "stretched": hashlib.pbkdf2_hmac(
            "sha256", unicodedata.normalize("NFKC", password).encode(), salt, iterations,
            32).hex(),
        "withPassword": {k: v.hex() for k, v in with_password.items()},
        "withoutPassword": {k: v.hex() for k, v in without.items()},
        "bearer": b64url(with_password["auth"]),
        "onlineAuth": b64url(hashlib.sha256(with_password["auth"]).digest()),
        "uploadFileKey": upload_file.hex(),
        "uploadMetaKey": upload_meta.hex(),
        "manifestJSON": manifest.decode(),
        "sealedManifest": b64url(box(with_password["manifest"], manifest_nonce,
                                     MANIFEST_CONTEXT + share_id.encode(), manifest)),
        "uploadMetaJSON": meta.decode(),
        "sealedUploadMeta": b64url(box(upload_meta, meta_nonce,
                                       UPLOAD_META_CONTEXT + upload_id, meta)),
        "piece": b64url(piece),
        "sealedPiece0Last": b64url(AESGCM(upload_file).encrypt(piece_nonce, piece, piece_aad)),
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(vectors, out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
