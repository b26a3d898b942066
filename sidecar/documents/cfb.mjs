// The first bytes of a stream inside a compound file (.xls, .doc, .ppt), read from the file's own
// sector tables, so that the sniffing can look at a legacy document before the engine opens it.
import { readAt } from './read-at.mjs';

const FREE = 0xfffffffc;
const END_OF_CHAIN = 0xfffffffe;
const ENTRY = 128;

class Compound {
  constructor(fd, size) {
    this.fd = fd;
    this.size = size;
    const header = readAt(fd, 512, 0);
    this.shift = header.readUInt16LE(0x1e);
    if (this.shift !== 9 && this.shift !== 12) throw new RangeError('taille de secteur');
    this.sector = 1 << this.shift;
    this.miniSector = 1 << header.readUInt16LE(0x20);
    this.miniCutoff = header.readUInt32LE(0x38);
    this.directoryStart = header.readUInt32LE(0x30);
    this.fatSectors = [];
    for (let i = 0; i < 109 && this.fatSectors.length < header.readUInt32LE(0x2c); i++) this.fatSectors.push(header.readUInt32LE(0x4c + 4 * i));
    let difat = header.readUInt32LE(0x44);
    for (let hops = 0; difat < FREE && this.fatSectors.length < header.readUInt32LE(0x2c) && hops < 1 << 16; hops++) {
      const block = this.read(difat);
      const per = this.sector / 4 - 1;
      for (let i = 0; i < per && this.fatSectors.length < header.readUInt32LE(0x2c); i++) this.fatSectors.push(block.readUInt32LE(4 * i));
      difat = block.readUInt32LE(4 * per);
    }
  }

  read(sector) {
    const at = (sector + 1) * this.sector;
    if (at >= this.size) throw new RangeError('secteur hors du fichier');
    return readAt(this.fd, this.sector, at);
  }

  next(sector) {
    const per = this.sector / 4;
    const table = this.fatSectors[Math.floor(sector / per)];
    if (table === undefined || table >= FREE) return END_OF_CHAIN;
    return this.read(table).readUInt32LE(4 * (sector % per));
  }

  // The `index`-th sector of the chain that begins at `start`.
  chainSector(start, index) {
    let s = start;
    for (let i = 0; i < index && s < FREE; i++) s = this.next(s);
    return s;
  }

  *entries() {
    let s = this.directoryStart;
    for (let hops = 0; s < FREE && hops < 1 << 16; hops++) {
      const block = this.read(s);
      for (let at = 0; at + ENTRY <= block.length; at += ENTRY) {
        const nameLength = block.readUInt16LE(at + 0x40);
        yield {
          name: block.subarray(at, at + Math.max(0, Math.min(64, nameLength) - 2)).toString('utf16le'),
          type: block[at + 0x42],
          start: block.readUInt32LE(at + 0x74),
          size: block.readUInt32LE(at + 0x78),
        };
      }
      s = this.next(s);
    }
  }

  // The first bytes of the stream `name` (at most one sector), or null when there is none.
  head(name) {
    let root = null;
    for (const e of this.entries()) {
      if (e.type === 5) root = e;
      if (e.type !== 2 || e.name !== name) continue;
      if (e.size >= this.miniCutoff) return this.read(e.start).subarray(0, Math.min(e.size, this.sector));
      if (!root || e.start >= FREE) return null;
      const offset = e.start * this.miniSector;
      const container = this.read(this.chainSector(root.start, Math.floor(offset / this.sector)));
      const within = offset % this.sector;
      return container.subarray(within, within + Math.min(e.size, this.miniSector));
    }
    return null;
  }
}

// The first bytes of stream `name` in the compound file open as `fd`, or null when the file
// holds no such stream or its tables cannot be followed.
export function streamHead(fd, size, name) {
  try {
    return new Compound(fd, size).head(name);
  } catch {
    return null;
  }
}
