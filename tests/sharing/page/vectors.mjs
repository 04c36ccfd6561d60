// The share page's crypto against the shared vectors (the same file the C++ tests read):
// equal keys, the vectors' boxes open, our own boxes equal theirs where the nonce is fixed,
// and another id, a flipped byte, a short box or a missing password fail to open.
import { readFileSync } from "node:fs";
import assert from "node:assert/strict";
import * as sc from "../../../Brevanto/ShareWeb/share-crypto.js";

const v = JSON.parse(readFileSync(new URL("../vectors.json", import.meta.url), "utf8"));
const secret = sc.fromBase64URL(v.secret);
const salt = sc.fromBase64URL(v.salt);
const uploadID = sc.fromHex(v.uploadID);
const decode = (b) => new TextDecoder().decode(b);
const hex = sc.toHex;

async function fails(promise, what) {
  await assert.rejects(promise, undefined, what);
}

assert.equal(v.password.normalize("NFKC"), v.passwordNFKC);
assert.equal(hex(await sc.stretch(v.password, salt, v.iterations)), v.stretched);
const keys = await sc.shareKeys(secret, salt, v.password, v.iterations);
const bare = await sc.shareKeys(secret, salt, null, v.iterations);
for (const name of ["auth", "manifest", "upload"]) {
  assert.equal(hex(keys[name]), v.withPassword[name], name);
  assert.equal(hex(bare[name]), v.withoutPassword[name], name);
}
assert.equal(sc.toBase64URL(keys.auth), v.bearer);
assert.equal(await sc.onlineAuth(keys), v.onlineAuth);
const fileKey = await sc.uploadKey(keys, sc.labels.uploadFile, uploadID);
const metaKey = await sc.uploadKey(keys, sc.labels.uploadMeta, uploadID);
assert.equal(hex(fileKey), v.uploadFileKey);
assert.equal(hex(metaKey), v.uploadMetaKey);

// Their boxes open here.
const sealed = sc.fromBase64URL(v.sealedManifest);
assert.deepEqual(await sc.openManifest(keys, sealed, v.shareID), JSON.parse(v.manifestJSON));
assert.equal(decode(await sc.openBox(metaKey, sc.fromBase64URL(v.sealedUploadMeta),
                                     sc.uploadMetaContext(uploadID))), v.uploadMetaJSON);
assert.equal(decode(await sc.openChunk(fileKey, sc.fromBase64URL(v.sealedPiece0Last), uploadID, 0, true)),
             decode(sc.fromBase64URL(v.piece)));

// ...and fail for another id, a changed byte, a short box, no password, a wrong last flag.
await fails(sc.openManifest(keys, sealed, "aB3dEfGh9K"), "another id");
const flipped = sealed.slice();
flipped[20] ^= 1;
await fails(sc.openManifest(keys, flipped, v.shareID), "flipped byte");
await fails(sc.openManifest(keys, sealed.subarray(0, 27), v.shareID), "short");
await fails(sc.openManifest(bare, sealed, v.shareID), "no password");
await fails(sc.openChunk(fileKey, sc.fromBase64URL(v.sealedPiece0Last), uploadID, 0, false), "not last");

// Our boxes are theirs: a chunk's nonce is fixed, and a box with their nonce is their box.
assert.equal(sc.toBase64URL(await sc.sealChunk(fileKey, sc.fromBase64URL(v.piece), uploadID, 0, true)),
             v.sealedPiece0Last);
const manifestNonce = sealed.subarray(0, 12);
assert.equal(sc.toBase64URL(await sc.sealBox(keys.manifest, new TextEncoder().encode(v.manifestJSON),
                                             sc.manifestContext(v.shareID), manifestNonce)),
             v.sealedManifest);

// The strict base64url reader takes one text per byte string.
for (const bad of ["YWJ", "YWJj=", "YW+j", "YWJk" + "Q"]) assert.throws(() => sc.fromBase64URL(bad), bad);
console.log("share page vectors: ok");
