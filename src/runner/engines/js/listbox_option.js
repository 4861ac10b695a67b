// The option labelled `n` of the ARIA list box the element is, controls or
// owns: exactly, else ignoring case; null when there is none.
function (n) {
  /*SHARED listbox_shared.js*/
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  const options = optionsOf(listBoxOf(el));
  const wanted = collapseSpace(n);
  return (
    options.find((o) => optionLabel(o) === wanted) ||
    options.find((o) => optionLabel(o).toLowerCase() === wanted.toLowerCase()) ||
    null
  );
}
