#!/usr/bin/env node
// Usage: node check-frame.js FILE [FILE...]
//
// Reads frame files written by the plugin with apache-arrow, an Arrow
// implementation that shares no code with ours, and prints what a frame
// decoder gets out of them: schema metadata, each field's name, type (with
// unit and time zone for timestamps), nullable flag and metadata, and the
// values (timestamps as raw int64 nanoseconds, since the JS reader turns them
// into float milliseconds). Tests compare this output with what they expect.
//
// The JS reader is more forgiving than Grafana's Go reader: it takes the
// stream form, wrong Block lengths and a damaged tail. So the framing that
// the Go reader insists on is checked here by hand first. The exit status is 1
// when any file has a problem.
'use strict';

const fs = require('fs');
const path = require('path');
const { ByteBuffer } = require('flatbuffers');
const arrow = require('apache-arrow');
const { Footer } = require('apache-arrow/fb/footer');
const { Message } = require('apache-arrow/fb/message');

const MAGIC = Buffer.from('ARROW1');
const V5 = 4;
const SCHEMA_MESSAGE = 1;
const RECORD_BATCH_MESSAGE = 3;

// Returns the problems found in the file framing and the number of record
// batches the footer lists (JS shows a file without batches as one empty batch).
function checkFraming(buf) {
  const problems = [];
  if (buf.length < 26) return { problems: ['file too short'], batches: 0 };
  if (!buf.subarray(0, 6).equals(MAGIC) || buf.readUInt16LE(6) !== 0) {
    problems.push('does not start with ARROW1 and two zero bytes');
  }
  if (!buf.subarray(buf.length - 6).equals(MAGIC)) problems.push('does not end with ARROW1');
  const footerLength = buf.readInt32LE(buf.length - 10);
  const footerStart = buf.length - 10 - footerLength;
  if (footerLength <= 0 || footerStart < 8) {
    problems.push(`footer length ${footerLength} does not fit the file`);
    return { problems, batches: 0 };
  }
  const footer = Footer.getRootAsFooter(new ByteBuffer(buf.subarray(footerStart, footerStart + footerLength)));
  if (footer.version() !== V5) problems.push(`footer version ${footer.version()} is not V5`);
  if (!footer.schema()) problems.push('footer has no schema');
  if (footer.dictionariesLength() !== 0) problems.push('footer lists dictionaries');

  // The stream part: messages from offset 8 up to the end-of-stream marker,
  // which must sit right before the footer.
  const messages = new Map();
  let pos = 8;
  let ended = false;
  while (pos + 8 <= footerStart) {
    if (buf.readUInt32LE(pos) !== 0xffffffff) {
      problems.push(`no continuation marker at ${pos}`);
      break;
    }
    const metaLength = buf.readInt32LE(pos + 4);
    if (metaLength === 0) {
      ended = true;
      pos += 8;
      break;
    }
    if (metaLength < 0 || pos + 8 + metaLength > footerStart) {
      problems.push(`message at ${pos} has a bad length ${metaLength}`);
      break;
    }
    const message = Message.getRootAsMessage(new ByteBuffer(buf.subarray(pos + 8, pos + 8 + metaLength)));
    const body = Number(message.bodyLength());
    if ((8 + metaLength) % 8 !== 0 || body % 8 !== 0) problems.push(`message at ${pos}: lengths not multiples of 8`);
    if (message.version() !== V5) problems.push(`message at ${pos}: version ${message.version()} is not V5`);
    messages.set(pos, { framed: 8 + metaLength, body, type: message.headerType() });
    pos += 8 + metaLength + body;
  }
  if (!ended) problems.push('no end-of-stream marker');
  else if (pos !== footerStart) problems.push('end-of-stream marker is not right before the footer');
  if (messages.get(8)?.type !== SCHEMA_MESSAGE) problems.push('the stream does not start with a schema message');

  const batches = footer.recordBatchesLength();
  const batchMessages = [...messages.values()].filter((m) => m.type === RECORD_BATCH_MESSAGE).length;
  if (batchMessages !== batches) problems.push(`footer lists ${batches} record batches, the stream has ${batchMessages}`);
  for (let i = 0; i < batches; i++) {
    const block = footer.recordBatches(i);
    const at = Number(block.offset());
    const body = Number(block.bodyLength());
    const found = messages.get(at);
    if (at % 8 !== 0 || block.metaDataLength() % 8 !== 0 || body % 8 !== 0) {
      problems.push(`footer block ${i}: not multiples of 8`);
    }
    if (!found || found.type !== RECORD_BATCH_MESSAGE || found.framed !== block.metaDataLength() ||
        found.body !== body) {
      problems.push(`footer block ${i} (${at},${block.metaDataLength()},${body}) does not match a record batch`);
    }
  }
  return { problems, batches };
}

function showValue(v) {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'number') {
    if (Object.is(v, -0)) return '-0';
    return Number.isFinite(v) ? JSON.stringify(v) : String(v);
  }
  return JSON.stringify(v);
}

function showMap(map) {
  return JSON.stringify(Object.fromEntries(map ?? new Map()));
}

// Raw int64 of row `row` of a timestamp column, found across its chunks.
function rawTimestamp(column, row) {
  for (const data of column.data) {
    if (row < data.length) {
      const v = data.values;
      return new BigInt64Array(v.buffer, v.byteOffset, data.offset + data.length)[data.offset + row];
    }
    row -= data.length;
  }
  return undefined;
}

// Grafana's decoder fails the whole frame when its "meta" cannot be read:
// not a JSON object, a notice severity other than info, warning and error,
// or a member of the wrong type. Returns the problems found.
function checkMeta(text) {
  let meta;
  try {
    meta = JSON.parse(text);
  } catch (e) {
    return [`frame meta is not JSON: ${e.message}`];
  }
  if (meta === null || typeof meta !== 'object' || Array.isArray(meta)) return ['frame meta is not an object'];
  const problems = [];
  const version = meta.typeVersion;
  if (version !== undefined && !(Array.isArray(version) && version.length === 2 && version.every(Number.isInteger))) {
    problems.push('frame meta typeVersion is not two integers');
  }
  if (meta.notices !== undefined && !Array.isArray(meta.notices)) problems.push('frame meta notices is not an array');
  (Array.isArray(meta.notices) ? meta.notices : []).forEach((notice, i) => {
    if (!['info', 'warning', 'error'].includes(notice?.severity)) problems.push(`notice ${i}: unrecognized notice severity`);
    if (typeof notice?.text !== 'string') problems.push(`notice ${i}: text is not a string`);
    if (notice?.inspect !== undefined && !Number.isInteger(notice.inspect)) problems.push(`notice ${i}: inspect is not an integer`);
  });
  for (const key of ['preferredVisualisationType', 'executedQueryString']) {
    if (meta[key] !== undefined && typeof meta[key] !== 'string') problems.push(`frame meta ${key} is not a string`);
  }
  return problems;
}

// The data-plane types Grafana knows; a frame typed otherwise is one its
// alerting cannot read.
const DATA_PLANE_TYPES = new Set(['timeseries-multi', 'timeseries-wide', 'timeseries-long', 'numeric-multi',
  'numeric-wide', 'numeric-long', 'log-lines']);
const NUMERIC_TYPES = new Set([arrow.Type.Float, arrow.Type.Int]);

// A frame that declares a data-plane type must keep its contract, or
// Grafana's alerting rejects it. timeseries-multi, the form the plugin
// sends time series in, is checked field by field: no fields at all (no
// data), or a time field without nulls in strictly ascending order and one
// numeric field, whose labels are an object of strings. Returns the problems.
function checkDataPlane(metaText, schema, table) {
  let meta;
  try {
    meta = JSON.parse(metaText);
  } catch (e) {
    return [];  // checkMeta reports it
  }
  if (typeof meta?.type !== 'string' || meta.type === '') return [];
  const version = JSON.stringify(meta.typeVersion);
  if (!DATA_PLANE_TYPES.has(meta.type)) return [`frame meta type ${meta.type} is not a data-plane type`];
  if (version === '[0,0]' || version === undefined) return [`frame meta type ${meta.type} without a typeVersion`];
  if (meta.type !== 'timeseries-multi') return [];
  const problems = [];
  if (version !== '[0,1]') problems.push(`timeseries-multi typeVersion ${version} is not [0,1]`);
  const fields = schema.fields;
  if (fields.length === 0) return problems;
  const types = fields.map((f) => f.type.typeId);
  if (fields.length !== 2 || types[0] !== arrow.Type.Timestamp || !NUMERIC_TYPES.has(types[1])) {
    return [...problems, 'timeseries-multi frame is not a time field and one numeric field'];
  }
  const time = table.getChildAt(0);
  for (let row = 0; row < table.numRows; row++) {
    if (!time.isValid(row)) {
      problems.push(`timeseries-multi time is null in row ${row}`);
      break;
    }
    if (row > 0 && rawTimestamp(time, row) <= rawTimestamp(time, row - 1)) {
      problems.push(`timeseries-multi times are not strictly ascending at row ${row}`);
      break;
    }
  }
  const labels = fields[1].metadata?.get('labels');
  if (labels !== undefined) {
    let parsed;
    try {
      parsed = JSON.parse(labels);
    } catch (e) {
      parsed = null;
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed) ||
        !Object.values(parsed).every((v) => typeof v === 'string')) {
      problems.push('timeseries-multi labels are not an object of strings');
    }
  }
  return problems;
}

// Prints what the decoder sees; returns problems found on the way.
function describe(buf, lines) {
  const reader = arrow.RecordBatchReader.from(buf).open();
  if (!reader.isFile()) return ['not the IPC file format (Grafana reads only files)'];
  const schema = reader.schema; // undefined once the batches have been read
  const table = new arrow.Table(schema, [...reader]);
  lines.push(`schema metadata: ${showMap(schema.metadata)}`);
  const problems = schema.metadata?.has('meta') ? checkMeta(schema.metadata.get('meta')) : [];
  lines.push(`rows: ${table.numRows}`);
  if (schema.metadata?.has('meta')) problems.push(...checkDataPlane(schema.metadata.get('meta'), schema, table));
  schema.fields.forEach((field, i) => {
    const type = field.type;
    let typeText = String(type);
    if (type.typeId === arrow.Type.Timestamp) {
      typeText += ` unit=${arrow.TimeUnit[type.unit]} tz=${type.timezone}`;
    } else if (type.typeId === arrow.Type.Float) {
      typeText += ` precision=${arrow.Precision[type.precision]}`;
    }
    lines.push(`field ${i} ${JSON.stringify(field.name)}: ${typeText} nullable=${field.nullable} ` +
      `metadata=${showMap(field.metadata)}`);
    const column = table.getChildAt(i);
    const values = [];
    for (let row = 0; row < table.numRows; row++) {
      if (!column.isValid(row)) values.push('null');
      else if (type.typeId === arrow.Type.Timestamp) values.push(String(rawTimestamp(column, row)));
      else values.push(showValue(column.get(row)));
    }
    lines.push(`  values: ${values.join(' ')}`);
  });
  return problems;
}

function checkFile(file) {
  const buf = fs.readFileSync(file);
  const lines = [`file ${path.basename(file)}: ${buf.length} bytes`];
  const problems = [];
  try {
    const framing = checkFraming(buf);
    problems.push(...framing.problems);
    lines.push(`record batches: ${framing.batches}`);
  } catch (e) {
    problems.push(`framing unreadable: ${e.message}`);
  }
  try {
    problems.push(...describe(buf, lines));
  } catch (e) {
    problems.push(`apache-arrow failed: ${e.message}`);
  }
  lines.push(problems.length ? `PROBLEMS: ${problems.join('; ')}` : 'OK');
  console.log(lines.join('\n'));
  return problems.length === 0;
}

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node check-frame.js FILE [FILE...]');
  process.exit(2);
}
let allGood = true;
for (const file of files) allGood = checkFile(file) && allGood;
process.exitCode = allGood ? 0 : 1;
