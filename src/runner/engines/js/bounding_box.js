function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  // The frame's scroll offset and scrollable size come along, so a clip in
  // document coordinates needs no second round trip.
  const vv = window.visualViewport;
  const doc = document.documentElement;
  return {
    x: r.left, y: r.top, width: r.width, height: r.height,
    scrollX: vv ? vv.pageLeft : window.scrollX, scrollY: vv ? vv.pageTop : window.scrollY,
    pageWidth: doc ? doc.scrollWidth : 0, pageHeight: doc ? doc.scrollHeight : 0
  };
}
