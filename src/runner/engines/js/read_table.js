// The located table's headers and rows: an HTML <table> (rows of nested
// tables left out, head rows from a THEAD, else a first row of TH cells) or
// an ARIA table, grid or treegrid. Hidden rows and cells are skipped; at
// most 5000 rows and 262144 characters are taken, the row that crosses the
// budget whole.
function () {
  const MAX_ROWS = 5000;
  const MAX_CHARS = 262144;
  const start = this.nodeType === 1 ? this : this.parentElement;
  if (!start) return { error: 'no table element' };
  const visible = (el) => {
    const s = getComputedStyle(el);
    return s.display !== 'none' && s.visibility !== 'hidden';
  };
  const cellText = (el) => {
    let t = el.innerText;
    if (typeof t !== 'string') t = el.textContent;
    if (typeof t !== 'string') t = '';
    return t.replace(/\s+/g, ' ').trim();
  };
  let chars = 0;
  const take = (cells) => cells.map((c) => {
    const t = cellText(c);
    chars += t.length;
    return t;
  });
  const full = (taken) => taken >= MAX_ROWS || chars >= MAX_CHARS;

  if (start.tagName === 'TABLE') {
    const rows = Array.from(start.querySelectorAll('tr'))
      .filter((tr) => tr.closest('table') === start && visible(tr));
    const cellsOf = (tr) => Array.from(tr.querySelectorAll('th, td'))
      .filter((c) => c.closest('tr') === tr && visible(c));
    const isHead = (tr) => {
      const p = tr.parentElement;
      return !!p && p.tagName === 'THEAD' && p.parentElement === start;
    };
    const head = rows.filter(isHead);
    let headers = [];
    let body;
    if (head.length > 0) {
      headers = take(cellsOf(head[head.length - 1]));
      body = rows.filter((tr) => !isHead(tr));
    } else if (rows.length > 0) {
      const first = cellsOf(rows[0]);
      if (first.length > 0 && first.every((c) => c.tagName === 'TH')) {
        headers = take(first);
        body = rows.slice(1);
      } else {
        body = rows;
      }
    } else {
      body = [];
    }
    const out = [];
    for (const tr of body) {
      if (full(out.length)) break;
      const cells = cellsOf(tr);
      if (cells.length === 0) continue;
      out.push(take(cells));
    }
    return { headers, rows: out };
  }

  const roleAttr = (el) => el.getAttribute('role') || '';
  const role = roleAttr(start).toLowerCase();
  if (role === 'table' || role === 'grid' || role === 'treegrid') {
    const isTable = (el) => el.tagName === 'TABLE' || ['table', 'grid', 'treegrid'].includes(roleAttr(el));
    const ownerTable = (el) => {
      for (let p = el.parentElement; p; p = p.parentElement) if (isTable(p)) return p;
      return null;
    };
    const rows = Array.from(start.querySelectorAll('[role]'))
      .filter((el) => roleAttr(el) === 'row' && visible(el) && ownerTable(el) === start);
    const cellRoles = ['columnheader', 'rowheader', 'gridcell', 'cell'];
    const ownerRow = (el) => {
      for (let p = el.parentElement; p; p = p.parentElement) if (roleAttr(p) === 'row') return p;
      return null;
    };
    let headers = [];
    const out = [];
    for (const row of rows) {
      if (full(out.length)) break;
      const cells = Array.from(row.querySelectorAll('[role]'))
        .filter((c) => cellRoles.includes(roleAttr(c)) && ownerRow(c) === row && visible(c));
      if (cells.length === 0) continue;
      const roles = cells.map((c) => roleAttr(c).toLowerCase());
      const headerOnly = roles.includes('columnheader') && !roles.includes('gridcell') && !roles.includes('cell');
      if (headerOnly && out.length === 0) {
        headers = take(cells);
      } else {
        out.push(take(cells));
      }
    }
    return { headers, rows: out };
  }

  return { error: 'readTable matched a ' + (role || start.tagName.toLowerCase()) +
    ', not an HTML <table> or ARIA table/grid' };
}
