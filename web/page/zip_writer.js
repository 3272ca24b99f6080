// A zip of entries stored as they are (method 0, no second compression),
// written front to back as the entries' bytes arrive, so that no entry and
// no part of the zip needs to be held whole: each entry's local header goes
// out before its bytes, its CRC-32 and sizes in a data descriptor after
// them, and the central directory at the end. Where an entry's size or
// offset, the entry count or the central directory's place reaches
// zip64From (4 GiB - 1, or lower to try the zip64 records on small files),
// the zip64 fields carry them.
//
// write(bytes) receives the zip's bytes in order and may return a promise,
// which is awaited before more are written.

const UTF8_NAMES = 0x0800;       // general purpose flag 11
const DATA_DESCRIPTOR = 0x0008;  // general purpose flag 3
const VERSION_ZIP64 = 45;
const VERSION_PLAIN = 20;
const ZIP64_EXTRA = 0x0001;
const DOS_DATE_1980 = 0x21;      // 1980-01-01, the earliest date a zip holds
const MAX32 = 0xffffffff;
const MAX16 = 0xffff;

const encoder = new TextEncoder();

class Bytes {
  constructor(size) {
    this.array = new Uint8Array(size);
    this.view = new DataView(this.array.buffer);
    this.at = 0;
  }

  u16(value) {
    this.view.setUint16(this.at, value, true);
    this.at += 2;
    return this;
  }

  u32(value) {
    this.view.setUint32(this.at, value, true);
    this.at += 4;
    return this;
  }

  u64(value) {
    this.view.setBigUint64(this.at, BigInt(value), true);
    this.at += 8;
    return this;
  }

  bytes(array) {
    this.array.set(array, this.at);
    this.at += array.length;
    return this;
  }
}

export class ZipWriter {
  constructor(write, zip64From = MAX32) {
    this.write = write;
    this.zip64From = zip64From;
    this.offset = 0;
    this.entries = [];
    this.current = null;
  }

  async put(bytes) {
    this.offset += bytes.length;
    await this.write(bytes);
  }

  // Starts an entry of size bytes (known ahead: the entry's USize).
  async begin(name, size) {
    const encoded = encoder.encode(name);
    const zip64 = size >= this.zip64From || this.offset >= this.zip64From;
    const entry = {name: encoded, size, zip64, offset: this.offset, crc: 0, written: 0};
    const header = new Bytes(30 + encoded.length + (zip64 ? 20 : 0))
        .u32(0x04034b50).u16(zip64 ? VERSION_ZIP64 : VERSION_PLAIN)
        .u16(UTF8_NAMES | DATA_DESCRIPTOR).u16(0).u16(0).u16(DOS_DATE_1980)
        .u32(0).u32(zip64 ? MAX32 : 0).u32(zip64 ? MAX32 : 0)
        .u16(encoded.length).u16(zip64 ? 20 : 0).bytes(encoded);
    // The sizes follow in the data descriptor; zip64's are 8 bytes there.
    if (zip64) header.u16(ZIP64_EXTRA).u16(16).u64(0).u64(0);
    this.current = entry;
    await this.put(header.array);
  }

  async data(bytes) {
    this.current.written += bytes.length;
    await this.put(bytes);
  }

  // Ends the entry begun last; crc is its bytes' CRC-32.
  async end(crc) {
    const entry = this.current;
    if (entry.written !== entry.size) {
      throw new Error(`The zip's entry ${entry.name} has ${entry.written} bytes, not ${entry.size}.`);
    }
    entry.crc = crc >>> 0;
    const descriptor = new Bytes(entry.zip64 ? 24 : 16).u32(0x08074b50).u32(entry.crc);
    if (entry.zip64) descriptor.u64(entry.size).u64(entry.size);
    else descriptor.u32(entry.size).u32(entry.size);
    this.entries.push(entry);
    this.current = null;
    await this.put(descriptor.array);
  }

  // The central directory and the end records; gives the zip's size.
  async finish() {
    const start = this.offset;
    for (const entry of this.entries) {
      const header = new Bytes(46 + entry.name.length + (entry.zip64 ? 28 : 0))
          .u32(0x02014b50).u16(VERSION_ZIP64).u16(entry.zip64 ? VERSION_ZIP64 : VERSION_PLAIN)
          .u16(UTF8_NAMES | DATA_DESCRIPTOR).u16(0).u16(0).u16(DOS_DATE_1980).u32(entry.crc)
          .u32(entry.zip64 ? MAX32 : entry.size).u32(entry.zip64 ? MAX32 : entry.size)
          .u16(entry.name.length).u16(entry.zip64 ? 28 : 0).u16(0).u16(0).u16(0).u32(0)
          .u32(entry.zip64 ? MAX32 : entry.offset).bytes(entry.name);
      if (entry.zip64) header.u16(ZIP64_EXTRA).u16(24).u64(entry.size).u64(entry.size).u64(entry.offset);
      await this.put(header.array);
    }
    const size = this.offset - start;
    const count = this.entries.length;
    const zip64 = count >= Math.min(MAX16, this.zip64From) || start >= this.zip64From ||
        size >= this.zip64From;
    if (zip64) {
      const end64 = this.offset;
      await this.put(new Bytes(56 + 20)
          .u32(0x06064b50).u64(44).u16(VERSION_ZIP64).u16(VERSION_ZIP64).u32(0).u32(0)
          .u64(count).u64(count).u64(size).u64(start)
          .u32(0x07064b50).u32(0).u64(end64).u32(1).array);
    }
    await this.put(new Bytes(22)
        .u32(0x06054b50).u16(0).u16(0)
        .u16(zip64 ? MAX16 : count).u16(zip64 ? MAX16 : count)
        .u32(zip64 ? MAX32 : size).u32(zip64 ? MAX32 : start).u16(0).array);
    return this.offset;
  }
}
