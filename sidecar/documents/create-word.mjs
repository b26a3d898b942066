// document.word: a new .docx from a list of blocks (headings, paragraphs, lists, tables, page breaks).
import { text } from '../lib/args.mjs';
import { fail } from '../lib/errors.mjs';
import { itemFlag, list, table } from './args.mjs';
import { newDocument } from './creation.mjs';

const ALIGN = { gauche: 'left', centre: 'center', droite: 'right', justifie: 'both' };
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function blockError(i) {
  return fail(
    `Argument « blocks[${i}] » invalide : texte, ou objet avec "heading", "paragraph", "bullets", "numbered", "table" ou "pageBreak"`,
  );
}

const strings = (v, key) => {
  if (!Array.isArray(v) || v.some((s) => typeof s !== 'string')) fail(`Argument « ${key} » invalide : liste de textes attendue`);
  return v;
};

function build(docx, blocks) {
  const { AlignmentType, HeadingLevel, PageBreak, Paragraph, Table, TableCell, TableRow, TextRun, WidthType } = docx;
  const levels = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3, HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6];
  const children = [];
  const lines = (s) => s.split('\n').map((line, k) => new TextRun({ text: line, break: k ? 1 : 0 }));
  blocks.forEach((b, i) => {
    // Each line of a plain text is a paragraph of its own, as a reader of the text expects.
    if (typeof b === 'string') return b.split('\n').forEach((line) => children.push(new Paragraph({ text: line })));
    if (!isObject(b)) return blockError(i);
    if (typeof b.heading === 'string') {
      const level = b.level ?? 1;
      if (!Number.isInteger(level) || level < 1 || level > 6) fail(`Argument « blocks[${i}].level » invalide : entier de 1 à 6 attendu`);
      return children.push(new Paragraph({ text: b.heading, heading: levels[level - 1] }));
    }
    if (typeof b.paragraph === 'string') {
      const align = b.align === undefined ? undefined : ALIGN[b.align];
      const bold = itemFlag(b, 'bold', `blocks[${i}]`, false);
      const italics = itemFlag(b, 'italic', `blocks[${i}]`, false);
      if (b.align !== undefined && !align) fail(`Argument « blocks[${i}].align » invalide : "gauche", "centre", "droite" ou "justifie" attendu`);
      const runs = b.paragraph.split('\n').map((line, k) => new TextRun({ text: line, bold, italics, break: k ? 1 : 0 }));
      return children.push(new Paragraph({ children: runs, alignment: align && AlignmentType[align.toUpperCase()] }));
    }
    if (b.bullets !== undefined) {
      return strings(b.bullets, `blocks[${i}].bullets`).forEach((s) => children.push(new Paragraph({ children: lines(s), bullet: { level: 0 } })));
    }
    if (b.numbered !== undefined) {
      return strings(b.numbered, `blocks[${i}].numbered`).forEach((s) =>
        children.push(new Paragraph({ children: lines(s), numbering: { reference: 'numerotation', level: 0, instance: i } })),
      );
    }
    if (b.table !== undefined) {
      const rows = table(b.table, `blocks[${i}].table`, 20000);
      const header = itemFlag(b, 'header', `blocks[${i}]`, true);
      const width = Math.max(1, ...rows.map((r) => r.length));
      return children.push(
        new Table({
          width: { size: 100, type: WidthType.PERCENTAGE },
          rows: rows.map(
            (r, k) =>
              new TableRow({
                tableHeader: header && k === 0,
                children: Array.from({ length: width }, (_, c) =>
                  new TableCell({ children: [new Paragraph({ children: [new TextRun({ text: r[c] === null || r[c] === undefined ? '' : String(r[c]), bold: header && k === 0 })] })] }),
                ),
              }),
          ),
        }),
      );
    }
    if (b.pageBreak === true) return children.push(new Paragraph({ children: [new PageBreak()] }));
    return blockError(i);
  });
  return children;
}

export function word(req) {
  return newDocument(req, '.docx', async (args) => {
    const blocks = list(args, 'blocks', { required: true, max: 5000 });
    const title = text(args, 'title', '');
    const docx = await import('docx');
    const doc = new docx.Document({
      title,
      creator: 'zelto Desktop',
      numbering: {
        config: [{ reference: 'numerotation', levels: [{ level: 0, format: docx.LevelFormat.DECIMAL, text: '%1.', alignment: docx.AlignmentType.START }] }],
      },
      sections: [{ children: build(docx, blocks) }],
    });
    return { bytes: await docx.Packer.toBuffer(doc), counts: { blocks: blocks.length } };
  });
}
