// Measurements of a page laid out in a frame, for the layout checks. Each check gives a list of
// findings; an empty list passes. report() puts them in one line per frame:
//   <frame id> <width>px <n> lines: <check>: none; <check>: <n> FOUND, first ...; ...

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
  for (let i = 0; i < lines.length; i++) {
    for (let j = i + 1; j < lines.length; j++) {
      const a = lines[i].b, b = lines[j].b;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) found.push(`"${lines[i].text}" and "${lines[j].text}"`);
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

// The boxes of a stretch of a text node, one per line it is laid out on.
function lineBoxes(node, start, end) {
  const range = node.ownerDocument.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  const tops = [];
  let width = 0;
  for (const b of range.getClientRects()) {
    if (b.width <= 0.5) continue;
    width += b.width;
    if (!tops.some(t => Math.abs(t - b.top) < 2)) tops.push(b.top);
  }
  return {lines: tops.length, width};
}

// The width a line of the element's nearest block has for its text.
function lineWidth(el) {
  const view = el.ownerDocument.defaultView;
  while (view.getComputedStyle(el).display.startsWith('inline')) el = el.parentElement;
  const cs = view.getComputedStyle(el);
  return el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
}

const spaceless = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;

// Words broken over two lines although the run of text between spaces that holds them fits on a
// line of its own (a run that does not fit, such as a long address, may break anywhere). Words
// of scripts written without spaces are left out: they break between any two characters.
function splitWords(doc, selector) {
  const found = [];
  const words = new Intl.Segmenter('en', {granularity: 'word'});
  for (const root of doc.querySelectorAll(selector)) {
    const walk = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walk.nextNode()) {
      const node = walk.currentNode;
      if (node.parentElement.closest('script, style')) continue;
      for (const run of node.data.matchAll(/\S+/g)) {
        if (spaceless.test(run[0])) continue;
        if (lineBoxes(node, run.index, run.index + run[0].length).width >
            lineWidth(node.parentElement) + 0.5) continue;
        for (const s of words.segment(run[0])) {
          if (!s.isWordLike) continue;
          const at = run.index + s.index;
          const lines = lineBoxes(node, at, at + s.segment.length).lines;
          if (lines > 1) found.push(`"${s.segment}" on ${lines} lines`);
        }
      }
    }
  }
  return found;
}

// Headings whose text before the first word (an icon) stands on a line without that word, where
// the two fit on one line.
function lonelyIcons(doc, selector) {
  const found = [];
  const words = new Intl.Segmenter('en', {granularity: 'word'});
  for (const h of doc.querySelectorAll(selector)) {
    const node = h.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    const first = [...words.segment(node.data)].find(s => s.isWordLike);
    if (!first || !node.data.slice(0, first.index).trim()) continue;
    const {lines, width} = lineBoxes(node, 0, first.index + first.segment.length);
    if (lines > 1 && width <= lineWidth(h) + 0.5) found.push(`"${node.data.trim().slice(0, 40)}"`);
  }
  return found;
}

// Elements whose text gets less than half the window: their width less their padding.
function narrowColumns(doc, width, selector) {
  const found = [];
  for (const el of doc.querySelectorAll(selector)) {
    const column = lineWidth(el);
    if (2 * column < width) found.push(`"${el.textContent.trim().slice(0, 40)}" ${Math.round(column)}px`);
  }
  return found;
}

// One line of findings for a frame; checks maps a name to a function of (doc, width, lines).
function report(frame, checks) {
  const doc = frame.contentDocument;
  const width = doc.documentElement.clientWidth;
  const lines = textLines(doc);
  const parts = Object.entries(checks).map(([name, check]) => {
    const found = check(doc, width, lines);
    return found.length ? `${name}: ${found.length} FOUND, first ${found.slice(0, 4).join('; ')}`
                        : `${name}: none`;
  });
  return `${frame.id} ${frame.contentWindow.innerWidth}px ${lines.length} lines: ${parts.join('; ')}`;
}
