// The keys and boxes of a share, as this computer's sharing engine makes them: the same
// labels, HKDF-SHA256 and PBKDF2-HMAC-SHA256 over the NFKC form of the password, AES-256-GCM
// boxes. Runs in the page (WebCrypto) and under Node for the shared test vectors.

const text = new TextEncoder();

export const labels = {
  auth: "brevnt share auth v1",
  manifest: "brevnt share manifest v1",
  upload: "brevnt share upload v1",
  uploadFile: "brevnt upload file v1",
  uploadMeta: "brevnt upload meta v1",
  manifestContext: "brevnt manifest v1 ",
  uploadMetaContext: "brevnt upload meta v1 ",
  chunkFormat: "ck1",
};

export const chunkSize = 1048576;

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Base64url without "=", strict: one text per byte string.
export function fromBase64URL(value) {
  if (!/^[A-Za-z0-9_-]*$/.test(value) || value.length % 4 === 1) throw new Error("bad base64url");
  const standard = value.replace(/-/g, "+").replace(/_/g, "/");
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  if (toBase64URL(bytes) !== value) throw new Error("bad base64url");
  return bytes;
}

export function toBase64URL(bytes) {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function fromHex(value) {
  if (!/^([0-9a-fA-F]{2})*$/.test(value)) throw new Error("bad hex");
  const out = new Uint8Array(value.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(value.substr(i * 2, 2), 16);
  return out;
}

export function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function hkdf(material, salt, label) {
  const key = await crypto.subtle.importKey("raw", material, "HKDF", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits(
    { name: "HKDF", hash: "SHA-256", salt, info: text.encode(label) }, key, 256);
  return new Uint8Array(bits);
}

export async function stretch(password, salt, iterations) {
  const key = await crypto.subtle.importKey(
    "raw", text.encode(password.normalize("NFKC")), "PBKDF2", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-256", salt, iterations }, key, 256);
  return new Uint8Array(bits);
}

// auth, manifest and upload keys (raw bytes) of a share.
export async function shareKeys(secret, salt, password, iterations) {
  let material = secret;
  if (password) material = concat(secret, await stretch(password, salt, iterations));
  return {
    auth: await hkdf(material, salt, labels.auth),
    manifest: await hkdf(material, salt, labels.manifest),
    upload: await hkdf(material, salt, labels.upload),
  };
}

export async function uploadKey(keys, label, uploadID) {
  return hkdf(keys.upload, uploadID, label);
}

export async function onlineAuth(keys) {
  return toBase64URL(new Uint8Array(await crypto.subtle.digest("SHA-256", keys.auth)));
}

async function aesKey(raw, use) {
  return crypto.subtle.importKey("raw", raw, "AES-GCM", false, [use]);
}

// nonce (12) || ciphertext || tag (16)
export async function sealBox(raw, plain, ad, nonce = crypto.getRandomValues(new Uint8Array(12))) {
  const key = await aesKey(raw, "encrypt");
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: ad }, key, plain);
  return concat(nonce, new Uint8Array(sealed));
}

export async function openBox(raw, sealed, ad) {
  if (sealed.length < 28) throw new Error("too short");
  const key = await aesKey(raw, "decrypt");
  const plain = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: sealed.subarray(0, 12), additionalData: ad }, key, sealed.subarray(12));
  return new Uint8Array(plain);
}

export function manifestContext(shareID) {
  return concat(text.encode(labels.manifestContext), text.encode(shareID));
}

export function uploadMetaContext(uploadID) {
  return concat(text.encode(labels.uploadMetaContext), uploadID);
}

export async function openManifest(keys, sealed, shareID) {
  const plain = await openBox(keys.manifest, sealed, manifestContext(shareID));
  return JSON.parse(new TextDecoder().decode(plain));
}

function indexBytes(index) {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, BigInt(index));
  return out;
}

function chunkNonce(index) {
  return concat(new Uint8Array(4), indexBytes(index));
}

function chunkData(contentID, index, isLast) {
  return concat(text.encode(labels.chunkFormat), contentID, indexBytes(index), new Uint8Array([isLast ? 1 : 0]));
}

// A chunk: ciphertext || tag, the nonce from the index.
export async function sealChunk(raw, plain, contentID, index, isLast) {
  const key = await aesKey(raw, "encrypt");
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: chunkNonce(index), additionalData: chunkData(contentID, index, isLast) }, key, plain);
  return new Uint8Array(sealed);
}

export async function openChunk(raw, sealed, contentID, index, isLast) {
  if (sealed.length < 16) throw new Error("too short");
  const key = await aesKey(raw, "decrypt");
  const plain = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: chunkNonce(index), additionalData: chunkData(contentID, index, isLast) }, key, sealed);
  return new Uint8Array(plain);
}

// Where chunk `index` of a manifest file comes from: its content, or a patch that replaces it.
export function pieceOf(file, index) {
  const count = Math.ceil(file.size / chunkSize);
  if (file.size === 0 || index < 0 || index >= count) return null;
  const patch = file.stream && file.patches ? file.patches[String(index)] : undefined;
  if (patch) {
    return { object: patch.id, at: 0, key: fromBase64URL(patch.key), id: fromHex(patch.id), isLast: true };
  }
  if (!file.id || !file.key) return null;
  return {
    object: file.id, at: index, key: fromBase64URL(file.key), id: fromHex(file.id),
    isLast: index === count - 1 && file.stream !== true,
  };
}
