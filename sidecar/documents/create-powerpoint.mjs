// document.powerpoint: a new .pptx, one slide per entry (title, text, bullets, table, notes).
import { text } from '../lib/args.mjs';
import { fail } from '../lib/errors.mjs';
import { list, table } from './args.mjs';
import { newDocument } from './creation.mjs';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function slideText(s, key, i) {
  if (s[key] === undefined) return null;
  if (typeof s[key] !== 'string') fail(`Argument « slides[${i}].${key} » invalide : texte attendu`);
  return s[key];
}

export function powerpoint(req) {
  return newDocument(req, '.pptx', async (args) => {
    const slides = list(args, 'slides', { required: true, max: 500 });
    if (!slides.length) fail('Argument « slides » invalide : au moins une diapositive attendue');
    const title = text(args, 'title', '');
    const { default: PptxGenJS } = await import('pptxgenjs');
    const deck = new PptxGenJS();
    deck.layout = 'LAYOUT_WIDE';
    deck.author = 'zelto Desktop';
    if (title) deck.title = title;
    slides.forEach((s, i) => {
      if (!isObject(s)) fail(`Argument « slides[${i}] » invalide : {"title": "…", "bullets": ["…"]} attendu`);
      const slide = deck.addSlide();
      const heading = slideText(s, 'title', i);
      const subtitle = slideText(s, 'subtitle', i);
      const body = slideText(s, 'text', i);
      const notes = slideText(s, 'notes', i);
      let y = 0.4;
      if (heading !== null) {
        slide.addText(heading, { x: 0.5, y, w: 12.3, h: 1, fontSize: 32, bold: true });
        y += 1.1;
      }
      if (subtitle !== null) {
        slide.addText(subtitle, { x: 0.5, y, w: 12.3, h: 0.6, fontSize: 20, color: '555555' });
        y += 0.7;
      }
      if (body !== null) {
        slide.addText(body, { x: 0.5, y, w: 12.3, h: 1.2, fontSize: 18, valign: 'top' });
        y += 1.3;
      }
      if (s.bullets !== undefined) {
        if (!Array.isArray(s.bullets) || s.bullets.some((b) => typeof b !== 'string')) {
          fail(`Argument « slides[${i}].bullets » invalide : liste de textes attendue`);
        }
        slide.addText(
          s.bullets.map((b) => ({ text: b, options: { bullet: true, breakLine: true } })),
          { x: 0.5, y, w: 12.3, h: Math.max(1, 7.2 - y), fontSize: 20, valign: 'top' },
        );
      }
      if (s.table !== undefined) {
        const rows = table(s.table, `slides[${i}].table`, 2000);
        slide.addTable(
          rows.map((r, k) => r.map((v) => ({ text: v === null ? '' : String(v), options: { bold: k === 0 } }))),
          { x: 0.5, y, w: 12.3, fontSize: 14, border: { type: 'solid', pt: 1, color: '999999' } },
        );
      }
      if (notes !== null) slide.addNotes(notes);
    });
    return { bytes: await deck.write({ outputType: 'nodebuffer' }), counts: { slides: slides.length } };
  });
}
