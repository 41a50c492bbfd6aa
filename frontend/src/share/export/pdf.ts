// A small PDF 1.4 writer for print files: JPEG pictures placed on pages, optional trim and bleed
// boxes and crop-mark lines. Lengths are in points (72 per inch), y upwards.

export interface PdfImage {
  /** A baseline JPEG file, embedded as it is. */
  jpeg: Uint8Array;
  width: number;
  height: number;
}

export interface PdfBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PdfDraw extends PdfBox {
  /** Index into the document's images. */
  image: number;
}

/** A straight line from (x1, y1) to (x2, y2). */
export type PdfLine = [x1: number, y1: number, x2: number, y2: number];

export interface PdfPage {
  width: number;
  height: number;
  trimBox?: PdfBox;
  bleedBox?: PdfBox;
  draws: PdfDraw[];
  marks: PdfLine[];
}

export interface PdfDocument {
  title?: string;
  images: PdfImage[];
  pages: PdfPage[];
}

/** At most three decimals, no trailing zeros, never "-0". */
export function pdfNumber(n: number): string {
  const r = Math.round(n * 1000) / 1000;
  if (r === 0 || !Number.isFinite(r)) return '0';
  return r.toFixed(3).replace(/\.?0+$/, '');
}

/** A literal string: characters outside printable ASCII become "?", backslash and brackets are escaped. */
export function pdfString(text: string): string {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c < 0x20 || c > 0x7e) out += '?';
    else if (ch === '\\' || ch === '(' || ch === ')') out += '\\' + ch;
    else out += ch;
  }
  return '(' + out + ')';
}

const box = (b: PdfBox) => `[${pdfNumber(b.x)} ${pdfNumber(b.y)} ${pdfNumber(b.x + b.w)} ${pdfNumber(b.y + b.h)}]`;

/** The drawing operators of one page. */
export function pageContent(page: PdfPage): string {
  const lines: string[] = [];
  for (const d of page.draws) lines.push(`q ${pdfNumber(d.w)} 0 0 ${pdfNumber(d.h)} ${pdfNumber(d.x)} ${pdfNumber(d.y)} cm /Im${d.image} Do Q`);
  if (page.marks.length) {
    lines.push('q 0 0 0 RG 0.25 w 0 J');
    for (const [x1, y1, x2, y2] of page.marks) lines.push(`${pdfNumber(x1)} ${pdfNumber(y1)} m ${pdfNumber(x2)} ${pdfNumber(y2)} l S`);
    lines.push('Q');
  }
  return lines.join('\n') + '\n';
}

const ascii = (s: string) => {
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i) & 0xff;
  return out;
};

/** The whole file. The caller makes sure there is at least one page. */
export function writePdf(doc: PdfDocument): Uint8Array {
  const chunks: Uint8Array[] = [];
  let size = 0;
  const put = (part: string | Uint8Array) => {
    const bytes = typeof part === 'string' ? ascii(part) : part;
    chunks.push(bytes);
    size += bytes.length;
  };
  const offsets: number[] = [];
  const object = (n: number, body: string) => {
    offsets[n] = size;
    put(`${n} 0 obj\n${body}\nendobj\n`);
  };

  put('%PDF-1.4\n');
  put(new Uint8Array([37, 226, 227, 207, 211, 10]));

  const firstPage = 4 + doc.images.length;
  const pageIds = doc.pages.map((_, i) => firstPage + 2 * i);
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, `<< /Type /Pages /Count ${doc.pages.length} /Kids [${pageIds.map((id) => id + ' 0 R').join(' ')}] >>`);
  object(3, '<< /Producer (Wrenlo)' + (doc.title ? ' /Title ' + pdfString(doc.title) : '') + ' >>');

  doc.images.forEach((img, i) => {
    const n = 4 + i;
    offsets[n] = size;
    put(`${n} 0 obj\n<< /Type /XObject /Subtype /Image /Width ${img.width} /Height ${img.height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${img.jpeg.length} >>\nstream\n`);
    put(img.jpeg);
    put('\nendstream\nendobj\n');
  });

  doc.pages.forEach((page, i) => {
    const id = pageIds[i]!;
    const used = [...new Set(page.draws.map((d) => d.image))].sort((a, b) => a - b);
    const xobjects = used.map((k) => `/Im${k} ${4 + k} 0 R`).join(' ');
    let dict = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${pdfNumber(page.width)} ${pdfNumber(page.height)}]`;
    if (page.trimBox) dict += ' /TrimBox ' + box(page.trimBox);
    if (page.bleedBox) dict += ' /BleedBox ' + box(page.bleedBox);
    dict += ` /Resources << /XObject << ${xobjects} >> >> /Contents ${id + 1} 0 R >>`;
    object(id, dict);
    const content = pageContent(page);
    offsets[id + 1] = size;
    put(`${id + 1} 0 obj\n<< /Length ${content.length} >>\nstream\n${content}endstream\nendobj\n`);
  });

  const count = firstPage + 2 * doc.pages.length - 1;
  const xref = size;
  let table = `xref\n0 ${count + 1}\n0000000000 65535 f \n`;
  for (let n = 1; n <= count; n++) table += String(offsets[n]).padStart(10, '0') + ' 00000 n \n';
  table += `trailer\n<< /Size ${count + 1} /Root 1 0 R /Info 3 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  put(table);

  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
