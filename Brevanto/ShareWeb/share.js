// The page of a link or a file request served by this computer's page server (or the
// service's website): the secret comes from the link's fragment and never leaves the
// browser; keys are derived here and every file is opened or sealed here.
import * as sc from "/share-crypto.js";

const $ = (id) => document.getElementById(id);
const [route, shareID] = location.pathname.split("/").filter(Boolean);
let info = null;
let keys = null;

function say(message, bad = false) {
  $("status").textContent = message;
  $("status").classList.toggle("bad", bad);
}

function settle(state) {
  document.body.dataset.state = state;
}

function sizeText(bytes) {
  if (bytes === 1) return "1 byte";
  if (bytes < 1000) return `${bytes} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = -1;
  do {
    value /= 1000;
    unit += 1;
  } while (value >= 1000 && unit < units.length - 1);
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

async function api(path, options = {}) {
  const headers = Object.assign({}, options.headers);
  if (keys) headers.Authorization = "Bearer " + sc.toBase64URL(keys.auth);
  return fetch(`/api/s/${shareID}${path}`, Object.assign({}, options, { headers, cache: "no-store" }));
}

// What a refusal means to the person at the page.
function refusal(status, what) {
  if (status === 404) return `This ${what} was stopped. Ask for it to be shared again.`;
  if (status === 410) return `This ${what} has expired.`;
  if (status === 401) return "That password is not right.";
  if (status === 429) return "Too many tries. Wait a minute and try again.";
  return `It could not be opened (${status}). Try again in a moment.`;
}

// The page's heading once nothing can be opened from it.
function refusalTitle(status) {
  if (status === 404) return "No longer shared";
  if (status === 410) return "Expired";
  return "Could not be opened";
}

// Nothing more can be done on the page: it says why, under a heading that says so, and shows
// no field or button that would only be refused.
function fail(message, title = "Could not be opened") {
  say(message, true);
  $("title").textContent = title;
  for (const part of ["unlock", "files", "send"]) $(part).hidden = true;
  $("password").disabled = true;
  $("open").disabled = true;
  settle("error");
}

async function start() {
  const what = route === "r" ? "request" : "link";
  let secret;
  try {
    secret = sc.fromBase64URL(location.hash.slice(1));
    if (secret.length !== 16) throw new Error("short");
  } catch {
    return fail("This link is not complete. Copy the whole link and try again.", "Link not complete");
  }
  let answer;
  try {
    answer = await api("");
  } catch {
    return fail("It could not be opened. Check the connection.");
  }
  if (!answer.ok) return fail(refusal(answer.status, what), refusalTitle(answer.status));
  info = await answer.json();
  $("title").textContent = info.kind === "request" ? "Send files" : "Shared with you";
  if (info.password) {
    say("This " + what + " has a password.");
    $("unlock").hidden = false;
    settle("password");
    $("password").focus();
    $("unlock").addEventListener("submit", (event) => {
      event.preventDefault();
      open(secret, $("password").value);
    });
  } else {
    open(secret, null);
  }
}

async function open(secret, password) {
  $("open").disabled = true;
  say("Opening…");
  try {
    keys = await sc.shareKeys(secret, sc.fromBase64URL(info.salt), password, info.iterations);
    const answer = await api("/manifest");
    if (!answer.ok) {
      const message = refusal(answer.status, info.kind === "request" ? "request" : "link");
      keys = null;
      $("open").disabled = false;
      if (answer.status === 401 && password !== null) {
        say(message, true);
        settle("password-wrong");
        return;
      }
      return fail(message, refusalTitle(answer.status));
    }
    const manifest = await sc.openManifest(keys, new Uint8Array(await answer.arrayBuffer()), shareID);
    if (clashes(manifest.files || [])) throw new Error("clashing paths");
    $("unlock").hidden = true;
    if (manifest.kind === "request") showRequest(manifest);
    else showFiles(manifest);
  } catch {
    fail("What was shared could not be read. Ask for it to be shared again.");
  }
}

// Whether two files would take one name: the same path twice, or a file whose path is a
// folder of another's ("d" and "d/x"). Empty parts do not count; a path with a "." or ".."
// part is not a place in the share at all.
function clashes(files) {
  const names = new Set();
  const folders = new Set();
  for (const file of files) {
    const parts = String(file.path).split("/").filter(Boolean);
    if (parts.length === 0 || parts.some((p) => p === "." || p === "..")) continue;
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join("/");
      if (names.has(folder)) return true;
      folders.add(folder);
    }
    const whole = parts.join("/");
    if (names.has(whole) || folders.has(whole)) return true;
    names.add(whole);
  }
  return false;
}

function showFiles(manifest) {
  $("title").textContent = manifest.name;
  const files = manifest.files || [];
  const total = files.reduce((n, f) => n + f.size, 0);
  $("summary").textContent = `${files.length} ${files.length === 1 ? "file" : "files"}, ${sizeText(total)}` +
    (manifest.pending > 0 ? ` (${manifest.pending} more on the way)` : "");
  for (const file of files) {
    const row = document.createElement("li");
    row.dataset.path = file.path;
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = file.path;
    const size = document.createElement("span");
    size.className = "size";
    size.textContent = sizeText(file.size);
    const button = document.createElement("button");
    button.textContent = "Download";
    button.addEventListener("click", () => download(file, button, row));
    row.append(name, size, button);
    $("list").append(row);
  }
  $("files").hidden = false;
  say("");
  settle("files");
}

async function download(file, button, row) {
  button.disabled = true;
  row.dataset.done = "";
  try {
    const parts = [];
    const count = Math.ceil(file.size / sc.chunkSize);
    for (let index = 0; index < count; index++) {
      const piece = sc.pieceOf(file, index);
      if (!piece) throw new Error("That file has no such part.");
      const answer = await api(`/c/${piece.object}/${piece.at}`);
      if (!answer.ok) throw new Error(refusal(answer.status, "link"));
      const sealed = new Uint8Array(await answer.arrayBuffer());
      parts.push(await sc.openChunk(piece.key, sealed, piece.id, piece.at, piece.isLast));
      button.textContent = `${Math.round(((index + 1) / count) * 100)} %`;
    }
    const blob = new Blob(parts, { type: "application/octet-stream" });
    if (blob.size !== file.size) throw new Error("It did not arrive whole. Try again.");
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = file.path.split("/").pop();
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    button.textContent = "Downloaded";
    row.dataset.done = "yes";
  } catch (error) {
    button.textContent = "Download";
    button.disabled = false;
    row.dataset.done = "failed";
    say(error.message || "It could not be downloaded.", true);
  }
}

function showRequest(manifest) {
  $("title").textContent = manifest.name;
  const lines = [];
  if (manifest.from) lines.push(`${manifest.from} asks for files.`);
  if (manifest.note) lines.push(manifest.note);
  $("note").textContent = lines.join(" ");
  $("send").hidden = false;
  say("");
  settle("request");
  for (const input of [$("pick"), $("pickFolder")]) {
    input.addEventListener("change", async () => {
      const files = Array.from(input.files);
      input.value = "";
      settle("sending");
      let failed = false;
      for (const file of files) {
        if (!(await send(file))) failed = true;
      }
      settle(failed ? "sent-with-errors" : "sent");
    });
  }
}

async function put(path, method, body) {
  for (let attempt = 1; ; attempt++) {
    let answer;
    try {
      answer = await api(`/in/${path}`, { method, body });
    } catch {
      answer = null;
    }
    if (answer && answer.ok) return;
    if (answer && [400, 401, 404, 410, 413].includes(answer.status)) {
      let message = refusal(answer.status, "request");
      try {
        message = (await answer.json()).message || message;
      } catch {}
      throw new Error(message);
    }
    if (attempt === 3) {
      // What the server said of the last try (the file could not be filed, say), else the link.
      let message = "It could not be sent. Check the connection.";
      try {
        if (answer) message = (await answer.json()).message || message;
      } catch {}
      throw new Error(message);
    }
    await new Promise((resolve) => setTimeout(resolve, attempt * 400));
  }
}

async function send(file) {
  const row = document.createElement("li");
  const name = document.createElement("span");
  name.className = "name";
  const relative = file.webkitRelativePath || file.name;
  name.textContent = relative;
  const state = document.createElement("span");
  state.className = "size";
  row.append(name, state);
  $("sent").append(row);
  try {
    const uploadID = crypto.getRandomValues(new Uint8Array(16));
    const upload = sc.toHex(uploadID);
    const fileKey = await sc.uploadKey(keys, sc.labels.uploadFile, uploadID);
    const metaKey = await sc.uploadKey(keys, sc.labels.uploadMeta, uploadID);
    const folders = relative.split("/").slice(0, -1);
    const meta = { name: file.name, size: file.size };
    if (folders.length > 0) meta.path = folders;
    await put(`${upload}/meta`, "PUT",
      await sc.sealBox(metaKey, new TextEncoder().encode(JSON.stringify(meta)), sc.uploadMetaContext(uploadID)));
    const count = Math.ceil(file.size / sc.chunkSize);
    for (let index = 0; index < count; index++) {
      const plain = new Uint8Array(await file.slice(index * sc.chunkSize, (index + 1) * sc.chunkSize).arrayBuffer());
      if (plain.length !== sc.chunkSize && index !== count - 1) throw new Error(`${file.name} changed while it was being sent.`);
      await put(`${upload}/${index}`, "PUT", await sc.sealChunk(fileKey, plain, uploadID, index, index === count - 1));
      state.textContent = `${Math.round(((index + 1) / count) * 100)} %`;
    }
    await put(`${upload}/done`, "POST", "{}");
    state.textContent = "Sent";
    row.dataset.done = "yes";
    return true;
  } catch (error) {
    state.textContent = error.message || "It could not be sent.";
    row.dataset.done = "failed";
    return false;
  }
}

start();
