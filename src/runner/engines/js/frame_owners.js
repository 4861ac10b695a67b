function (...owners) {
  return owners.map((e) => ({
    title: e.getAttribute('title') || '',
    name: e.getAttribute('name') || '',
    rank: owners.filter((o) => o !== e && (e.compareDocumentPosition(o) & Node.DOCUMENT_POSITION_PRECEDING)).length,
  }));
}