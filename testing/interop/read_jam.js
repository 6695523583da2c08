#!/usr/bin/env node
// Reads every message of a JAM area through the fidonet-jam module and prints
// what an independent reader sees, one "key<TAB>value" line per fact, so that a
// test can compare it with what zeltrak meant to store. Texts are printed as
// hex: the comparison is byte for byte, without any decoding in between.
//
//   node read_jam.js /path/to/area      (the area's files are area.jhr, ...)
'use strict';

const JAM = require('fidonet-jam');

function hex(buffer) {
  return Buffer.from(buffer).toString('hex');
}

function hex32(n) {
  return (n >>> 0).toString(16).padStart(8, '0');
}

function fail(what, error) {
  process.stdout.write(`error ${what}: ${error && error.message ? error.message : error}\n`);
  process.exit(1);
}

const basePath = process.argv[2];
if (!basePath) fail('usage', 'node read_jam.js AREA_PATH');

const base = JAM(basePath);
base.readFixedHeaderInfoStruct((error) => {
  if (error) fail('fixed header', error);
  base.readJDX((indexError) => {
    if (indexError) fail('index', indexError);
    const fixed = base.fixedHeader;
    const out = [];
    out.push(`activemsgs\t${fixed.activemsgs}`);
    out.push(`basemsgnum\t${fixed.basemsgnum}`);
    out.push(`modcounter\t${fixed.modcounter}`);
    out.push(`size\t${base.size()}`);
    base.readAllHeaders((headersError, headers) => {
      if (headersError) fail('headers', headersError);
      base.readJDT((textError) => {
        if (textError) fail('text', textError);
        headers.forEach((header, i) => {
          // A header without a name or subject subfield decodes without that field.
          const decoded = base.decodeHeader(header);
          for (const k of ['from', 'to', 'subj', 'origAddr']) decoded[k] = decoded[k] ?? '';
          const n = i + 1;
          out.push(`msg ${n} number\t${header.MessageNumber}`);
          out.push(`msg ${n} attribute\t${header.Attribute.toString(16).padStart(8, '0')}`);
          out.push(`msg ${n} from\t${decoded.from}`);
          out.push(`msg ${n} to\t${decoded.to}`);
          out.push(`msg ${n} subject\t${decoded.subj}`);
          out.push(`msg ${n} origaddr\t${decoded.origAddr}`);
          out.push(`msg ${n} subfields\t${header.Subfields.map((s) => s.LoID).join(',')}`);
          out.push(`msg ${n} msgidcrc\t${hex32(header.MSGIDcrc)}`);
          out.push(`msg ${n} replycrc\t${hex32(header.REPLYcrc)}`);
          // The index record's receiver checksum, and the reader's own for the name.
          out.push(`msg ${n} tocrc\t${hex32(base.indexStructure[i].ToCRC)}`);
          out.push(`msg ${n} tocrc-of-name\t${hex32(base.crc32(decoded.to))}`);
          const text = base.JDT.slice(header.Offset, header.Offset + header.TxtLen);
          out.push(`msg ${n} text\t${hex(text)}`);
        });
        process.stdout.write(out.join('\n') + '\n');
      });
    });
  });
});
