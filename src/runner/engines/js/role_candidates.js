function (role, from, most) {
  // The elements at and below `this` (a document or an element) whose own
  // markup may give them the accessible role `role` (the browser's name of
  // it), in document order: those whose role attribute names a role, and
  // those of the native kinds the browser may give that role. The browser's
  // accessibility then tells each one's role and name. Null where its tree
  // could hold an element of the role outside these or in another order,
  // and so must be asked as a whole: a role not listed here, a subtree of
  // fewer than `from` elements (asked whole at little cost), an element
  // owning others (aria-owns), an element of no kind known here (a custom
  // element may take a role of its own), a shadow root, controls the
  // browser builds inside an element (media controls, date and file
  // fields, a select's parts), an image map, or more than `most`
  // candidates. The list tells, too, how the browser is to be asked
  // whether the document holds a closed shadow root (see below).
  const kinds = {
    button: 'button,input,summary',
    link: 'a,area',
    checkbox: 'input',
    radio: 'input',
    switch: 'input',
    textbox: 'input,textarea,[contenteditable]',
    searchbox: 'input',
    combobox: 'input',
    slider: 'input',
    spinbutton: 'input',
    heading: 'h1,h2,h3,h4,h5,h6',
    list: 'ul,ol,menu,dl',
    listitem: 'li',
    dialog: 'dialog',
    navigation: 'nav',
    main: 'main',
    form: 'form',
    article: 'article',
    region: 'section',
    banner: 'header',
    contentinfo: 'footer',
    complementary: 'aside',
    paragraph: 'p',
  };
  if (typeof role !== 'string' || !Object.prototype.hasOwnProperty.call(kinds, role)) return null;
  const root = this;
  const doc = root.nodeType === 9 ? root : root.ownerDocument;
  if (!doc || root.getElementsByTagName('*').length < from) return null;
  if (doc.querySelector('[aria-owns]')) return null;
  // (The kinds a large page is made of come first: each element is
  // compared with them in turn.)
  const known =
    'div,span,td,tr,p,a,li,img,b,i,em,strong,br,th,tbody,thead,table,ul,ol,section,article,label,input,button,' +
    'html,head,body,title,meta,link,style,script,noscript,base,template,' +
    'abbr,address,area,aside,bdi,bdo,blockquote,caption,cite,code,col,colgroup,' +
    'data,dd,del,details,dfn,dl,dt,fieldset,figcaption,figure,footer,form,' +
    'h1,h2,h3,h4,h5,h6,header,hgroup,hr,ins,kbd,legend,main,mark,menu,meter,nav,' +
    'optgroup,output,picture,pre,progress,q,rp,rt,ruby,s,samp,search,small,source,' +
    'sub,summary,sup,textarea,tfoot,time,u,var,wbr,dialog,center,font,datalist,option,iframe';
  // An svg picture's own elements take no role of their kind here (its
  // links are `a`); what an svg holds as html is checked as any other.
  const unknown = `:not(${known},svg,svg *:not(foreignObject, foreignObject *))`;
  if (root.querySelector(unknown) || (root.nodeType === 1 && root.matches(unknown))) return null;
  // (video, audio, select and math are not in the list above: a page that
  // has them is asked whole. A frame's document is a tree of its own, which
  // the query of its owner's document does not enter.)
  if (root.querySelector('img[usemap],input[type=file i],input[type=date i],input[type=time i],' +
                         'input[type=datetime-local i],input[type=month i],input[type=week i],' +
                         'input[type=color i],input[type=range i],input[type=number i]'))
    return null;
  // The elements a page may attach a shadow root to (besides custom ones,
  // declined above), in the whole document. An open one is seen here; a
  // closed one is not.
  const held = doc.querySelectorAll('div,span,p,section,article,aside,blockquote,body,footer,h1,h2,h3,h4,h5,h6,' +
                                    'header,main,nav');
  for (const host of held) if (host.shadowRoot) return null;
  const wanted = kinds[role] + ',[role]';
  const found = [];
  if (root.nodeType === 1 && root.matches(wanted)) found.push(root);
  for (const element of root.querySelectorAll(wanted)) {
    found.push(element);
    if (found.length > most) return null;
  }
  if (found.length > most) return null;
  // A closed shadow root is not seen from here, and what it holds may take
  // the role or move the candidates in the accessibility tree. Where the
  // document has at most `most` elements that may be hosts, they follow
  // the candidates in the list, and its `candidates` tells how many
  // candidates come first: the browser tells whether each host has a
  // shadow root.
  if (held.length <= most) {
    const count = found.length;
    for (const host of held) found.push(host);
    found.candidates = count;
    return found;
  }
  // Else the browser's search of its documents for "<", which goes into
  // every shadow root but the browser's own, finds each element and each
  // text or comment holding a "<". Their number in the documents of the
  // frame tree that are seen from here is `searched`: a search that finds
  // more has found nodes in a shadow root (or in a document not seen
  // here), and the whole tree is asked then. (A shadow root of no element
  // can hold no node of the role, and puts none of its host's children in
  // the tree.)
  let searched = 0;
  const visit = (win) => {
    let d;
    try {
      d = win.document;
    } catch (e) {
      return;
    }
    if (d && d.documentElement) {
      searched += d.getElementsByTagName('*').length;
      // (Most large pages hold no "<" in their text: one look at it all
      // spares counting its nodes.)
      if (d.documentElement.textContent.includes('<'))
        searched += d.evaluate("count(/*//text()[contains(., '<')])", d, null, XPathResult.NUMBER_TYPE, null).numberValue;
      searched += d.evaluate("count(/*//comment()[contains(., '<')])", d, null, XPathResult.NUMBER_TYPE, null).numberValue;
    }
    for (let i = 0; i < win.frames.length; i++) visit(win.frames[i]);
  };
  if (!doc.defaultView) return null;
  visit(doc.defaultView.top);
  found.searched = searched;
  return found;
}
