'use strict';
// Runs s3rver for the tests with one addition: every request signed with AWS Signature
// Version 4 in its Authorization header is verified, and a wrong signature is refused with
// 403 SignatureDoesNotMatch as S3 does. (s3rver itself only checks that the access key
// exists.) The canonical request is rebuilt here from the request as received, independently
// of the client under test. The payload hash is taken from its header, not recomputed.
//
// With --conditional-writes it also honours If-Match and If-None-Match on PUT as S3 does
// (s3rver ignores them): a condition that fails is refused with 412 PreconditionFailed and
// stores nothing. The check and the write of one key are done one request at a time.
//
// Usage: node s3rver-sigv4.js <s3rver package folder> <data folder> <bucket> [--conditional-writes]
//                              [--address=<IPv4 address>]   (default 127.0.0.1)
// Prints "S3rver listening on <address>:<port>" once it accepts requests.

const crypto = require('crypto');

const [moduleDir, directory, bucket, ...options] = process.argv.slice(2);
const conditionalWrites = options.includes('--conditional-writes');
const addressOption = options.find((option) => option.startsWith('--address='));
const S3rver = require(moduleDir);

// s3rver's built-in account.
const secrets = { S3RVER: 'S3RVER' };

const encode = (text) =>
  encodeURIComponent(text).replace(
    /[!'()*]/g,
    (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase(),
  );
const decode = (text) => {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
};
const hmac = (key, text) => crypto.createHmac('sha256', key).update(text, 'utf8').digest();
const sha256Hex = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');
const compare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Why the request's signature is wrong, or null when it is right or not ours to judge.
function problemWith(req) {
  const auth = req.headers['authorization'];
  const algorithm = 'AWS4-HMAC-SHA256 ';
  if (!auth || !auth.startsWith(algorithm)) return null;
  const fields = {};
  for (const part of auth.slice(algorithm.length).split(',')) {
    const eq = part.indexOf('=');
    fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  const [accessKey, date, region, service, terminator] = (fields.Credential || '').split('/');
  const secret = secrets[accessKey];
  if (secret === undefined) return null; // s3rver answers InvalidAccessKeyId itself

  const q = req.url.indexOf('?');
  const rawPath = q < 0 ? req.url : req.url.slice(0, q);
  const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
  const segments = rawPath.split('/').map(decode);
  if (segments.includes(null)) return 'the path is not properly encoded';
  const path = segments.map(encode).join('/');
  const pairs = [];
  for (const item of rawQuery === '' ? [] : rawQuery.split('&')) {
    const eq = item.indexOf('=');
    const name = decode(eq < 0 ? item : item.slice(0, eq));
    const value = decode(eq < 0 ? '' : item.slice(eq + 1));
    if (name === null || value === null) return 'the query is not properly encoded';
    pairs.push([encode(name), encode(value)]);
  }
  pairs.sort((a, b) => compare(a[0], b[0]) || compare(a[1], b[1]));
  const query = pairs.map(([name, value]) => `${name}=${value}`).join('&');

  const signed = (fields.SignedHeaders || '').split(';');
  const headers = signed
    .map((name) => `${name}:${String(req.headers[name] ?? '').trim()}\n`)
    .join('');
  const canonical = [
    req.method,
    path,
    query,
    headers,
    signed.join(';'),
    req.headers['x-amz-content-sha256'],
  ].join('\n');
  const scope = `${date}/${region}/${service}/${terminator}`;
  const stringToSign = [
    'AWS4-HMAC-SHA256',
    req.headers['x-amz-date'],
    scope,
    sha256Hex(canonical),
  ].join('\n');
  let key = hmac('AWS4' + secret, date);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  const expected = crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
  return expected === fields.Signature ? null : 'the signature does not match';
}

const server = new S3rver({
  address: addressOption ? addressOption.slice('--address='.length) : '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: [{ name: bucket, configs: [] }],
});
server.middleware.unshift(async (ctx, next) => {
  const problem = problemWith(ctx.req);
  if (problem) {
    ctx.status = 403;
    ctx.type = 'application/xml';
    ctx.body =
      '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code>' +
      `<Message>${problem}</Message></Error>`;
    return;
  }
  await next();
});
// The ETag of the stored object (without quotes), or null when there is none.
async function currentTag(bucketName, key) {
  try {
    const metadata = await server.store.getMetadata(bucketName, key);
    return JSON.parse(metadata.etag);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

// Whether a PUT's conditions hold for the stored object's tag (null: no object).
function conditionsHold(headers, tag) {
  const tagsOf = (value) => value.split(',').map((item) => item.trim().replace(/^W\//, ''));
  const matches = (value) =>
    tagsOf(value).some((item) => item === '*' || item.replace(/^"|"$/g, '') === tag);
  const ifMatch = headers['if-match'];
  if (ifMatch !== undefined && (tag === null || !matches(ifMatch))) return false;
  const ifNoneMatch = headers['if-none-match'];
  if (ifNoneMatch !== undefined && tag !== null && matches(ifNoneMatch)) return false;
  return true;
}

// One queue per key: a conditional PUT's check and its write are not interleaved with
// another write of the same key.
const keyQueues = new Map();
async function oneAtATime(name, work) {
  const before = keyQueues.get(name) || Promise.resolve();
  let done;
  const mine = new Promise((resolve) => (done = resolve));
  const chain = before.then(() => mine);
  keyQueues.set(name, chain);
  try {
    await before;
    return await work();
  } finally {
    done();
    if (keyQueues.get(name) === chain) keyQueues.delete(name);
  }
}

if (conditionalWrites) {
  // After the signature check, which is first.
  server.middleware.splice(1, 0, async (ctx, next) => {
    const segments = ctx.path.split('/').slice(1);
    const isObjectPut =
      ctx.method === 'PUT' && segments.length >= 2 && segments.slice(1).join('/') !== '' &&
      ctx.query.partNumber === undefined && ctx.headers['x-amz-copy-source'] === undefined;
    if (!isObjectPut) return next();
    const bucketName = decodeURIComponent(segments[0]);
    const key = segments.slice(1).map(decodeURIComponent).join('/');
    const conditional =
      ctx.headers['if-match'] !== undefined || ctx.headers['if-none-match'] !== undefined;
    return oneAtATime(`${bucketName}/${key}`, async () => {
      if (conditional && !conditionsHold(ctx.headers, await currentTag(bucketName, key))) {
        ctx.status = 412;
        ctx.type = 'application/xml';
        ctx.body =
          '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>PreconditionFailed</Code>' +
          '<Message>At least one of the pre-conditions you specified did not hold</Message>' +
          '</Error>';
        return;
      }
      await next();
    });
  });
}

server
  .run()
  .then(({ address, port }) => console.log(`S3rver listening on ${address}:${port}`))
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });
