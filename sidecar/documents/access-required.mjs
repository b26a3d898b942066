// Which columns of an Access table are required ("NOT NULL"): Access keeps this as the column's
// "Required" property, in the table's property block (MSysObjects.LvProp), not in the column's
// own flags; mdb-reader does not read that block, so it is read here.
const NAMES = 0x80;
const COLUMN_PROPERTIES = 1;

function propertyNames(chunk, encoding) {
  const names = [];
  for (let at = 0; at + 2 <= chunk.length; ) {
    const length = chunk.readUInt16LE(at);
    names.push(chunk.subarray(at + 2, at + 2 + length).toString(encoding));
    at += 2 + length;
  }
  return names;
}

// The names of the columns whose "Required" property is set, in a property block.
function requiredIn(block) {
  const magic = block.subarray(0, 3).toString('latin1');
  if (magic !== 'MR2' && magic !== 'KKD') return new Set();
  const encoding = magic === 'MR2' ? 'utf16le' : 'latin1';
  const required = new Set();
  let names = [];
  for (let at = 4; at + 6 <= block.length; ) {
    const length = block.readUInt32LE(at);
    if (length < 6) break;
    const type = block.readUInt16LE(at + 4);
    const chunk = block.subarray(at + 6, at + length);
    if (type === NAMES) names = propertyNames(chunk, encoding);
    if (type === COLUMN_PROPERTIES && chunk.length >= 6) {
      const ownerLength = chunk.readUInt16LE(4);
      const column = chunk.subarray(6, 6 + ownerLength).toString(encoding);
      for (let p = 6 + ownerLength; p + 8 <= chunk.length; ) {
        const recordLength = chunk.readUInt16LE(p);
        if (recordLength < 8) break;
        const name = names[chunk.readUInt16LE(p + 4)];
        const size = chunk.readUInt16LE(p + 6);
        if (name === 'Required' && size > 0 && chunk[p + 8] !== 0) required.add(column);
        p += recordLength;
      }
    }
    at += length;
  }
  return required;
}

// For each table name, the set of its required columns (empty when the database keeps none).
export function requiredColumns(reader) {
  const byTable = new Map();
  let objects;
  try {
    objects = reader.getTable('MSysObjects').getData({ columns: ['Name', 'Type', 'LvProp'] });
  } catch {
    return byTable;
  }
  for (const o of objects) {
    if (o.Type !== 1 || !Buffer.isBuffer(o.LvProp)) continue;
    try {
      byTable.set(o.Name, requiredIn(o.LvProp));
    } catch {
      byTable.set(o.Name, new Set());
    }
  }
  return byTable;
}
