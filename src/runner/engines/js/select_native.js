// Picks the options of a native list by their visible text (or exact value)
// and sets the selection in one go. Answers { missing, options },
// { disabled }, { single: true } or { picked }.
function (wanted) {
  let el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (el instanceof HTMLLabelElement && el.control) el = el.control;
  const norm = (s) => String(s).replace(/\s+/g, " ").trim();
  const labelOf = (o) => norm(o.label || o.text);
  const options = Array.from(el.options);
  const picked = [];
  for (const w of wanted) {
    const nw = norm(w);
    const o =
      options.find((o) => labelOf(o) === nw) ||
      options.find((o) => o.value === w) ||
      options.find((o) => labelOf(o).toLowerCase() === nw.toLowerCase());
    if (!o) return { missing: w, options: options.slice(0, 20).map(labelOf) };
    if (o.disabled || (o.parentElement instanceof HTMLOptGroupElement && o.parentElement.disabled))
      return { disabled: w };
    if (!picked.includes(o)) picked.push(o);
  }
  if (picked.length !== 1 && !el.multiple) return { single: true };
  el.focus();
  for (const o of options) o.selected = picked.includes(o);
  el.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
  return { picked: options.filter((o) => picked.includes(o)).map(labelOf) };
}
