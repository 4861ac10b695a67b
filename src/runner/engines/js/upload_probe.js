// Whether the element (or the parent of a node that is not one) is a file
// input: its multiple and disabled flags, or null for any other element.
function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el || el.localName !== 'input' || String(el.type).toLowerCase() !== 'file') return null;
  return { multiple: el.multiple === true, disabled: el.disabled === true };
}
