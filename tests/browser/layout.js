// Measurements of a page as laid out in a window, for the layout checks. Each check gives a list
// of findings; an empty list passes. report() puts them in one line per window:
//   <id> <width>px [mobile] (page <width>px[, phone rules]) <n> lines: <check>: none;
//   <check>: <n> FOUND, first ...; ...

// Every line of text as the browser laid it out: one box per line of each text node.
function textLines(doc) {
  const out = [];
  const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  while (walk.nextNode()) {
    const node = walk.currentNode;
    if (!node.data.trim() || node.parentElement.closest('script, style')) continue;
    const range = doc.createRange();
    range.selectNodeContents(node);
    for (const b of range.getClientRects()) {
      if (b.width > 0.5 && b.height > 0.5) out.push({b, node, text: node.data.trim().slice(0, 40)});
    }
  }
  return out;
}

// Pairs of lines of text that cover one another.
function overlaps(lines) {
  const found = [];
  const byTop = [...lines].sort((a, b) => a.b.top - b.b.top);
  for (let i = 0; i < byTop.length; i++) {
    const a = byTop[i].b;
    for (let j = i + 1; j < byTop.length && byTop[j].b.top < a.bottom; j++) {
      const b = byTop[j].b;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) found.push(`"${byTop[i].text}" and "${byTop[j].text}"`);
    }
  }
  return found;
}

// Whether the element lies in a box that scrolls sideways: there it may be wider than the window.
function inScroller(el) {
  const view = el.ownerDocument.defaultView;
  for (let p = el.parentElement; p && p !== el.ownerDocument.body; p = p.parentElement) {
    if (['auto', 'scroll'].includes(view.getComputedStyle(p).overflowX)) return true;
  }
  return false;
}

// The page's own width when it is wider than the window, and the boxes and lines of text that
// reach past either side of the window outside a box that scrolls.
function wider(doc, width, lines) {
  const found = [];
  if (doc.documentElement.scrollWidth > width) found.push(`page ${doc.documentElement.scrollWidth}px`);
  for (const el of doc.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.left < -0.5 || r.right > width + 0.5) && !inScroller(el))
      found.push(`${el.tagName.toLowerCase()}.${el.getAttribute('class') || ''} ${Math.round(r.left)}..${Math.round(r.right)}px`);
  }
  for (const l of lines)
    if ((l.b.left < -0.5 || l.b.right > width + 0.5) && !inScroller(l.node))
      found.push(`"${l.text}" ${Math.round(l.b.right)}px`);
  return found;
}

// Boxes inside an element of the selector that reach past its sides by more than a pixel.
function pastContainer(doc, selector) {
  const found = [];
  for (const box of doc.querySelectorAll(selector)) {
    const outer = box.getBoundingClientRect();
    for (const el of box.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.left < outer.left - 1 || r.right > outer.right + 1))
        found.push(`${el.tagName.toLowerCase()}.${el.getAttribute('class') || ''} ${Math.round(r.left)}..${Math.round(r.right)}px in ${Math.round(outer.left)}..${Math.round(outer.right)}px`);
    }
  }
  return found;
}

// The lines that boxes of text lie on: boxes that share most of their height share a line (a
// piece of inline code in smaller type sits a little lower than the words around it).
function linesOf(boxes) {
  const lines = [];
  for (const b of boxes) {
    if (b.width <= 0.5) continue;
    const same = lines.find(l => Math.min(l.bottom, b.bottom) - Math.max(l.top, b.top) >
                                 Math.min(l.bottom - l.top, b.height) / 2);
    if (!same) lines.push({top: b.top, bottom: b.bottom});
  }
  return lines;
}

// The number of lines the element's text is laid out on.
function lineCount(el) {
  const range = el.ownerDocument.createRange();
  range.selectNodeContents(el);
  return linesOf(range.getClientRects()).length;
}

// The boxes of a stretch of a text node, one per line it is laid out on, and their width.
function lineBoxes(node, start, end) {
  const range = node.ownerDocument.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  const boxes = [...range.getClientRects()].filter(b => b.width > 0.5);
  return {boxes, lines: linesOf(boxes).length, width: boxes.reduce((sum, b) => sum + b.width, 0)};
}

// What the inline elements around a text take on its line besides the text: their padding,
// borders and margins (the box of a piece of inline code, say).
function inlineFrame(el) {
  const view = el.ownerDocument.defaultView;
  let extra = 0;
  for (let cs = view.getComputedStyle(el); cs.display.startsWith('inline');
       el = el.parentElement, cs = view.getComputedStyle(el)) {
    for (const side of ['Left', 'Right'])
      extra += parseFloat(cs['padding' + side]) + parseFloat(cs['border' + side + 'Width']) +
               parseFloat(cs['margin' + side]);
  }
  return extra;
}

// The width a line of the element's nearest block has for its text.
function lineWidth(el) {
  const view = el.ownerDocument.defaultView;
  while (view.getComputedStyle(el).display.startsWith('inline')) el = el.parentElement;
  const cs = view.getComputedStyle(el);
  return el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
}

// A run of text without a space a line may break at (a no-break space holds its two sides
// together).
const unbroken = /[^\t\n\f\r \u1680\u2000-\u2006\u2008-\u200a\u205f\u3000]+/g;

const spaceless = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;

// How much room to spare a run of text must have on a line before a break inside it counts as a
// fault: a run within a few pixels of the line's width may or may not fit with another font or
// browser release, and either way the page is right.
const MARGIN = 4;

// Words broken over two lines although the run of text between spaces that holds them fits on a
// line of its own with room to spare, with the boxes of the inline elements it lies in (a run
// that does not fit, such as a long address, may break anywhere). A run goes on across inline
// elements ("f(<em>x</em>)" is one run) and ends at a block's edge or a line break. Words of
// scripts written without spaces are left out: they break between any two characters.
function splitWords(doc, selector) {
  const found = [];
  const view = doc.defaultView;
  const words = new Intl.Segmenter('en', {granularity: 'word'});
  const inline = el => view.getComputedStyle(el).display === 'inline';
  const blockOf = el => { while (inline(el)) el = el.parentElement; return el; };
  // pieces: the text nodes of one block in order, each at its offset in text, their joined text.
  const measure = (pieces, text) => {
    if (!pieces.length) return;
    const column = lineWidth(pieces[0].node.parentElement);
    const within = (from, to, each) => {
      for (const p of pieces) {
        const a = Math.max(from, p.at), b = Math.min(to, p.at + p.node.data.length);
        if (a < b) each(p, a - p.at, b - p.at);
      }
    };
    for (const run of text.matchAll(unbroken)) {
      if (spaceless.test(run[0])) continue;
      let width = 0;
      within(run.index, run.index + run[0].length, (p, a, b) => {
        width += lineBoxes(p.node, a, b).width + inlineFrame(p.node.parentElement);
      });
      if (width > column - MARGIN) continue;
      for (const s of words.segment(run[0])) {
        if (!s.isWordLike) continue;
        const boxes = [];
        within(run.index + s.index, run.index + s.index + s.segment.length, (p, a, b) => {
          boxes.push(...lineBoxes(p.node, a, b).boxes);
        });
        const lines = linesOf(boxes).length;
        if (lines > 1) found.push(`"${s.segment}" on ${lines} lines`);
      }
    }
  };
  for (const root of doc.querySelectorAll(selector)) {
    const walk = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    let pieces = [], text = '', block = null;
    while (walk.nextNode()) {
      const node = walk.currentNode;
      if (node.nodeType === Node.ELEMENT_NODE) {
        if (node.tagName === 'BR' || !inline(node)) text += ' ';
        continue;
      }
      if (node.parentElement.closest('script, style')) continue;
      const b = blockOf(node.parentElement);
      if (b !== block) {
        measure(pieces, text);
        pieces = [];
        text = '';
        block = b;
      }
      pieces.push({node, at: text.length});
      text += node.data;
    }
    measure(pieces, text);
  }
  return found;
}

// Headings whose text before the first word (an icon) stands on a line without that word, where
// the two fit on one line with room to spare.
function lonelyIcons(doc, selector) {
  const found = [];
  const words = new Intl.Segmenter('en', {granularity: 'word'});
  for (const h of doc.querySelectorAll(selector)) {
    const node = h.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    const first = [...words.segment(node.data)].find(s => s.isWordLike);
    if (!first || !node.data.slice(0, first.index).trim()) continue;
    const {lines, width} = lineBoxes(node, 0, first.index + first.segment.length);
    if (lines > 1 && width <= lineWidth(h) - MARGIN) found.push(`"${node.data.trim().slice(0, 40)}"`);
  }
  return found;
}

// The window as the page laid itself out in it: as wide as asked, and on a phone not scaled
// down (a page that declares no viewport is laid out 980 px wide there and shrunk to fit).
function viewport(width, mobile) {
  const found = [];
  if (innerWidth !== width) found.push(`laid out ${innerWidth}px wide`);
  if (mobile && Math.abs(visualViewport.scale - 1) > 0.01) found.push(`shown at ${visualViewport.scale.toFixed(2)}`);
  return found;
}

// One line of findings for a window; checks maps a name to a function of (doc, width, lines).
function report(id, asked, mobile, checks) {
  const width = document.documentElement.clientWidth;
  const lines = textLines(document);
  const all = {viewport: () => viewport(asked, mobile), ...checks};
  const parts = Object.entries(all).map(([name, check]) => {
    const found = check(document, width, lines);
    return found.length ? `${name}: ${found.length} FOUND, first ${found.slice(0, 4).join('; ')}`
                        : `${name}: none`;
  });
  const phone = matchMedia('(max-width: 600px)').matches ? ', phone rules' : '';
  return `${id} ${asked}px${mobile ? ' mobile' : ''} (page ${width}px${phone}) ${lines.length} lines: ${parts.join('; ')}`;
}
